// How the IPTC editor turns its form into the field lists it writes: tokens
// filled per photo, list fields merged item by item, slot fields combined.
import { FIELD_CATALOGUE, type MetadataField } from "./fieldCatalogue";

export interface ApplyFieldInput {
  tag: string;
  value: string;
  list: boolean;
}

export type ApplyMode = "append" | "replace";

export interface EditorValues {
  values: Record<string, string>;
  apply: Record<string, boolean>;
  mode: Record<string, ApplyMode>;
}

export type TokenContext = Record<string, string>;

const TOKEN = /\{([a-z0-9_:|]+)\}/g;

export const DATE_CAMERA_TOKENS = [
  "filename",
  "filename_no_ext",
  "capture_date",
  "capture_date_iso",
  "dow",
  "dow3",
  "month_name",
  "month3",
  "month",
  "day",
  "day2",
  "yr4",
  "yr2",
  "imap",
  "today_iso",
  "modified_date_iso",
  "camera_serial",
];
export const SHOTMARK_TOKENS = ["exif_b", "exif_c", "exif_d", "exif_e", "exif_f"];
// This photo's own IPTC: token name → the field it is read from.
export const IPTC_TOKEN_FIELDS: Record<string, string> = {
  iptc_persons: "persons",
  iptc_personality: "personality",
  iptc_keywords: "keywords",
  iptc_subject_codes: "subject_codes",
  iptc_title: "title_object_name",
  iptc_headline: "headline",
  iptc_description: "description",
  iptc_event: "event",
  iptc_city: "city",
  iptc_state: "state",
  iptc_country: "country",
  iptc_sublocation: "sublocation",
  iptc_credit: "credit",
  iptc_source: "source",
  iptc_creator: "creator",
  iptc_copyright: "copyright",
  iptc_instructions: "instructions",
  iptc_job_id: "job_id",
  iptc_category: "iptc_category",
};

export const PHOTO_TOKENS = new Set([
  ...DATE_CAMERA_TOKENS,
  ...SHOTMARK_TOKENS,
  ...Object.keys(IPTC_TOKEN_FIELDS),
]);

const LIST_LIKE = new Set(["persons", "personality", "title_object_name", "keywords"]);

export const isListLike = (id: string) => LIST_LIKE.has(id);

export function tokenNames(value: string): string[] {
  // Most values hold no token at all: the ingest pass asks this of every field of every photo.
  if (!value.includes("{")) return [];
  return [...value.matchAll(TOKEN)].map((m) => m[1]);
}

export const hasToken = (value: string) => tokenNames(value).length > 0;
export const hasPhotoToken = (value: string) => tokenNames(value).some((n) => PHOTO_TOKENS.has(n));
// Tag tokens are everything the tagging and stamping work fills: on this screen they stay empty.
export const hasTagToken = (value: string) => tokenNames(value).some((n) => !PHOTO_TOKENS.has(n));

export function fieldHasMode(id: string, value: string): boolean {
  return isListLike(id) || hasTagToken(value ?? "");
}

export function modeOf(id: string, state: EditorValues): ApplyMode | null {
  if (!fieldHasMode(id, state.values[id] ?? "")) return null;
  return state.mode[id] === "replace" ? "replace" : "append";
}

function render(value: string, ctx: TokenContext | null): string {
  return value.replace(TOKEN, (_whole, name: string) => {
    if (!PHOTO_TOKENS.has(name)) return "";
    const v = ctx?.[name];
    return v && v.trim() !== "" ? v : "";
  });
}

// Items split at ",", trimmed, with blanks and case-duplicates of earlier ones dropped.
export function mergeListItems(items: string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const raw of items) {
    const item = raw.trim();
    if (item === "") continue;
    const key = item.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(item);
  }
  return out;
}

export const splitList = (value: string) => mergeListItems(value.split(","));

function tidyText(text: string): string {
  return text
    .replace(/\s{2,}/g, " ")
    .replace(/\s+([,.;:!?])/g, "$1")
    .trim();
}

export function resolveValue(id: string, value: string, ctx: TokenContext | null): string {
  if (isListLike(id)) {
    const items: string[] = [];
    for (const raw of value.split(",")) {
      const item = raw.trim();
      if (!hasToken(item)) {
        items.push(item);
        continue;
      }
      const rendered = render(item, ctx).trim();
      if (rendered === "" || hasToken(rendered)) continue;
      items.push(rendered);
    }
    return mergeListItems(items).join(", ");
  }
  if (!hasToken(value)) return value;
  return tidyText(render(value, ctx));
}

const isBlank = (v: string | undefined) => v === undefined || v.trim() === "";

// One entry per tag, in catalogue order. With current values the append
// mode keeps what the photo holds.
export function buildFieldList(
  state: EditorValues,
  ctx: TokenContext | null = null,
  current: Record<string, string> | null = null,
  catalogue: MetadataField[] = FIELD_CATALOGUE,
): ApplyFieldInput[] {
  const entries = new Map<string, ApplyFieldInput>();
  const slots = new Map<string, string[]>();
  for (const f of catalogue) {
    if (!state.apply[f.id]) continue;
    let value = resolveValue(f.id, state.values[f.id] ?? "", ctx);
    if ((f.camera || f.id === "pm_tag") && isBlank(value)) continue;
    if (current && modeOf(f.id, state) === "append") {
      const now = current[f.id] ?? "";
      if (isListLike(f.id)) value = mergeListItems([...now.split(","), ...value.split(",")]).join(", ");
      else if (isBlank(value)) value = now;
    }
    if (f.slot) {
      const positions = slots.get(f.tag) ?? [];
      positions[f.slot - 1] = value;
      slots.set(f.tag, positions);
      const joined = positions.filter((p) => p !== undefined && p.trim() !== "").join(", ");
      entries.set(f.tag, { tag: f.tag, value: joined, list: true });
      continue;
    }
    entries.set(f.tag, { tag: f.tag, value, list: f.list });
  }
  return [...entries.values()];
}

