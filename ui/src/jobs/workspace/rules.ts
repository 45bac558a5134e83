// The rules of the job workspace over the loaded rows: what a photo's faces
// add up to, which photos a filter keeps, which faces are shown, and the roster.
import type { Subject } from "../model";

export interface Detection {
  id: number;
  photo_id: number;
  bbox_x: number;
  bbox_y: number;
  bbox_w: number;
  bbox_h: number;
  quality: number | null;
  matched_subject_id: number | null;
  matched_subject_name: string | null;
  match_confidence: number | null;
  match_source: string;
  ocr_number?: string | null;
  iptc_persons?: string | null;
}

export interface Thresholds {
  autoThreshold: number;
  noiseFloor: number;
}

export const DEFAULT_THRESHOLDS: Thresholds = { autoThreshold: 0.65, noiseFloor: 0.3 };

export type Band = "high" | "medium" | "low" | null;
export type Filter = "all" | "review" | "auto" | "confirmed" | "no_tags";

export interface PhotoMatchSummary {
  hasAuto: boolean;
  hasReview: boolean;
  hasConfirmed: boolean;
  hasJersey: boolean;
  matched: boolean;
}

const DECIDED = new Set(["auto_approved", "confirmed", "reassigned"]);

export const isDecided = (source: string) => DECIDED.has(source);

export function band(value: number | null | undefined, t: Thresholds): Band {
  if (value === null || value === undefined || !Number.isFinite(value) || value < t.noiseFloor) return null;
  if (value >= t.autoThreshold) return "high";
  if (value >= (t.autoThreshold + t.noiseFloor) / 2) return "medium";
  return "low";
}

export function photoSummary(dets: readonly Detection[], t: Thresholds): PhotoMatchSummary | null {
  const withSubject = dets.filter((d) => d.matched_subject_id !== null && d.matched_subject_id !== undefined);
  if (withSubject.length === 0) return null;
  const s: PhotoMatchSummary = { hasAuto: false, hasReview: false, hasConfirmed: false, hasJersey: false, matched: false };
  for (const d of withSubject) {
    switch (d.match_source) {
      case "confirmed":
      case "reassigned":
        s.hasConfirmed = s.matched = true;
        break;
      case "auto_approved":
      case "auto": {
        const b = band(d.match_confidence, t);
        if (b === "high") s.hasAuto = s.matched = true;
        else if (b !== null) s.hasReview = s.matched = true;
        break;
      }
      case "ocr_only":
        s.hasReview = s.hasJersey = s.matched = true;
        break;
      case "rejected":
        break;
      default:
        if ((d.match_confidence ?? 0) >= t.noiseFloor) s.hasReview = s.matched = true;
    }
  }
  return s;
}

export type FaceState = "matched" | "potential";

export function faceState(d: Detection, t: Thresholds): FaceState {
  const own: FaceState = isDecided(d.match_source) ? "matched" : "potential";
  if (d.match_source === "confirmed" || d.match_source === "reassigned") return "matched";
  if (d.match_source === "ocr_only") return own;
  const b = band(d.match_confidence, t);
  if (b === "high") return "matched";
  if (b === null) return own;
  return "potential";
}

export function detectionsByPhoto(dets: readonly Detection[]): Map<number, Detection[]> {
  const map = new Map<number, Detection[]>();
  for (const d of dets) {
    const list = map.get(d.photo_id);
    if (list) list.push(d);
    else map.set(d.photo_id, [d]);
  }
  return map;
}

export function passesFilter(summary: PhotoMatchSummary | null, filter: Filter): boolean {
  switch (filter) {
    case "all":
      return true;
    case "review":
      return summary?.hasReview ?? false;
    case "auto":
      return summary?.hasAuto ?? false;
    case "confirmed":
      return summary?.hasConfirmed ?? false;
    case "no_tags":
      return summary === null || !summary.matched;
  }
}

export function summaries<P extends { id: number }>(
  photos: readonly P[],
  dets: readonly Detection[],
  t: Thresholds,
): Map<number, PhotoMatchSummary | null> {
  const byPhoto = detectionsByPhoto(dets);
  return new Map(photos.map((p) => [p.id, photoSummary(byPhoto.get(p.id) ?? [], t)]));
}

export function visiblePhotos<P extends { id: number }>(
  photos: readonly P[],
  sums: Map<number, PhotoMatchSummary | null>,
  filter: Filter,
  visited: ReadonlySet<number>,
): P[] {
  return photos.filter((p) => visited.has(p.id) || passesFilter(sums.get(p.id) ?? null, filter));
}

