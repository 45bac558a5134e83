// The rules of match review, kept apart from the screens so each can be
// checked on its own: what the queue shows, the texts it shows with, and the
// sums of an enrolment pass.

export interface ReviewFace {
  id: number;
  photo_id: number;
  photo_path: string;
  bbox_x: number;
  bbox_y: number;
  bbox_w: number;
  bbox_h: number;
  quality: number | null;
  matched_subject_id: number | null;
  matched_subject_name: string | null;
  matched_subject_external_id: string | null;
  match_confidence: number | null;
  match_source: string;
  iptc_persons: string | null;
  ocr_miss_visible_jersey?: boolean;
  excluded_from_calibration?: boolean;
  ocr_number?: string | null;
  // Width × height of the photo's largest face, in the box's units.
  largest_face_area?: number;
}

export interface JobMatchSummary {
  total_photos: number;
  matched_photos: number;
  scanned_unmatched_photos: number;
  pending_photos: number;
  auraface_matched_photos: number;
  aws_matched_photos: number;
  aws_enabled: boolean;
}

export type Engine = "auraface" | "aws" | null;

export const DEFAULT_NOISE_FLOOR = 0.3;

export const SOURCE_CHIPS: { value: string; label: string; tooltip: string }[] = [
  { value: "auto", label: "Needs review", tooltip: "Matches below the auto line — waiting on your decision." },
  {
    value: "auto_approved",
    label: "Auto-approved",
    tooltip: "Matches above the auto line — approved automatically. Spot-check if you like.",
  },
  { value: "confirmed", label: "Confirmed", tooltip: "Matches you approved by hand." },
  { value: "reassigned", label: "Reassigned", tooltip: "Matches you changed to a different subject." },
  { value: "rejected", label: "Rejected", tooltip: "Matches you rejected. They won't be stamped." },
  { value: "unmatched", label: "Unmatched", tooltip: "Detected faces with no roster match." },
];

export const ENGINE_CHIPS: { value: Engine; label: string }[] = [
  { value: null, label: "Both" },
  { value: "auraface", label: "Auraface only" },
  { value: "aws", label: "AWS only" },
];

// The setting's text counts only as a number from 0 to 1.
// The size line of Review from the min_bbox_pct_of_largest setting: a share
// of the largest face's area (0 sets nothing aside), 0 when unreadable.
export function smallFractionFrom(text: string | null | undefined): number {
  const v = Number(String(text ?? "").trim());
  return text != null && String(text).trim() !== "" && Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0;
}

export function noiseFloorFrom(text: unknown): number {
  if (typeof text !== "string" || text.trim() === "") return DEFAULT_NOISE_FLOOR;
  const n = Number(text);
  return Number.isFinite(n) && n >= 0 && n <= 1 ? n : DEFAULT_NOISE_FLOOR;
}

export function jobChoiceFrom(param: string | null): string {
  return param !== null && /^\d+$/.test(param) ? param : "all";
}

export function jobIdOf(choice: string): number | null {
  return choice === "all" ? null : Number(choice);
}

export function backLabel(from: string | null): string {
  if (from === null || from === "") return "Back";
  const last = from.split("/").pop() ?? "";
  return `Back to ${last === "" ? "folder" : last}`;
}

// The source set is never empty: removing the last value puts 'auto' back.
export function toggleSource(sources: readonly string[], value: string): string[] {
  const next = sources.includes(value) ? sources.filter((s) => s !== value) : [...sources, value];
  return next.length === 0 ? ["auto"] : next;
}

const score = (f: { match_confidence: number | null }) => f.match_confidence ?? 0;

export function aboveFloor(face: ReviewFace, floor: number): boolean {
  return score(face) >= floor;
}

export function nameShown(face: ReviewFace, floor: number): boolean {
  return Boolean(face.matched_subject_name) && aboveFloor(face, floor);
}

export interface GridView {
  cards: ReviewFace[];
  // The line shown instead of cards, or null when cards show (or while loading).
  empty: string | null;
  // Faces under the noise floor, shown or not.
  hidden: number;
  // Faces above it but small beside their photo's largest, named by nobody.
  small: number;
}