export function needsPerPhotoPass(state: EditorValues): boolean {
  return FIELD_CATALOGUE.some(
    (f) => state.apply[f.id] && (hasPhotoToken(state.values[f.id] ?? "") || modeOf(f.id, state) === "append"),
  );
}

// Checked fields whose text holds a tag token: they become the folders' XMP template.
export function folderTemplateFields(state: EditorValues): Record<string, string> {
  const out: Record<string, string> = {};
  for (const f of FIELD_CATALOGUE) {
    const v = state.values[f.id] ?? "";
    if (state.apply[f.id] && hasTagToken(v)) out[f.id] = v;
  }
  return out;
}

// Tags of checked fields holding a photo token: never blanked by an empty render.
export function copyTargetTags(state: EditorValues): Set<string> {
  const out = new Set<string>();
  for (const f of FIELD_CATALOGUE) if (state.apply[f.id] && hasPhotoToken(state.values[f.id] ?? "")) out.add(f.tag);
  return out;
}

// Tags whose printed form differs from what is written ("5 (normal urgency)",
// "None"): read raw, so that append never writes a print text back. ExifTool
// answers a "#" tag under its plain name.
const READ_RAW = new Set([
  "XMP-photoshop:Urgency",
  "IPTC:Urgency",
  "XMP-plus:ModelReleaseStatus",
  "XMP-plus:PropertyReleaseStatus",
  "XMP-plus:MinorModelAgeDisclosure",
]);

// An enum's current text in the spelling of its option ("true" → "True").
function asOption(f: MetadataField, text: string): string {
  const hit = f.options?.find((o) => o.value !== "" && o.value.toLowerCase() === text.trim().toLowerCase());
  return hit ? hit.value : text;
}

// Each field's current text: its tag, else its fallback tag.
export function currentValues(tags: Record<string, string | null | undefined>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const f of FIELD_CATALOGUE) {
    const main = tags[f.tag];
    const fallback = f.fallbackTag ? tags[f.fallbackTag] : undefined;
    const text = !isBlank(main ?? undefined) ? String(main) : !isBlank(fallback ?? undefined) ? String(fallback) : "";
    out[f.id] = f.kind === "enum" ? asOption(f, text) : text;
  }
  return out;
}

export function readTagsFor(): string[] {
  const tags: string[] = [];
  const add = (tag: string) => {
    const asked = READ_RAW.has(tag) ? `${tag}#` : tag;
    if (!tags.includes(asked)) tags.push(asked);
  };
  for (const f of FIELD_CATALOGUE) {
    add(f.tag);
    if (f.fallbackTag) add(f.fallbackTag);
  }
  return tags;
}

const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];
const DAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const pad2 = (n: number) => String(n).padStart(2, "0");

export function isoDate(d: Date): string {
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

export function fileNameOf(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

export function dateCameraTokens(
  path: string,
  current: Record<string, string>,
  now: Date = new Date(),
  modifiedIso = "",
): TokenContext {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf(".");
  const ctx: TokenContext = {
    filename: name,
    filename_no_ext: dot > 0 ? name.slice(0, dot) : name,
    camera_serial: (current.serial_number ?? "").trim(),
    today_iso: isoDate(now),
    modified_date_iso: modifiedIso,
  };
  const m = /^(\d{4}):(\d{2}):(\d{2})/.exec(current.datetime_original ?? "");
  if (m) {
    const [yr, mo, dy] = [Number(m[1]), Number(m[2]), Number(m[3])];
    const month = MONTHS[mo - 1] ?? "";
    const weekday = mo >= 1 && mo <= 12 ? DAYS[new Date(Date.UTC(yr, mo - 1, dy)).getUTCDay()] : "";
    Object.assign(ctx, {
      capture_date: `${m[2]}/${m[3]}/${m[1]}`,
      capture_date_iso: `${m[1]}-${m[2]}-${m[3]}`,
      yr4: m[1],
      yr2: m[1].slice(2),
      month: m[2],
      day2: m[3],
      day: String(dy),
      month_name: month,
      imap: month,
      month3: month.slice(0, 3),
      dow: weekday,
      dow3: weekday.slice(0, 3),
    });
  }
  return ctx;
}

export function photoContext(
  path: string,
  current: Record<string, string>,
  shotmark: Record<string, string>,
  now: Date = new Date(),
  modifiedIso = "",
): TokenContext {
  const ctx: TokenContext = {};
  for (const [token, id] of Object.entries(IPTC_TOKEN_FIELDS)) ctx[token] = current[id] ?? "";
  Object.assign(ctx, dateCameraTokens(path, current, now, modifiedIso));
  Object.assign(ctx, shotmark);
  return ctx;
}