export function chipCounts(sums: Map<number, PhotoMatchSummary | null>): Record<Filter, number> {
  const c: Record<Filter, number> = { all: 0, review: 0, auto: 0, confirmed: 0, no_tags: 0 };
  for (const s of sums.values()) {
    c.all++;
    for (const f of ["review", "auto", "confirmed", "no_tags"] as const) if (passesFilter(s, f)) c[f]++;
  }
  return c;
}

export const FILTER_CHIPS: { value: Filter; label: string; tip: string }[] = [
  { value: "all", label: "All", tip: "Every photo in this job." },
  { value: "review", label: "Review", tip: "Photos with a match awaiting your decision." },
  { value: "auto", label: "Auto ✓", tip: "Photos with an auto-approved match." },
  { value: "confirmed", label: "Confirmed", tip: "Photos with a match you confirmed or reassigned." },
  { value: "no_tags", label: "No Tags", tip: "Photos where no one matched — may need manual tagging." },
];

export function clampPosition(position: number, length: number): number {
  if (length === 0) return 0;
  return Math.max(0, Math.min(position, length - 1));
}

// Where the workspace opens: the job page names a photo of the full list.
export function startPosition(photoIndex: unknown, photoCount: number): number {
  if (typeof photoIndex !== "number" || !Number.isInteger(photoIndex) || photoIndex < 0) return 0;
  return clampPosition(photoIndex, photoCount);
}

export function isOcrOnlySuggestion(d: Detection): boolean {
  if (d.match_source === "ocr_only") return true;
  return (
    (d.match_confidence === null || d.match_confidence === undefined) &&
    d.matched_subject_id !== null &&
    (d.ocr_number ?? "").trim() !== ""
  );
}

export function shownFaces(dets: readonly Detection[], t: Thresholds): Detection[] {
  const eligible = dets.filter(
    (d) =>
      d.matched_subject_id !== null &&
      d.match_source !== "rejected" &&
      (d.match_source === "ocr_only" || isDecided(d.match_source) || (d.match_confidence ?? 0) >= t.noiseFloor),
  );
  const best = new Map<number, Detection>();
  const order: number[] = [];
  for (const d of eligible) {
    const key = d.matched_subject_id as number;
    const held = best.get(key);
    if (!held) {
      best.set(key, d);
      order.push(key);
      continue;
    }
    const dKind = isDecided(d.match_source);
    const hKind = isDecided(held.match_source);
    if ((dKind && !hKind) || (dKind === hKind && (d.match_confidence ?? 0) > (held.match_confidence ?? 0))) {
      best.set(key, d);
    }
  }
  return order.map((k) => best.get(k) as Detection);
}

export function faceLabel(d: Detection): string {
  if (d.match_source === "ocr_only" && (d.ocr_number ?? "").trim() !== "") return `Jersey #${d.ocr_number}`;
  return d.matched_subject_name ?? "";
}

export function emptyFacesText(dets: readonly Detection[]): string {
  const n = dets.filter((d) => !isOcrOnlySuggestion(d)).length;
  if (n === 0) return "No faces detected in this photo.";
  return `${n} ${n === 1 ? "face" : "faces"} detected, none matched the roster.`;
}

export function footerFaces(dets: readonly Detection[]): string {
  const n = dets.filter((d) => !isOcrOnlySuggestion(d)).length;
  if (n > 0) return `${n} ${n === 1 ? "face" : "faces"}`;
  const numbers: string[] = [];
  for (const d of dets) {
    if (!isOcrOnlySuggestion(d) || d.match_source === "rejected") continue;
    const num = (d.ocr_number ?? "").trim();
    if (num !== "" && !numbers.includes(num)) numbers.push(num);
  }
  if (numbers.length > 0) return `no faces · jersey ${numbers.map((x) => `#${x}`).join(", ")}`;
  return "no faces yet";
}

// Other OCR-only faces of the photo on the same number but naming someone else.
export function ocrSiblings(face: Detection, photoDets: readonly Detection[]): Detection[] {
  if (face.match_source !== "ocr_only") return [];
  return photoDets.filter(
    (d) =>
      d.id !== face.id &&
      d.photo_id === face.photo_id &&
      d.match_source === "ocr_only" &&
      d.ocr_number === face.ocr_number &&
      d.matched_subject_id !== face.matched_subject_id,
  );
}

export interface BulkPlan {
  faces: Detection[];
  leftNumbers: number;
}

export function bulkPlan(key: "a" | "r", shown: readonly Detection[], photoDets: readonly Detection[]): BulkPlan {
  const candidates = shown.filter((d) => !isDecided(d.match_source));
  let taken = candidates;
  const left = new Set<string>();
  if (key === "a") {
    taken = candidates.filter((d) => {
      if (d.match_source !== "ocr_only" || ocrSiblings(d, photoDets).length === 0) return true;
      left.add(`${d.photo_id}:${d.ocr_number ?? ""}`);
      return false;
    });
  }
  const seen = new Set<number | null>();
  const faces = taken.filter((d) => {
    if (seen.has(d.matched_subject_id)) return false;
    seen.add(d.matched_subject_id);
    return true;
  });
  return { faces, leftNumbers: left.size };
}

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