const NAMED_SOURCES = ["auto_approved", "confirmed", "reassigned", "rejected"];

// Small beside the photo's largest face (under minFraction of its area) with
// no name given and no decision made: a background face, most often, but
// possibly a real one, so it is set aside and not dropped.
export function smallBeside(face: ReviewFace, minFraction: number): boolean {
  const largest = face.largest_face_area ?? 0;
  if (!(minFraction > 0) || !(largest > 0) || NAMED_SOURCES.includes(face.match_source)) return false;
  return face.bbox_w * face.bbox_h < minFraction * largest;
}

const facesText = (n: number) => `${n} face${n === 1 ? "" : "s"}`;

// Faces under the floor, and small unnamed ones, are left out unless the user
// asked to see them, so that they can still be assigned by hand.
export function gridView(
  faces: readonly ReviewFace[],
  floor: number,
  loading: boolean,
  showHidden = false,
  minFraction = 0,
): GridView {
  const above = faces.filter((f) => aboveFloor(f, floor));
  const hidden = faces.length - above.length;
  const shown = above.filter((f) => !smallBeside(f, minFraction));
  const small = above.length - shown.length;
  const cards = showHidden ? [...faces] : shown;
  if (cards.length > 0 || loading) return { cards, empty: null, hidden, small };
  const lines: string[] = [];
  if (hidden > 0) lines.push(`${facesText(hidden)} hidden — below the ${Math.round(floor * 100)}% noise floor.`);
  if (small > 0) lines.push(`${facesText(small)} hidden — smaller than the photo's largest.`);
  return { cards, empty: lines.length > 0 ? lines.join(" ") : "Nothing in the selected filters.", hidden, small };
}

// The label of the button that shows or hides the faces left out; null when
// there are none.
export function hiddenToggle(view: GridView, floor: number, showHidden: boolean): string | null {
  const small = view.small ?? 0;
  const n = view.hidden + small;
  if (n === 0) return null;
  const pct = Math.round(floor * 100);
  const why =
    small === 0
      ? `below the ${pct}% noise floor`
      : view.hidden === 0
        ? "smaller than the photo's largest"
        : `below the ${pct}% noise floor or smaller than the photo's largest`;
  if (showHidden) return `Hide the ${n} ${why}`;
  if (view.empty !== null) return "Show them";
  return `Show ${n} more ${why}`;
}

export const percent = (value: number | null | undefined): string =>
  value === null || value === undefined ? "—" : `${Math.round(value * 100)}%`;

export const percentOneDecimal = (value: number | null | undefined): string =>
  value === null || value === undefined ? "—" : `${(value * 100).toFixed(1)}%`;

const BADGES: Record<string, string> = {
  auto: "Needs review",
  auto_approved: "Auto-approved (system)",
  confirmed: "Confirmed by you",
  reassigned: "Reassigned by you",
  rejected: "Rejected",
  unmatched: "Unmatched",
};

export function badgeLabel(source: string): string {
  return BADGES[source] ?? source;
}

export type Tone = "warning" | "success" | "secondary" | "danger" | "muted";

export function sourceTone(source: string): Tone {
  switch (source) {
    case "auto":
      return "warning";
    case "auto_approved":
      return "success";
    case "confirmed":
    case "reassigned":
    case "manual":
      return "secondary";
    case "rejected":
      return "danger";
    default:
      return "muted";
  }
}

export function confirmTooltip(face: ReviewFace, shown: boolean): string {
  if (face.match_source === "confirmed") return "Already confirmed by you — click to re-confirm";
  if (face.match_source === "auto_approved") return "Auto-approved by system — click to manually confirm";
  if (shown) return "Approve";
  return "Score too low to confirm — use Reassign to pick a subject manually";
}

// True when the metadata's names hold the matched name.
export function iptcAgrees(face: ReviewFace): boolean {
  if (!face.iptc_persons || !face.matched_subject_name) return false;
  return face.iptc_persons.split(",").some((n) => n.trim() === face.matched_subject_name);
}

