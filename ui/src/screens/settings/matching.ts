// The matching tab's rules: how stored settings read as the tab's choices,
// what each choice writes, and which rows the read-only list may show.

export interface SettingRow {
  key: string;
  value: string | null;
}

export type Scope = "job" | "global";
export type Confidence = "low" | "medium" | "high";
export type ReviewDepth = "all" | "fewer" | "strongest";
export type BlurLevel = "off" | "low" | "medium" | "high";
export type FaceSize = "more" | "balanced" | "fewer";

export interface MatchingState {
  scope: Scope;
  autoApprove: boolean;
  confidence: Confidence;
  depth: ReviewDepth;
  learning: boolean;
  blur: BlurLevel;
  size: FaceSize;
}

interface Choice<T extends string> {
  id: T;
  label: string;
  hint: string;
  value: string;
}

export const CONFIDENCE: Choice<Confidence>[] = [
  { id: "low", label: "Standard", hint: "most auto-approves", value: "0.35" },
  { id: "medium", label: "Cautious", hint: "fewer auto-approves, more review", value: "0.45" },
  { id: "high", label: "Strict", hint: "fewest auto-approves, most review", value: "0.50" },
];

export const REVIEW_DEPTH: Choice<ReviewDepth>[] = [
  { id: "all", label: "All matches", hint: "default, deepest queue", value: "0.25" },
  { id: "fewer", label: "Fewer weak", hint: "hides the weakest matches", value: "0.29" },
  { id: "strongest", label: "Strongest only", hint: "shortest queue", value: "0.31" },
];

export const BLUR: Choice<BlurLevel>[] = [
  { id: "off", label: "Off", hint: "keep everything", value: "0" },
  { id: "low", label: "Low", hint: "drop heavy blur", value: "10" },
  { id: "medium", label: "Medium", hint: "drop obvious blur", value: "25" },
  { id: "high", label: "High", hint: "only sharp faces", value: "50" },
];

export const FACE_SIZE: Choice<FaceSize>[] = [
  { id: "more", label: "More faces", hint: "include smaller", value: "0.5" },
  { id: "balanced", label: "Balanced", hint: "recommended", value: "0.6" },
  { id: "fewer", label: "Fewer faces", hint: "prominent only", value: "0.7" },
];

export const REVIEW_THRESHOLD = "0.25";
export const AUTO_APPROVE_OFF = "1.01";

const valueOf = <T extends string>(table: Choice<T>[], id: T): string =>
  table.find((c) => c.id === id)!.value;

// A number as the core's settings readers take it: a whole text that parses.
function numberOf(text: string | null | undefined): number {
  if (text === null || text === undefined || text.trim() === "") return NaN;
  return Number(text.trim());
}

export function readMatching(rows: readonly SettingRow[]): MatchingState {
  const get = (key: string) => rows.find((r) => r.key === key)?.value ?? null;

  const autoText = get("auto_approve_enabled");
  let autoApprove: boolean;
  if (autoText === "false" || autoText === "0") autoApprove = false;
  else if (autoText === "true" || autoText === "1") autoApprove = true;
  else {
    const t = numberOf(get("auto_stamp_threshold"));
    autoApprove = !(Number.isFinite(t) && t > 1);
  }

  const level = get("auraface_confidence_level");
  const floor = get("review_floor_level");
  const learningText = get("references_v2_enabled");

  const focusText = get("focus_score_threshold");
  const focus = focusText === null ? 25 : numberOf(focusText);
  let blur: BlurLevel;
  if (Number.isNaN(focus) || focus < 5) blur = "off";
  else if (focus < 18) blur = "low";
  else if (focus < 38) blur = "medium";
  else blur = "high";

  const pctText = get("min_bbox_pct_of_largest");
  const pct = pctText === null ? 0.6 : numberOf(pctText);
  let size: FaceSize;
  if (Number.isNaN(pct)) size = "balanced";
  else if (pct <= 0.55) size = "more";
  else if (pct >= 0.66) size = "fewer";
  else size = "balanced";

  return {
    scope: get("match_scope") === "global" ? "global" : "job",
    autoApprove,
    confidence: level === "medium" || level === "high" ? level : "low",
    depth: floor === "fewer" || floor === "strongest" ? floor : "all",
    learning: !(learningText === "false" || learningText === "0" || learningText === "off"),
    blur,
    size,
  };
}

export type Write = [key: string, value: string];

export function autoApproveWrites(on: boolean, confidence: Confidence): Write[] {
  return [
    ["auto_approve_enabled", on ? "true" : "false"],
    ["auto_stamp_threshold", on ? valueOf(CONFIDENCE, confidence) : AUTO_APPROVE_OFF],
  ];
}

export function confidenceWrites(state: MatchingState, confidence: Confidence): Write[] {
  return [
    ["auraface_subject_type", "sports"],
    ["auraface_confidence_level", confidence],
    ["candidate_noise_floor", valueOf(REVIEW_DEPTH, state.depth)],
    ["match_threshold", REVIEW_THRESHOLD],
    [
      "auto_stamp_threshold",
      state.autoApprove ? valueOf(CONFIDENCE, confidence) : AUTO_APPROVE_OFF,
    ],
  ];
}

export function depthWrites(depth: ReviewDepth): Write[] {
  return [
    ["review_floor_level", depth],
    ["candidate_noise_floor", valueOf(REVIEW_DEPTH, depth)],
  ];
}

export const blurWrite = (blur: BlurLevel): Write => [
  "focus_score_threshold",
  valueOf(BLUR, blur),
];
export const sizeWrite = (size: FaceSize): Write => [
  "min_bbox_pct_of_largest",
  valueOf(FACE_SIZE, size),
];

const OWN_KEYS = new Set([
  "default_stamp_templates",
  "vps_base_url",
  "vps_api_key",
  "match_threshold",
  "auto_stamp_threshold",
  "candidate_noise_floor",
  "focus_score_threshold",
  "min_bbox_pct_of_largest",
  "face_detector",
  "face_detector_applied",
  "detection_quality_threshold",
  "inference_mode",
  "match_scope",
  "preview_auto_advance_on_rate",
  "disable_jersey_ocr_boost_for_jobs",
  "disable_team_color_boost_for_jobs",
  "disable_color_region_model_for_jobs",
  "shortcode_delimiter",
  "rename_persons_name_sep",
  "rename_persons_person_sep",
  "rename_persons_max",
  "ingest_apply_xmp_default",
  "auraface_subject_type",
  "auraface_confidence_level",
  "review_floor_level",
  "auto_approve_enabled",
  "references_v2_enabled",
]);

// Credentials never reach the screen, whatever their key is called.
const CREDENTIAL = /token|passw(or)?d|secret|api[_-]?key|apikey/i;

export function shownInOtherSettings(key: string): boolean {
  if (key.startsWith("cloud_unfinished_send:")) return false;
  if (OWN_KEYS.has(key)) return false;
  return !CREDENTIAL.test(key);
}

export function otherSettings(rows: readonly SettingRow[]): SettingRow[] {
  return rows.filter((r) => shownInOtherSettings(r.key));
}

// "Settings saved" once, 400 ms after the last of several quick saves.
export function createSavedNotice(show: () => void, delayMs = 400) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  return {
    saved(): void {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        show();
      }, delayMs);
    },
    cancel(): void {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}
