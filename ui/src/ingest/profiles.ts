// Named ingest setups in the settings table, the last-used setup, and the
// rules of saving, renaming and deleting them.
import type { TagwiseScope } from "./runSlot";
import type { SeqMode } from "./names";

type Invoke = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;

export const PROFILES_KEY = "ingest_profiles";
export const ACTIVE_PROFILE_KEY = "ingest_active_profile";
export const LAST_USED_KEY = "ingest_last_used";
export const APPLY_XMP_DEFAULT_KEY = "ingest_apply_xmp_default";
export const PROFILES_CHANGED = "vyn:ingest-profiles-changed";
export const DEFAULT_PROFILE_NAME = "Default";
export const LAST_USED_DELAY_MS = 300;

export interface IngestProfile {
  dest: string;
  folderMode: "existing" | "create";
  folderPattern: string;
  renameEnabled: boolean;
  pattern: string;
  mode: "copy" | "move";
  seqDigits: number;
  seqStart: number;
  seqCrossIngest: boolean;
  seqMode?: SeqMode;
  focusCheck?: boolean;
  rosterId?: number | null;
  templateName?: string;
  applyTemplate?: boolean;
  tagwiseScope?: TagwiseScope | null;
  shotmarkSetId?: number | null;
}

export const DEFAULT_PROFILE: IngestProfile = {
  dest: "",
  folderMode: "existing",
  folderPattern: "{date} Ingest",
  renameEnabled: true,
  pattern: "{date}_{name}_{seq}",
  mode: "copy",
  seqDigits: 1,
  seqStart: 1,
  seqCrossIngest: false,
};

// Name and profile, Default first, in the stored order after it.
export type ProfileList = [string, IngestProfile][];

const record = (v: unknown): Record<string, unknown> =>
  v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
const intOr = (v: unknown, fallback: number) => (typeof v === "number" && Number.isInteger(v) ? v : fallback);
const idOrNull = (v: unknown): number | null | undefined =>
  v === null ? null : typeof v === "number" && Number.isInteger(v) ? v : undefined;

// The default profile overlaid with the stored fields that have a usable type.
export function readProfile(raw: unknown): IngestProfile {
  const r = record(raw);
  const p: IngestProfile = { ...DEFAULT_PROFILE };
  if (typeof r.dest === "string") p.dest = r.dest;
  if (r.folderMode === "existing" || r.folderMode === "create") p.folderMode = r.folderMode;
  if (typeof r.folderPattern === "string") p.folderPattern = r.folderPattern;
  if (typeof r.renameEnabled === "boolean") p.renameEnabled = r.renameEnabled;
  if (typeof r.pattern === "string") p.pattern = r.pattern;
  if (r.mode === "copy" || r.mode === "move") p.mode = r.mode;
  p.seqDigits = Math.min(6, Math.max(1, intOr(r.seqDigits, p.seqDigits)));
  p.seqStart = intOr(r.seqStart, p.seqStart);
  if (typeof r.seqCrossIngest === "boolean") p.seqCrossIngest = r.seqCrossIngest;
  if (r.seqMode === "manual" || r.seqMode === "global" || r.seqMode === "folder") p.seqMode = r.seqMode;
  if (typeof r.focusCheck === "boolean") p.focusCheck = r.focusCheck;
  const roster = idOrNull(r.rosterId);
  if (roster !== undefined) p.rosterId = roster;
  if (typeof r.templateName === "string") p.templateName = r.templateName;
  if (typeof r.applyTemplate === "boolean") p.applyTemplate = r.applyTemplate;
  if (r.tagwiseScope === null) p.tagwiseScope = null;
  else if (r.tagwiseScope && typeof r.tagwiseScope === "object") p.tagwiseScope = r.tagwiseScope as TagwiseScope;
  const set = idOrNull(r.shotmarkSetId);
  if (set !== undefined) p.shotmarkSetId = set;
  return p;
}

export function readProfiles(text: string | null | undefined): ProfileList {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text ?? "{}");
  } catch {
    parsed = {};
  }
  const list: ProfileList = Object.entries(record(parsed)).map(([name, p]) => [name, readProfile(p)]);
  const at = list.findIndex(([n]) => n === DEFAULT_PROFILE_NAME);
  const def = at >= 0 ? list.splice(at, 1)[0]! : ([DEFAULT_PROFILE_NAME, { ...DEFAULT_PROFILE }] as [string, IngestProfile]);
  return [def, ...list];
}

export const profileOf = (list: ProfileList, name: string) => list.find(([n]) => n === name)?.[1];

