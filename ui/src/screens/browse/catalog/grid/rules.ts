// The catalog grid's rules without the page: the query filter, dates, counts,
// selection and the texts built from command answers.
import { formatCount, pluralS } from "../../../catalog/format";
import type { CatalogScope } from "../types";

export const PAGE_SIZE = 200;
export const TYPING_PAUSE_MS = 200;
export const VOLUME_POLL_MS = 3_000;
export const NEXT_PAGE_MARGIN_PX = 600;
export const SORT_KEY = "vyn-local.catalog.sort";

export type CatalogSort = "capture-desc" | "capture-asc" | "filename-asc" | "filename-desc";

export const SORTS: { value: CatalogSort; label: string }[] = [
  { value: "capture-desc", label: "Newest first" },
  { value: "capture-asc", label: "Oldest first" },
  { value: "filename-asc", label: "Filename A–Z" },
  { value: "filename-desc", label: "Filename Z–A" },
];

export function readSort(stored: string | null): CatalogSort {
  return SORTS.some((s) => s.value === stored) ? (stored as CatalogSort) : "capture-desc";
}

export type DateChoice = "any" | "today" | "last7" | "last30" | "thisYear" | "lastYear" | "custom";

export const DATE_CHOICES: { value: DateChoice; label: string }[] = [
  { value: "any", label: "Any time" },
  { value: "today", label: "Today" },
  { value: "last7", label: "Last 7 days" },
  { value: "last30", label: "Last 30 days" },
  { value: "thisYear", label: "This year" },
  { value: "lastYear", label: "Last year" },
  { value: "custom", label: "Custom range…" },
];

export interface AdvancedFields {
  person: string;
  keyword: string;
  caption: string;
  place: string;
  filename: string;
  title: string;
  creator: string;
  event: string;
}

export const ADVANCED_KEYS: (keyof AdvancedFields)[] = [
  "person",
  "keyword",
  "caption",
  "place",
  "filename",
  "title",
  "creator",
  "event",
];

export const EMPTY_FIELDS: AdvancedFields = {
  person: "",
  keyword: "",
  caption: "",
  place: "",
  filename: "",
  title: "",
  creator: "",
  event: "",
};

export interface SearchState {
  text: string;
  fields: AdvancedFields;
  date: DateChoice;
  /** "YYYY-MM-DD" from a date field, or "". */
  from: string;
  to: string;
  sort: CatalogSort;
}

export interface DateBounds {
  date_from: number | null;
  date_to: number | null;
}

// Capture times are the camera's clock stored as if it were UTC, so a bound is
// the local calendar date written as UTC wall-clock time, not local midnight.
const utcSeconds = (y: number, m: number, d: number, hh = 0, mm = 0, ss = 0) =>
  Math.floor(utcTime(y, m, d, hh, mm, ss) / 1000);

// Date.UTC reads the years 0 to 99 as 1900 to 1999; a date field passes through them while typing.
function utcTime(y: number, m: number, d: number, hh = 0, mm = 0, ss = 0): number {
  const t = new Date(0);
  t.setUTCFullYear(y, m, d);
  t.setUTCHours(hh, mm, ss, 0);
  return t.getTime();
}

function parseDay(text: string): [number, number, number] | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text.trim());
  return m ? [Number(m[1]), Number(m[2]) - 1, Number(m[3])] : null;
}

export function dateBounds(choice: DateChoice, from: string, to: string, now: Date): DateBounds {
  const y = now.getFullYear();
  const m = now.getMonth();
  const d = now.getDate();
  switch (choice) {
    case "today":
      return { date_from: utcSeconds(y, m, d), date_to: null };
    case "last7":
      return { date_from: utcSeconds(y, m, d - 7), date_to: null };
    case "last30":
      return { date_from: utcSeconds(y, m, d - 30), date_to: null };
    case "thisYear":
      return { date_from: utcSeconds(y, 0, 1), date_to: null };
    case "lastYear":
      return { date_from: utcSeconds(y - 1, 0, 1), date_to: utcSeconds(y - 1, 11, 31, 23, 59, 59) };
    case "custom": {
      const a = parseDay(from);
      const b = parseDay(to);
      return {
        date_from: a ? utcSeconds(a[0], a[1], a[2]) : null,
        date_to: b ? utcSeconds(b[0], b[1], b[2], 23, 59, 59) : null,
      };
    }
    default:
      return { date_from: null, date_to: null };
  }
}

const dayFormat = new Intl.DateTimeFormat(undefined, {
  month: "short",
  day: "numeric",
  year: "numeric",
  timeZone: "UTC",
});

function dayText(text: string): string | null {
  const p = parseDay(text);
  return p ? dayFormat.format(new Date(utcTime(p[0], p[1], p[2]))) : null;
}

export function dateButtonText(choice: DateChoice, from: string, to: string): string {
  if (choice !== "custom") return DATE_CHOICES.find((c) => c.value === choice)?.label ?? "Any time";
  const a = dayText(from);
  const b = dayText(to);
  if (a && b) return `${a} – ${b}`;
  if (a) return `After ${a}`;
  if (b) return `Before ${b}`;
  return "Custom range";
}

export function dateActive(choice: DateChoice, from: string, to: string): boolean {
  if (choice === "any") return false;
  if (choice === "custom") return parseDay(from) !== null || parseDay(to) !== null;
  return true;
}

export function advancedCount(s: Pick<SearchState, "fields" | "date" | "from" | "to">): number {
  const filled = ADVANCED_KEYS.filter((k) => s.fields[k].trim() !== "").length;
  return filled + (dateActive(s.date, s.from, s.to) ? 1 : 0);
}