export function bulkMessage(key: "a" | "r", plan: BulkPlan): { text: string; tone: "info" | "success" } {
  const n = plan.leftNumbers;
  if (plan.faces.length === 0) {
    return {
      tone: "info",
      text:
        n === 1
          ? "Pick the player for the jersey number: approve the one in the photo."
          : `Pick the players for ${n} jersey numbers: approve the one in the photo for each.`,
    };
  }
  const count = plan.faces.length;
  let text = `${key === "a" ? "Approved" : "Rejected"} ${count} ${plural(count, "match", "matches")}`;
  if (n === 1) text += ". One jersey number is left to pick.";
  else if (n > 1) text += `. ${n} jersey numbers are left to pick.`;
  return { tone: "success", text };
}

export interface BadReference {
  subjectId: number;
  name: string;
  count: number;
}

const BANNER_SOURCES = new Set(["auto_approved", "auto", "confirmed", "reassigned"]);

export function badReference(dets: readonly Detection[]): BadReference | null {
  const counts = new Map<number, { n: number; name: string }>();
  for (const d of dets) {
    if (d.matched_subject_id === null || !BANNER_SOURCES.has(d.match_source)) continue;
    const c = counts.get(d.matched_subject_id);
    if (c) c.n++;
    else counts.set(d.matched_subject_id, { n: 1, name: d.matched_subject_name ?? "" });
  }
  const ranked = [...counts.entries()].sort((a, b) => b[1].n - a[1].n);
  if (ranked.length === 0) return null;
  const [id, top] = ranked[0];
  const second = Math.max(ranked[1]?.[1].n ?? 1, 1);
  if (top.n < 25 || top.n < 3 * second) return null;
  return { subjectId: id, name: top.name, count: top.n };
}

export interface Assignment {
  subject_id: number;
}

export function rosterSubjects(subjects: readonly Subject[], assignments: readonly Assignment[]): Subject[] {
  if (assignments.length === 0) return [...subjects];
  const assigned = new Set(assignments.map((a) => a.subject_id));
  const mine = subjects.filter((s) => assigned.has(s.id));
  const subs = new Set(mine.map((s) => s.subcategory_id).filter((v): v is number => v !== null));
  if (subs.size > 0) return subjects.filter((s) => s.subcategory_id !== null && subs.has(s.subcategory_id));
  const cats = new Set(mine.map((s) => s.category_id).filter((v): v is number => v !== null));
  if (cats.size > 0) return subjects.filter((s) => s.category_id !== null && cats.has(s.category_id));
  return [...subjects];
}

export type TeamScope = { kind: "subcategory" | "category"; id: number } | null;

export function teamScope(subjects: readonly Subject[], assignments: readonly Assignment[]): TeamScope {
  const assigned = new Set(assignments.map((a) => a.subject_id));
  const pool = assignments.length === 0 ? subjects : subjects.filter((s) => assigned.has(s.id));
  const min = (vals: (number | null)[]) => {
    const nums = vals.filter((v): v is number => v !== null);
    return nums.length === 0 ? null : Math.min(...nums);
  };
  const sub = min(pool.map((s) => s.subcategory_id));
  if (sub !== null) return { kind: "subcategory", id: sub };
  const cat = min(pool.map((s) => s.category_id));
  if (cat !== null) return { kind: "category", id: cat };
  return null;
}

function jerseyValue(s: Subject): number | null {
  const j = (s.jersey_number ?? "").trim();
  if (j === "") return null;
  const n = Number(j);
  return Number.isFinite(n) ? n : null;
}

export function filterRoster(subjects: readonly Subject[], text: string): Subject[] {
  const q = text.trim().toLowerCase();
  let kept = [...subjects];
  if (/^\d+$/.test(q)) kept = kept.filter((s) => (s.jersey_number ?? "").trim().startsWith(q));
  else if (q !== "")
    kept = kept.filter((s) =>
      [s.display_name, s.external_id, s.jersey_number ?? ""].some((v) => v.toLowerCase().includes(q)),
    );
  return kept.sort((a, b) => {
    const ja = jerseyValue(a);
    const jb = jerseyValue(b);
    if (ja !== null && jb !== null && ja !== jb) return ja - jb;
    if (ja === null && jb !== null) return 1;
    if (ja !== null && jb === null) return -1;
    return a.display_name.localeCompare(b.display_name);
  });
}

