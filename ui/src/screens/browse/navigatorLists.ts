// The folder navigator's lists and rules, apart from its rows.
import { rebasePath } from "./paths";

export const NAV_KEYS = {
  favorites: "browse_favorites",
  recent: "browse_recent",
  expanded: "browse_nav_expanded_paths",
  favExpanded: "browse_nav_fav_expanded_paths",
  sections: "browse_nav_section_state",
  source: "browse_nav_source",
  split: "browse_nav_split_ratio",
  hiddenHome: "browse_nav_hidden_home",
} as const;

// Home folders of a Linux desktop that hold no photos.
export const DEFAULT_HIDDEN_HOME = [
  "Music",
  "Public",
  "Templates",
  "Videos",
  "snap",
];

export const MAX_RECENT = 8;

export interface SectionState {
  fav: boolean;
  recent: boolean;
  home: boolean;
  computer: boolean;
  catalog: boolean;
}

export const DEFAULT_SECTIONS: SectionState = {
  fav: true,
  recent: true,
  home: true,
  computer: false,
  catalog: true,
};

// Anything that is not a JSON list is none; non-text members are dropped.
export function readTextList(value: unknown): string[] | null {
  if (typeof value !== "string") return null;
  try {
    const list: unknown = JSON.parse(value);
    return Array.isArray(list)
      ? list.filter((x): x is string => typeof x === "string")
      : null;
  } catch {
    return null;
  }
}

export function readSections(value: unknown): SectionState {
  const out = { ...DEFAULT_SECTIONS };
  if (typeof value !== "string") return out;
  try {
    const obj: unknown = JSON.parse(value);
    if (obj && typeof obj === "object")
      for (const k of Object.keys(out) as (keyof SectionState)[]) {
        const v = (obj as Record<string, unknown>)[k];
        if (typeof v === "boolean") out[k] = v;
      }
  } catch {
    // defaults
  }
  return out;
}

export function clampSplit(ratio: number): number {
  return Math.min(0.85, Math.max(0.15, ratio));
}

export function pushRecent(
  recent: readonly string[],
  folder: string,
): string[] {
  return [folder, ...recent.filter((p) => p !== folder)].slice(0, MAX_RECENT);
}

// Every path passed through rebasePath; duplicates dropped, the first kept.
export function rebaseList(
  list: readonly string[],
  from: string,
  to: string,
): string[] {
  const out: string[] = [];
  for (const p of list) {
    const moved = rebasePath(p, from, to) ?? p;
    if (!out.includes(moved)) out.push(moved);
  }
  return out;
}

// The tree root a folder is revealed under: the longest mount or home folder
// that is it or holds it, else "/" for an absolute path.
export function findRoot(
  folder: string,
  roots: readonly string[],
): string | null {
  const sep = folder.includes("\\") ? "\\" : "/";
  let best: string | null = null;
  for (const r of roots) {
    if (folder === r || folder.startsWith(r.endsWith(sep) ? r : r + sep))
      if (best === null || r.length > best.length) best = r;
  }
  if (best === null && folder.startsWith("/")) best = "/";
  return best;
}

// The root and every folder between it and folder (folder itself when asked).
export function ancestorsToReveal(
  folder: string,
  root: string,
  withSelf: boolean,
): string[] {
  if (folder === root) return [];
  const sep = folder.includes("\\") ? "\\" : "/";
  const out = [root];
  const rest = folder.slice(root.length).split(sep).filter(Boolean);
  let path = root;
  for (let i = 0; i < rest.length - 1; i++) {
    path = path.endsWith(sep) ? path + rest[i] : path + sep + rest[i];
    out.push(path);
  }
  if (withSelf) out.push(folder);
  return out;
}

export interface ProcessedFolder {
  jobNumber: string;
  at: string;
}

export function processedFolders(
  jobs: readonly {
    source_folder?: unknown;
    external_id?: unknown;
    completed_at?: unknown;
    created_at?: unknown;
  }[],
): Map<string, ProcessedFolder> {
  const out = new Map<string, ProcessedFolder>();
  for (const j of jobs) {
    const folder =
      typeof j.source_folder === "string" ? j.source_folder.trim() : "";
    if (!folder || out.has(folder)) continue;
    const at = (j.completed_at ?? j.created_at ?? "") as string;
    out.set(folder, { jobNumber: String(j.external_id ?? ""), at: String(at) });
  }
  return out;
}

export function processedTitle(p: ProcessedFolder): string {
  const d = new Date(p.at);
  const when = Number.isNaN(d.getTime()) ? p.at : d.toLocaleDateString();
  return `Processed · Job ${p.jobNumber} · ${when}`;
}
