// Naming, numbering and profiles of the pattern rename dialog.
import {
  dottedExtensionOf,
  folderOf,
  splitName,
  type ScannedFile,
} from "../photos/scannedFile";
import { render, type PersonsSettings } from "../naming/pattern";
import type { MetaByPath, Invoke } from "../naming/tokenMetadata";
import type { TransferResult } from "../naming/renameResult";

export interface RenameProfile {
  pattern: string;
  seqDigits: number;
  seqStart: number;
  seqCrossBatch: boolean;
}

export const DEFAULT_PROFILE: RenameProfile = {
  pattern: "{date}_{name}_{seq}",
  seqDigits: 3,
  seqStart: 1,
  seqCrossBatch: false,
};

export const DEFAULT_NAME = "Default";
export const PROFILES_KEY = "rename_profiles";
export const ACTIVE_PROFILE_KEY = "rename_active_profile";

export type Profiles = Record<string, RenameProfile>;

// Every stored entry merged over the defaults; unreadable text keeps only
// "Default".
export function parseProfiles(text: string | null): Profiles {
  const out: Profiles = { [DEFAULT_NAME]: { ...DEFAULT_PROFILE } };
  if (!text) return out;
  try {
    const parsed = JSON.parse(text) as unknown;
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return out;
    for (const [name, value] of Object.entries(parsed as Record<string, unknown>)) {
      if (!value || typeof value !== "object") continue;
      out[name] = { ...DEFAULT_PROFILE, ...(value as Partial<RenameProfile>) };
    }
  } catch {
    return { [DEFAULT_NAME]: { ...DEFAULT_PROFILE } };
  }
  return out;
}

export async function loadProfiles(
  invoke: Invoke,
): Promise<{ profiles: Profiles; active: string }> {
  try {
    const [text, active] = await Promise.all([
      invoke<string | null>("settings_get", { key: PROFILES_KEY }),
      invoke<string | null>("settings_get", { key: ACTIVE_PROFILE_KEY }),
    ]);
    const profiles = parseProfiles(text);
    return {
      profiles,
      active: active && active in profiles ? active : DEFAULT_NAME,
    };
  } catch (err) {
    console.error("Failed to load rename profiles", err);
    return { profiles: parseProfiles(null), active: DEFAULT_NAME };
  }
}

export function saveProfiles(invoke: Invoke, profiles: Profiles): Promise<unknown> {
  return invoke("settings_set", {
    key: PROFILES_KEY,
    value: JSON.stringify(profiles),
  });
}

export const clampDigits = (v: number) =>
  Number.isFinite(v) ? Math.min(6, Math.max(1, Math.trunc(v))) : 1;
export const clampStart = (v: number) =>
  Number.isFinite(v) ? Math.max(0, Math.trunc(v)) : 0;

const VIEWABLE = /\.(jpe?g|jfif|heic|heif|tiff?|png|webp)$/i;

export interface RenameGroup {
  members: ScannedFile[];
  representative: ScannedFile;
}

// Files of one folder and stem (ignoring case) form one group, numbered in
// order of their first member; a viewable member stands for the group.
export function renameGroups(photos: readonly ScannedFile[]): RenameGroup[] {
  const byKey = new Map<string, RenameGroup>();
  const out: RenameGroup[] = [];
  for (const p of photos) {
    const key =
      folderOf(p.file_path) + "\u0000" + splitName(p.file_name).stem.toLowerCase();
    const g = byKey.get(key);
    if (!g) {
      const created = { members: [p], representative: p };
      byKey.set(key, created);
      out.push(created);
      continue;
    }
    g.members.push(p);
    if (!VIEWABLE.test(g.representative.file_name) && VIEWABLE.test(p.file_name))
      g.representative = p;
  }
  return out;
}

export interface RatingOf {
  rating: number;
  label: string | null;
}

export interface NamingInput {
  photos: readonly ScannedFile[];
  profile: RenameProfile;
  ratings?: ReadonlyMap<string, RatingOf>;
  meta?: MetaByPath;
  persons?: PersonsSettings;
  now?: Date;
}

// One target name per photo, in photo order.
export function targetNames(input: NamingInput): string[] {
  const { profile } = input;
  const byPath = new Map<string, string>();
  renameGroups(input.photos).forEach((g, n) => {
    const rep = g.representative;
    const r = input.ratings?.get(rep.file_path);
    const expanded = render(profile.pattern, {
      photo: rep,
      rating: r?.rating ?? null,
      colorLabel: r?.label ?? null,
      seq: profile.seqStart + n,
      seqDigits: profile.seqDigits,
      meta: input.meta?.get(rep.file_path),
      persons: input.persons,
      now: input.now,
    });
    const stem = splitName(expanded).stem;
    for (const m of g.members)
      byPath.set(m.file_path, stem + dottedExtensionOf(m.file_name));
  });
  return input.photos.map((p) => byPath.get(p.file_path) ?? p.file_name);
}

export function renameNotice(result: TransferResult): {
  message: string;
  type: "success" | "error";
} {
  const failed = result.failed?.length ?? 0;
  if (failed > 0)
    return {
      message: `Renamed ${result.succeeded}/${result.total} — ${failed} failed`,
      type: "error",
    };
  if (result.renamed > 0)
    return {
      message: `Renamed ${result.succeeded} (${result.renamed} auto-suffixed)`,
      type: "success",
    };
  return {
    message: `Renamed ${result.succeeded} photo${result.succeeded === 1 ? "" : "s"}`,
    type: "success",
  };
}

// How far numbering moves on: the distinct stems of the photos that renamed.
export function sequenceAdvance(
  paths: readonly string[],
  names: readonly string[],
  result: TransferResult,
): number {
  const failed = new Set((result.failed ?? []).map((f) => f.source));
  const stems = new Set<string>();
  paths.forEach((p, i) => {
    if (!failed.has(p)) stems.add(splitName(names[i]).stem);
  });
  return stems.size;
}