export function rosterHeader(taggedCount: number, shown: readonly Detection[], tagged: ReadonlySet<number>): string {
  const needing = new Set(
    shown
      .filter((d) => d.match_source === "auto" && d.matched_subject_id !== null && !tagged.has(d.matched_subject_id))
      .map((d) => d.matched_subject_id),
  ).size;
  let text = `${taggedCount} tagged`;
  if (needing > 0) text += ` · ${needing} ${needing === 1 ? "needs" : "need"} review`;
  return `${text}. Hover a face below to approve, reject, or remove.`;
}

export type Origin = { origin?: unknown; folder?: unknown; photoIndex?: unknown } | null | undefined;

export type LeaveTarget =
  | { kind: "path"; path: string }
  | { kind: "history" }
  | { kind: "gallery"; folder: string | null };

export function leaveTarget(state: Origin, jobId: number, sourceFolder: string | null): LeaveTarget {
  switch (state?.origin) {
    case "jobs":
      return { kind: "path", path: `/jobs/${jobId}` };
    case "browse":
      return { kind: "history" };
    case "gallery":
      return { kind: "gallery", folder: typeof state.folder === "string" ? state.folder : sourceFolder };
    default:
      return { kind: "path", path: "/browse" };
  }
}

export function autoThresholdFrom(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 && value <= 2
    ? value
    : DEFAULT_THRESHOLDS.autoThreshold;
}

export function noiseFloorFrom(value: unknown): number {
  if (typeof value !== "string" || value.trim() === "") return DEFAULT_THRESHOLDS.noiseFloor;
  const n = Number(value);
  return Number.isFinite(n) && n >= 0 && n <= 1 ? n : DEFAULT_THRESHOLDS.noiseFloor;
}

export function folderParent(folder: string): string {
  const trimmed = folder.replace(/\/+$/, "");
  const i = trimmed.lastIndexOf("/");
  const parent = i <= 0 ? "" : trimmed.slice(0, i);
  return parent === "" ? "/" : parent;
}

export function progressPercent(completed: number, total: number): number {
  if (total <= 0) return 0;
  return Math.min(100, Math.round((completed / total) * 100));
}

export const FOLDER_SELECTION_PREFIX = "vyn-local.browse.process.folder.";

export interface SavedFolderSelection {
  cascade?: boolean;
  codeSetIds?: number[] | null;
  [key: string]: unknown;
}

// The folder's own saved selection, else the nearest parent's that cascades.
export function savedSelectionFor(
  folder: string | null,
  read: (key: string) => SavedFolderSelection | null,
): SavedFolderSelection | null {
  if (!folder) return null;
  let current = folder.replace(/\/+$/, "") || "/";
  const own = read(FOLDER_SELECTION_PREFIX + current);
  if (own) return own;
  for (let level = 0; level < 64 && current !== "/"; level++) {
    current = folderParent(current);
    const found = read(FOLDER_SELECTION_PREFIX + current);
    if (found?.cascade) return found;
  }
  return null;
}

// The selection's team slots as the code phrases fill them: names by slot
// order, or {team_name, sort_index} records; blanks and odd entries skipped.
export function selectionTeamSlots(selection: SavedFolderSelection | null): { team_name: string; sort_index: number }[] {
  const raw = selection?.teamSlots;
  if (!Array.isArray(raw)) return [];
  const out: { team_name: string; sort_index: number }[] = [];
  raw.forEach((entry: unknown, i) => {
    if (typeof entry === "string") {
      if (entry.trim() !== "") out.push({ team_name: entry.trim(), sort_index: i });
    } else if (entry && typeof entry === "object") {
      const r = entry as Record<string, unknown>;
      const name = typeof r.team_name === "string" ? r.team_name.trim() : typeof r.name === "string" ? r.name.trim() : "";
      const at = typeof r.sort_index === "number" ? r.sort_index : i;
      if (name !== "") out.push({ team_name: name, sort_index: at });
    }
  });
  return out;
}

export const THUMB_RATIO_KEY = "vyn-local.review.thumbRatio";
export const DEFAULT_THUMB_RATIO = 0.57;
const MIN_LOWER_ROW = 180;

// The photo's share of the height: 0.25..0.75, and the lower row keeps 180 px.
export function clampRatio(ratio: number, height: number): number {
  if (!Number.isFinite(ratio)) return DEFAULT_THUMB_RATIO;
  let r = Math.min(0.75, Math.max(0.25, ratio));
  if (height > 0) r = Math.min(r, Math.max(0.25, (height - MIN_LOWER_ROW) / height));
  return r;
}

export function storedRatio(text: string | null): number {
  if (text === null || text.trim() === "") return DEFAULT_THUMB_RATIO;
  const n = Number(text);
  return Number.isFinite(n) && n >= 0.25 && n <= 0.75 ? n : DEFAULT_THUMB_RATIO;
}
