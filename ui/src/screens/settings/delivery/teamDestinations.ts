// FTP destinations shared with the team: what a publish sends and what a
// pull makes of a shared destination on this machine.
import type { FtpDestination } from "./destinations";

export type Call = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;

export interface RegistryEntry {
  type: string;
  local_id: number;
  version: number;
  name: string;
  locked?: boolean;
  local_name?: string;
}
export type Registry = Record<string, RegistryEntry>;

export interface SharedItem {
  item_type: string;
  item_key: string;
  version: number;
  locked: boolean;
  payload: Record<string, unknown>;
}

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
// it to another host or login, the password saved for the old one goes.
export async function applySharedDestination(
  call: Call,
  item: SharedItem,
  registry: Registry,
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
    const moved = fields.host !== local.host || (fields.username ?? "") !== local.username;
    if (moved && local.password_present)
      await call("ftp_destinations_clear_password", { id });
  } else {
    id = await call<number>("ftp_destinations_create", { input: fields });
  }
  const password = item.payload.password;
  if (typeof password === "string" && password !== "")
    await call("ftp_destinations_set_password", { id, password });
  return id;
}