// Two setups differ when these differ: every field but the start number.
export function fingerprint(p: IngestProfile): string {
  const r = p as unknown as Record<string, unknown>;
  const keys = Object.keys(r)
    .filter((k) => k !== "seqStart" && r[k] !== undefined)
    .sort();
  return JSON.stringify(keys.map((k) => [k, r[k]]));
}

export interface LoadedProfiles {
  profiles: ProfileList;
  active: string;
  setup: IngestProfile;
  pickedUp: boolean;
  // The profile the restored last-used setup came from, while it differs.
  lastUsedFrom: string | null;
  applyXmp: boolean;
}

export async function loadProfiles(invoke: Invoke, log: (line: string) => void): Promise<LoadedProfiles> {
  try {
    const [text, activeText, xmpText, lastText] = await Promise.all(
      [PROFILES_KEY, ACTIVE_PROFILE_KEY, APPLY_XMP_DEFAULT_KEY, LAST_USED_KEY].map((key) =>
        invoke<string | null>("settings_get", { key }),
      ),
    );
    const profiles = readProfiles(text);
    const active = typeof activeText === "string" && profileOf(profiles, activeText) ? activeText : DEFAULT_PROFILE_NAME;
    let last: Record<string, unknown> = {};
    try {
      last = record(JSON.parse(lastText ?? "null"));
    } catch {
      last = {};
    }
    const from = typeof last.profileName === "string" ? profileOf(profiles, last.profileName) : undefined;
    const base = profileOf(profiles, active)!;
    if (from && typeof last.profileName === "string") {
      const restored = { ...readProfile({ ...from, ...record(last.profile) }), seqStart: from.seqStart };
      const pickedUp = fingerprint(restored) !== fingerprint(from);
      return {
        profiles,
        active: last.profileName,
        setup: restored,
        pickedUp,
        lastUsedFrom: pickedUp ? last.profileName : null,
        applyXmp: xmpText !== "false",
      };
    }
    return { profiles, active, setup: { ...base }, pickedUp: false, lastUsedFrom: null, applyXmp: xmpText !== "false" };
  } catch (err) {
    log(`Failed to load ingest profiles: ${err instanceof Error ? err.message : String(err)}`);
    const profiles = readProfiles(null);
    return { profiles, active: DEFAULT_PROFILE_NAME, setup: { ...DEFAULT_PROFILE }, pickedUp: false, lastUsedFrom: null, applyXmp: true };
  }
}

export function storeProfiles(invoke: Invoke, profiles: ProfileList): Promise<unknown> {
  return invoke("settings_set", { key: PROFILES_KEY, value: JSON.stringify(Object.fromEntries(profiles)) });
}

export function storeLastUsed(invoke: Invoke, profileName: string, setup: IngestProfile): Promise<unknown> {
  const { seqStart: _left, ...profile } = setup;
  return invoke("settings_set", { key: LAST_USED_KEY, value: JSON.stringify({ profileName, profile }) });
}

export const savedText = (name: string) => `Saved profile "${name}"`;

export function withProfile(list: ProfileList, name: string, p: IngestProfile): ProfileList {
  return list.some(([n]) => n === name) ? list.map(([n, q]) => [n, n === name ? p : q]) : [...list, [name, p]];
}

export type ProfileSaveAs = { kind: "error"; error: string } | { kind: "confirm"; question: string } | { kind: "save"; name: string };

export function checkProfileSaveAs(list: ProfileList, typed: string, confirmed: boolean): ProfileSaveAs {
  const name = typed.trim();
  if (name === "") return { kind: "error", error: "Name is required" };
  if (profileOf(list, name) && !confirmed) return { kind: "confirm", question: `Overwrite "${name}"?` };
  return { kind: "save", name };
}

export type ProfileEdit = { ok: true; profiles: ProfileList; active: string } | { ok: false; error: string | null };

// An empty or unchanged name cancels (error null).
export function renameProfile(list: ProfileList, active: string, from: string, typed: string): ProfileEdit {
  const to = typed.trim();
  if (to === "" || to === from) return { ok: false, error: null };
  if (from === DEFAULT_PROFILE_NAME) return { ok: false, error: "Can't rename the Default profile" };
  if (profileOf(list, to)) return { ok: false, error: `Profile "${to}" already exists` };
  return { ok: true, profiles: list.map(([n, p]) => [n === from ? to : n, p]), active: active === from ? to : active };
}

export function deleteProfile(list: ProfileList, active: string, name: string): ProfileEdit {
  if (name === DEFAULT_PROFILE_NAME) return { ok: false, error: "Can't delete the Default profile" };
  return { ok: true, profiles: list.filter(([n]) => n !== name), active: active === name ? DEFAULT_PROFILE_NAME : active };
}