/** The `filter` of `catalog_list` for `limit` rows from `offset`. */
export function buildFilter(
  scope: CatalogScope,
  s: SearchState,
  now: Date,
  limit: number,
  offset: number,
): Record<string, unknown> {
  const text = s.text.trim();
  const filter: Record<string, unknown> = {
    text: text === "" ? null : text,
    volume_id: scope.volumeId,
    folder_volume_id: scope.folderVolumeId,
    folder: scope.folder,
  };
  for (const k of ADVANCED_KEYS) {
    const v = s.fields[k].trim();
    filter[k] = v === "" ? null : v;
  }
  Object.assign(filter, dateBounds(s.date, s.from, s.to, now));
  filter.sort = s.sort;
  filter.limit = limit;
  filter.offset = offset;
  return filter;
}

/** "{id}:{1 or 0}" per drive, joined with ",". */
export function volumeSignature(volumes: { id: number; is_online: boolean }[]): string {
  return volumes.map((v) => `${v.id}:${v.is_online ? 1 : 0}`).join(",");
}

/** The capture seconds as a UTC date, "—" when unknown: capture times are the camera's clock stored as UTC. */
const captureFormat = new Intl.DateTimeFormat(undefined, {
  month: "short",
  day: "numeric",
  year: "numeric",
  timeZone: "UTC",
});
export function captureDate(seconds: number | null): string {
  return seconds === null || !Number.isFinite(seconds) ? "—" : captureFormat.format(new Date(seconds * 1000));
}

/** A JSON list of texts as stored in a catalog column; anything else is none. */
export function textList(json: string | null | undefined): string[] {
  if (!json) return [];
  try {
    const v: unknown = JSON.parse(json);
    return Array.isArray(v) ? v.filter((e): e is string => typeof e === "string") : [];
  } catch {
    return [];
  }
}

export interface Selection {
  ids: ReadonlySet<number>;
  anchor: number | null;
}

export const NO_SELECTION: Selection = { ids: new Set(), anchor: null };

export type ClickMode = "plain" | "toggle" | "range";

export function clickSelection(sel: Selection, id: number, mode: ClickMode, order: readonly number[]): Selection {
  if (mode === "toggle") {
    const ids = new Set(sel.ids);
    if (ids.has(id)) ids.delete(id);
    else ids.add(id);
    return { ids, anchor: id };
  }
  if (mode === "range" && sel.anchor !== null) {
    const a = order.indexOf(sel.anchor);
    const b = order.indexOf(id);
    if (a >= 0 && b >= 0) {
      const ids = new Set(sel.ids);
      for (let i = Math.min(a, b); i <= Math.max(a, b); i++) ids.add(order[i]);
      return { ids, anchor: sel.anchor };
    }
  }
  if (sel.ids.size === 1 && sel.ids.has(id)) return { ids: new Set(), anchor: id };
  return { ids: new Set([id]), anchor: id };
}

/** The cards a right click acts on: the selection when the card is in it. */
export function menuTargets(sel: Selection, id: number, order: readonly number[]): number[] {
  return sel.ids.has(id) ? order.filter((i) => sel.ids.has(i)) : [id];
}

export type MenuAction = "preview" | "export" | "copy" | "reveal" | "remove";

export function menuEntries(n: number): { heading: string; items: { action: MenuAction; label: string }[] } {
  const many = n > 1;
  const items: { action: MenuAction; label: string }[] = [];
  if (!many) items.push({ action: "preview", label: "Open Preview" });
  items.push({ action: "export", label: many ? `Export (${formatCount(n)})…` : "Export…" });
  if (!many) {
    items.push({ action: "copy", label: "Copy Full-Res…" });
    items.push({ action: "reveal", label: "Reveal in File Manager" });
  }
  items.push({ action: "remove", label: many ? `Remove from Catalog (${formatCount(n)})…` : "Remove from Catalog…" });
  return { heading: many ? `${formatCount(n)} catalog items` : "Catalog item", items };
}

export interface ExportResult {
  files_exported: number;
  assets_skipped: number;
  errors: string[];
}

export function exportToast(r: ExportResult, kind: "preview" | "original"): [string, "success" | "error"] {
  const parts = [`Exported ${formatCount(r.files_exported)} file${pluralS(r.files_exported)}`];
  if (r.assets_skipped > 0)
    parts.push(
      `${formatCount(r.assets_skipped)} skipped (${kind === "original" ? "drive offline" : "no preview"})`,
    );
  if (r.errors.length > 0) parts.push(`${formatCount(r.errors.length)} failed — first: ${r.errors[0]}`);
  return [parts.join(" · "), r.errors.length > 0 ? "error" : "success"];
}

export function removedToast(assetsRemoved: number): string {
  return `Removed ${formatCount(assetsRemoved)} photo${pluralS(assetsRemoved)} from the catalog — originals untouched.`;
}

/** The drive the export prefers its originals from: the folder's drive, else the scope's drive. */
export function preferredSource(scope: CatalogScope): { preferVolumeId: number | null; preferFolder: string | null } {
  return {
    preferVolumeId: scope.folderVolumeId ?? scope.volumeId ?? null,
    preferFolder: scope.folder ?? null,
  };
}

/** The saved search the star stands for: the same text, compared without case. */
export function savedSearchFor<T extends { name: string; text: string }>(list: readonly T[], text: string): T | null {
  const t = text.trim().toLowerCase();
  if (t === "") return null;
  return list.find((e) => e.text.toLowerCase() === t) ?? null;
}
