// What the preview window decides without the screen: the identification
// filter over a folder's match results, the managed preview, the edit undo.
import type { ScannedFile } from "../../photos/scannedFile";

export type IdFilter = "all" | "review" | "auto" | "confirmed" | "no_tags";

export const ID_FILTERS: { id: IdFilter; label: string; tooltip: string }[] = [
  { id: "all", label: "All", tooltip: "Every photo — navigation unfiltered." },
  { id: "review", label: "Review", tooltip: "Photos with a match awaiting your decision." },
  { id: "auto", label: "Auto", tooltip: "Photos with an auto-approved match." },
  { id: "confirmed", label: "Confirmed", tooltip: "Photos with a match you confirmed or reassigned." },
  { id: "no_tags", label: "No Tags", tooltip: "Photos where no one matched — may need manual tagging." },
];

// One face of a job's match results, as the review queue lists it.
export interface MatchFace {
  photo_path: string;
  match_source: string;
  matched_subject_id: number | null;
}

type Matched = Exclude<IdFilter, "all" | "no_tags">;

function classOf(face: MatchFace): Matched | null {
  if (face.matched_subject_id === null || face.matched_subject_id === undefined) return null;
  switch (face.match_source) {
    case "auto":
      return "review";
    case "auto_approved":
      return "auto";
    case "confirmed":
    case "reassigned":
      return "confirmed";
    default:
      return null; // rejected or unmatched faces name no one
  }
}

// Each photo's kinds of match; a photo with none of them has no tags.
export function matchClasses(faces: readonly MatchFace[]): Map<string, Set<Matched>> {
  const out = new Map<string, Set<Matched>>();
  for (const f of faces) {
    const c = classOf(f);
    if (!c) continue;
    let set = out.get(f.photo_path);
    if (!set) out.set(f.photo_path, (set = new Set()));
    set.add(c);
  }
  return out;
}

export function matchesFilter(
  classes: ReadonlyMap<string, ReadonlySet<Matched>>,
  path: string,
  filter: IdFilter,
): boolean {
  if (filter === "all") return true;
  const set = classes.get(path);
  if (filter === "no_tags") return !set || set.size === 0;
  return set?.has(filter) ?? false;
}

export function filterCounts(
  classes: ReadonlyMap<string, ReadonlySet<Matched>>,
  paths: readonly string[],
): Record<IdFilter, number> {
  const counts: Record<IdFilter, number> = { all: paths.length, review: 0, auto: 0, confirmed: 0, no_tags: 0 };
  for (const p of paths)
    for (const f of ["review", "auto", "confirmed", "no_tags"] as const)
      if (matchesFilter(classes, p, f)) counts[f]++;
  return counts;
}

// The next index in the direction of delta whose photo passes, wrapping when
// loop is on; null when none does before the end.
export function stepMatching(
  index: number,
  delta: number,
  paths: readonly string[],
  loop: boolean,
  passes: (path: string) => boolean,
): number | null {
  const n = paths.length;
  if (n === 0) return null;
  const dir = delta < 0 ? -1 : 1;
  for (let k = 1; k < n; k++) {
    let i = index + dir * k;
    if (i < 0 || i >= n) {
      if (!loop) return null;
      i = ((i % n) + n) % n;
    }
    if (passes(paths[i])) return i;
  }
  return null;
}

// The photo a chosen filter lands on: the current one when it passes, else
// the first that does; null when none does.
export function landOnFilter(
  index: number,
  paths: readonly string[],
  passes: (path: string) => boolean,
): number | null {
  if (paths[index] !== undefined && passes(paths[index])) return index;
  const at = paths.findIndex(passes);
  return at >= 0 ? at : null;
}

const NO_MANAGED = new Set(["psd", "psb"]);

// The managed preview stands in while the large one loads, for photos only:
// not RAW, view files, PSD or PSB, video or audio.
export function managedPreviewWanted(file: Pick<ScannedFile, "kind" | "extension">): boolean {
  return file.kind === "direct" && !NO_MANAGED.has(file.extension.toLowerCase());
}

export const UNDO_LIMIT = 100;

// The Edit view's values as they were before each press, newest last; a press
// that changed nothing since the last entry adds none.
export function createUndoHistory<T>(limit = UNDO_LIMIT) {
  let entries: { value: T; text: string }[] = [];
  return {
    record(value: T) {
      const text = JSON.stringify(value);
      if (entries.length > 0 && entries[entries.length - 1].text === text) return;
      entries.push({ value, text });
      if (entries.length > limit) entries = entries.slice(entries.length - limit);
    },
    // The values to go back to, skipping entries equal to the current ones.
    undo(current: T): T | null {
      const now = JSON.stringify(current);
      while (entries.length > 0) {
        const last = entries.pop()!;
        if (last.text !== now) return last.value;
      }
      return null;
    },
    clear() {
      entries = [];
    },
    size: () => entries.length,
  };
}