export function folderAndFile(path: string): { folder: string; file: string } {
  const names = path.split("/");
  const file = names.pop() ?? "";
  return { folder: names.pop() ?? "", file };
}

export interface SummaryLines {
  matched: string;
  unmatched: string | null;
  pending: string | null;
  comparison: { auraface: string; aws: string; gain: string | null } | null;
}

// Null when there is nothing to summarise: no summary, or a job without photos.
export function summaryLines(s: JobMatchSummary | null): SummaryLines | null {
  if (!s || !(s.total_photos > 0)) return null;
  const total = s.total_photos;
  const pct = (n: number) => `${Math.round((n / total) * 100)}%`;
  let comparison: SummaryLines["comparison"] = null;
  if (s.aws_enabled) {
    const diff = s.aws_matched_photos - s.auraface_matched_photos;
    comparison = {
      auraface: `${s.auraface_matched_photos} / ${total} auraface (${pct(s.auraface_matched_photos)})`,
      aws: `${s.aws_matched_photos} / ${total} AWS Rekognition (${pct(s.aws_matched_photos)})`,
      gain: diff > 0 ? `AWS picked up +${diff} ${diff === 1 ? "photo" : "photos"} auraface missed.` : null,
    };
  }
  return {
    matched: `${s.matched_photos} / ${total} photos matched (${pct(s.matched_photos)})`,
    unmatched: s.scanned_unmatched_photos > 0 ? `${s.scanned_unmatched_photos} scanned, no match` : null,
    pending: s.pending_photos > 0 ? `${s.pending_photos} not yet scanned` : null,
    comparison,
  };
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Margins {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export const CARD_MARGINS: Margins = { left: 0.15, right: 0.15, top: 0.15, bottom: 0.15 };
// Wide below the face, so the torso shows.
export const TORSO_MARGINS: Margins = { left: 0.5, right: 0.5, top: 0.3, bottom: 3.5 };

export interface CropPlacement {
  // The region of the image that shows, in image pixels.
  region: Rect;
  scale: number;
  // Where the region's top-left corner lands inside the frame.
  offsetX: number;
  offsetY: number;
}

// The face box (fractions) widened by the margins, clipped to the image and
// scaled to fit the frame, centred in it.
export function cropPlacement(
  box: Rect,
  image: { width: number; height: number },
  margins: Margins,
  frame: { width: number; height: number },
): CropPlacement | null {
  if (!(image.width > 0 && image.height > 0)) return null;
  const bw = box.w * image.width;
  const bh = box.h * image.height;
  const x0 = Math.max(0, box.x * image.width - bw * margins.left);
  const y0 = Math.max(0, box.y * image.height - bh * margins.top);
  const x1 = Math.min(image.width, box.x * image.width + bw * (1 + margins.right));
  const y1 = Math.min(image.height, box.y * image.height + bh * (1 + margins.bottom));
  const w = x1 - x0;
  const h = y1 - y0;
  if (!(w > 0 && h > 0)) return null;
  const scale = Math.min(frame.width / w, frame.height / h);
  return {
    region: { x: x0, y: y0, w, h },
    scale,
    offsetX: (frame.width - w * scale) / 2,
    offsetY: (frame.height - h * scale) / 2,
  };
}

export interface PickableSubject {
  id: number;
  display_name: string;
  external_id: string;
  team_or_group?: string | null;
}

const holds = (value: string | null | undefined, needle: string) =>
  (value ?? "").toLowerCase().includes(needle);

export function filterByNameOrId<T extends PickableSubject>(subjects: readonly T[], text: string): T[] {
  const needle = text.trim().toLowerCase();
  if (needle === "") return [...subjects];
  return subjects.filter((s) => holds(s.display_name, needle) || holds(s.external_id, needle));
}

export function filterByNameIdOrTeam<T extends PickableSubject>(subjects: readonly T[], text: string): T[] {
  const needle = text.trim().toLowerCase();
  if (needle === "") return [...subjects];
  return subjects.filter(
    (s) => holds(s.display_name, needle) || holds(s.external_id, needle) || holds(s.team_or_group, needle),
  );
}

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

// The Process page's assign dialog.
export function tagPhotosButton(selected: number, subjects: number): { label: string; disabled: boolean } {
  return { label: `Tag ${selected} ${plural(selected, "photo", "photos")}…`, disabled: selected === 0 || subjects === 0 };
}

export function assignTitle(photos: number): string {
  return photos === 1 ? "Assign subject(s)" : `Bulk assign — ${photos} photos selected`;
}

export function assignedText(subjects: number, photos: number): string {
  return `Assigned ${subjects} ${plural(subjects, "subject", "subjects")} to ${photos} ${plural(photos, "photo", "photos")}`;
}

// Ticking keeps the order of ticks; unticking drops the id.
export function toggleTicked(ticked: readonly number[], id: number): number[] {
  return ticked.includes(id) ? ticked.filter((t) => t !== id) : [...ticked, id];
}

// The Process page's stamping run.
export interface ProcessingProgress {
  job_id: number;
  total: number;
  completed: number;
  current_path: string;
  current_status: string;
  error_message: string | null;
}

// A value too long for IPTC: whole in XMP, cut in IPTC.
export interface EmbedWarning {
  path: string;
  message: string;
}

export interface EmbedResult {
  total: number;
  embedded: number;
  errored: number;
  skipped: number;
  // Photos stamped before that no longer name anyone: their names were taken out.
  cleared?: number;
  // Photos written with at least one warning, and the warnings.
  warned?: number;
  warnings?: EmbedWarning[];
}

export function progressPercent(p: { completed: number; total: number }): number {
  if (!(p.total > 0)) return 0;
  return Math.min(100, Math.round((p.completed / p.total) * 100));
}

// A run with warnings is never reported as a clean success.
export function embedNotice(r: EmbedResult): { text: string; type: "success" | "error" | "info" } {
  const parts = [`Embedded metadata in ${r.embedded} of ${r.total} (${r.errored} errored).`];
  const cleared = r.cleared ?? 0;
  if (cleared > 0)
    parts.push(`Names taken out of ${cleared} ${plural(cleared, "photo", "photos")} that no longer name anyone.`);
  const warnings = r.warnings ?? [];
  if (warnings.length > 0) {
    // The same warning on many photos (a long team name) is said once.
    const byMessage = new Map<string, string[]>();
    for (const w of warnings) byMessage.set(w.message, [...(byMessage.get(w.message) ?? []), w.path]);
    const lines = [...byMessage].map(([message, paths]) =>
      paths.length === 1 ? `${folderAndFile(paths[0]).file}: ${message}` : `${message} (${paths.length} photos)`,
    );
    const warned = r.warned ?? new Set(warnings.map((w) => w.path)).size;
    parts.push(`${plural(lines.length, "Warning", "Warnings")} on ${warned} ${plural(warned, "photo", "photos")}: ${lines.join("; ")}.`);
  }
  return {
    text: parts.join(" "),
    type: r.errored > 0 ? "error" : warnings.length > 0 ? "info" : "success",
  };
}

// Enrolment from chosen files: one command answer per file, summed.
export interface EnrollFolderResult {
  subject_id: number;
  files_scanned: number;
  embeddings_added: number;
  no_face: number;
  errored: number;
  gated: number;
  duplicates: number;
  poor: number;
  poor_paths: string[];
  skipped_unsupported: number;
}

export interface EnrollTotals {
  added: number;
  noFace: number;
  errored: number;
  gated: number;
  duplicates: number;
  skipped: number;
  poorPaths: string[];
}

export const emptyTotals = (): EnrollTotals => ({
  added: 0,
  noFace: 0,
  errored: 0,
  gated: 0,
  duplicates: 0,
  skipped: 0,
  poorPaths: [],
});

// A failed call (null) counts as one errored file.
export function addEnrollAnswer(t: EnrollTotals, r: EnrollFolderResult | null): EnrollTotals {
  if (r === null) return { ...t, errored: t.errored + 1 };
  return {
    added: t.added + r.embeddings_added,
    noFace: t.noFace + r.no_face,
    errored: t.errored + r.errored,
    gated: t.gated + r.gated,
    duplicates: t.duplicates + r.duplicates,
    skipped: t.skipped + r.skipped_unsupported,
    poorPaths: [...t.poorPaths, ...(r.poor_paths ?? [])],
  };
}

export interface EnrollOutcome {
  added: number;
  poorAdded: number;
  poorDeclined: number;
  duplicates: number;
  noFace: number;
  gated: number;
  skipped: number;
  errored: number;
}

const refs = (n: number) => plural(n, "reference", "references");

export function enrollSummary(o: EnrollOutcome): { text: string; type: "success" | "error" | "info" } {
  const phrases: string[] = [];
  if (o.added > 0) phrases.push(`Added ${o.added} good ${refs(o.added)}`);
  if (o.poorAdded > 0) phrases.push(`added ${o.poorAdded} poor ${refs(o.poorAdded)}`);
  if (o.poorDeclined > 0) phrases.push(`${o.poorDeclined} poor ${refs(o.poorDeclined)} not added`);
  if (o.duplicates > 0) phrases.push(`${o.duplicates} already covered by a reference`);
  if (o.noFace > 0) phrases.push(`${o.noFace} no face found`);
  if (o.gated > 0) phrases.push(`${o.gated} over the reference limit`);
  if (o.skipped > 0) phrases.push(`${o.skipped} can't be decoded`);
  if (o.errored > 0) phrases.push(`${o.errored} errored`);
  const joined = phrases.join(" · ");
  const text = joined === "" ? "Nothing was added." : joined[0].toUpperCase() + joined.slice(1);
  let type: "success" | "error" | "info" = "info";
  if (o.errored > 0 || o.skipped > 0) type = "error";
  else if (o.added + o.poorAdded > 0) type = "success";
  else if (o.noFace > 0 || o.gated > 0) type = "error";
  return { text, type };
}

export interface PoorTexts {
  title: string;
  look: string;
  risk: string;
  note: string;
}

export function poorReferenceTexts(displayName: string, paths: number, goodAdded: number): PoorTexts {
  const name = displayName.trim() === "" ? "this person" : displayName.trim();
  const one = paths === 1;
  const good =
    goodAdded > 0
      ? goodAdded === 1
        ? `${goodAdded} good reference was added. `
        : `${goodAdded} good references were added. `
      : "";
  return {
    title: one ? "Poor reference" : `${paths} poor references`,
    look: one
      ? `This face doesn't look much like ${name}’s other references. It may be someone else, or a view Tagwise can’t read well, like a turned head, shade, or blur.`
      : `These faces don't look much like ${name}’s other references. They may be someone else, or a view Tagwise can’t read well, like a turned head, shade, or blur.`,
    risk:
      `A poor reference can put ${name}’s name on photos of other people. If Tagwise auto-approves matches for you, some of those names could be written without a review. ` +
      (one ? `Add it only if you’re sure it's ${name}.` : `Add them only if you’re sure they're ${name}.`),
    note: `${good}You can remove any reference later in Faces & references.`,
  };
}

// Reference listing of one subject.
export interface SubjectReference {
  id: number;
  subject_id: number;
  source_image_path: string | null;
  quality_score: number | null;
  created_at: string;
  detection_id: number | null;
  photo_path: string | null;
  bbox_x: number | null;
  bbox_y: number | null;
  bbox_w: number | null;
  bbox_h: number | null;
  thumb_path: string | null;
}

// An alternate whose photo and box are known can be cropped in the page.
export function alternateBox(r: SubjectReference): Rect | null {
  if (r.detection_id === null || !r.photo_path) return null;
  if (r.bbox_x === null || r.bbox_y === null || r.bbox_w === null || r.bbox_h === null) return null;
  return { x: r.bbox_x, y: r.bbox_y, w: r.bbox_w, h: r.bbox_h };
}

export function referenceCaption(r: SubjectReference): string {
  if (r.detection_id !== null) return `detection #${r.detection_id}`;
  if (r.source_image_path) return r.source_image_path.split("/").pop() || "—";
  return "—";
}
