// FTP destinations shared with the team: what a publish sends and what a
// pull makes of a shared destination on this machine.
import {
  type BundleItem,
  type ItemApplier,
  type ItemPublisher,
  keyOf,
  type Registry,
  type TeamSharing,
} from "../../../rosters/teamSharing";
import type { FtpDestination } from "./destinations";

export type Call = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;
export type { Registry } from "../../../rosters/teamSharing";
export type SharedItem = BundleItem;

const SHARED_FIELDS = [
  "name",
  "host",
  "port",
  "username",
  "remote_path",
  "max_long_edge",
  "dont_enlarge",
  "jpeg_quality",
  "max_file_size_kb",
  "embed_metadata",
  "secure",
  "transport",
  "sharpen",
  "filename_pattern",
] as const;

// The payload of a destination; the core adds the password when asked to.
export function destinationPayload(d: FtpDestination, watermarkKey: string | null) {
  const destination: Record<string, unknown> = {};
  for (const f of SHARED_FIELDS) destination[f] = d[f];
  return { v: 1, destination, watermark_key: watermarkKey };
}

export function shareToast(name: string, version: number, hasPassword: boolean): string {
  if (version > 1) return `${name}: team copy updated (v${version}).`;
  return `${name} shared with the team${hasPassword ? ", password included" : " (no password set)"}.`;
}

// The registry key of a local destination, when it is shared.
export function sharedKeyOf(registry: Registry, id: number): string | null {
  for (const [key, e] of Object.entries(registry))
    if (e.type === "destination" && e.local_id === id) return key;
  return null;
}

export function lockedDestinations(registry: Registry): Set<number> {
  const out = new Set<number>();
  for (const e of Object.values(registry))
    if (e.type === "destination" && e.locked) out.add(e.local_id);
  return out;
}

// Applies one shared destination and answers its local id. An existing local
// copy keeps its list place, watched folder and numbering; when the team moved
// it to another host or login, the password saved for the old one goes first,
// so a pull that stops midway never leaves it beside the new host. record(id)
// runs as soon as the local destination exists.
export async function applySharedDestination(
  call: Call,
  item: SharedItem,
  registry: Registry,
  record: (localId: number) => Promise<void> = async () => undefined,
): Promise<number> {
  const shared = (item.payload.destination ?? {}) as Record<string, unknown>;
  const markKey = item.payload.watermark_key;
  const mark = typeof markKey === "string" ? registry[markKey] : undefined;
  const fields: Record<string, unknown> = {};
  for (const f of SHARED_FIELDS) if (f in shared) fields[f] = shared[f];
  fields.watermark_preset_id = mark && mark.type === "preset" ? mark.local_id : null;

  const entry = registry[item.item_key];
  const local =
    entry && entry.type === "destination"
      ? await call<FtpDestination | null>("ftp_destinations_get", { id: entry.local_id })
      : null;
  let id: number;
  if (local) {
    id = local.id;
    // Compared as the core stores them (trimmed); the flag can lag behind a
    // stored password, so a move clears whatever is there.
    const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");
    const moved = text(fields.host) !== local.host || text(fields.username) !== local.username;
    if (moved) await call("ftp_destinations_clear_password", { id });
    await call("ftp_destinations_update", {
      input: {
        id,
        ...fields,
        sort_index: local.sort_index,
        watch_folder: local.watch_folder,
        filename_seq_start: local.filename_seq_start,
        filename_seq_mode: local.filename_seq_mode,
      },
    });
  } else {
    id = await call<number>("ftp_destinations_create", { input: fields });
  }
  await record(id);
  const password = item.payload.password;
  if (typeof password === "string" && password !== "")
    await call("ftp_destinations_set_password", { id, password });
  return id;
}

// What sharing a destination sends: its watermark preset goes first when the
// team does not have it yet, and the core attaches the stored password.
export function destinationPublisher(
  call: Call,
  sharing: Pick<TeamSharing, "registry" | "publish">,
): ItemPublisher {
  return async (id) => {
    const d = await call<FtpDestination | null>("ftp_destinations_get", { id });
    if (!d) throw `Destination ${id} not found`;
    let markKey: string | null = null;
    if (typeof d.watermark_preset_id === "number") {
      markKey =
        keyOf(await sharing.registry(), "preset", d.watermark_preset_id) ??
        (await sharing.publish("preset", d.watermark_preset_id)).item_key ??
        null;
    }
    return {
      name: d.name,
      payload: destinationPayload(d, markKey),
      ...(d.password_present ? { attachFtpPasswordFor: id } : {}),
    };
  };
}

export function destinationApplier(): ItemApplier {
  return async ({ invoke, item, registry, record }) => ({
    localId: await applySharedDestination(invoke, item, await registry(), (id) => record(id)),
  });
}

// Makes destinations a kind the team-sharing module publishes and pulls.
export function registerDestinationSharing(
  sharing: Pick<TeamSharing, "registry" | "publish" | "registerApplier" | "registerPublisher">,
  call: Call,
): void {
  sharing.registerPublisher("destination", destinationPublisher(call, sharing));
  sharing.registerApplier("destination", destinationApplier());
}
