// Sorting and filtering the cards of the grid.
import type { Card } from "./pairs";
import { pairTypeKey } from "./pairs";

export type SortKey =
  "date" | "mtime" | "name" | "size" | "type" | "rating" | "color";
export type SortDir = "asc" | "desc";

export const LABEL_CODES: Record<string, number> = {
  green: 1,
  red: 2,
  orange: 3,
  yellow: 4,
  purple: 5,
  cyan: 6,
  blue: 7,
  trash: 8,
};

export interface Rating {
  rating: number;
  label: string | null;
}

export type BlurStatus = "flagged" | "soft" | "hidden" | "clean" | string;

const collator = new Intl.Collator(undefined, {
  numeric: true,
  sensitivity: "base",
});

// Capture time in milliseconds; without EXIF the modification time read as
// local wall-clock time, as a camera clock would have written it.
export function dateKey(card: Card): number {
  const f = card.file;
  if (f.capture_at !== null && f.capture_at !== undefined)
    return f.capture_at * 1000 + (f.capture_subsec_ms ?? 0);
  const offsetMinutes = new Date(f.modified_at * 1000).getTimezoneOffset();
  return (f.modified_at - offsetMinutes * 60) * 1000;
}

export function sortCards(
  cards: readonly Card[],
  key: SortKey,
  dir: SortDir,
  ratings: ReadonlyMap<string, Rating>,
): Card[] {
  const sign = dir === "desc" ? -1 : 1;
  const byName = (a: Card, b: Card) =>
    collator.compare(a.file.file_name, b.file.file_name);
  const numeric = (value: (c: Card) => number) => {
    const values = new Map(cards.map((c) => [c, value(c)]));
    return (a: Card, b: Card) =>
      sign * (values.get(a)! - values.get(b)!) || byName(a, b);
  };
  let compare: (a: Card, b: Card) => number;
  switch (key) {
    case "date":
      compare = numeric(dateKey);
      break;
    case "mtime":
      compare = numeric((c) => c.file.modified_at);
      break;
    case "size":
      compare = (a, b) => sign * (a.file.file_size - b.file.file_size);
      break;
    case "rating":
      compare = numeric((c) => ratings.get(c.file.file_path)?.rating ?? 0);
      break;
    case "color":
      compare = numeric(
        (c) => LABEL_CODES[ratings.get(c.file.file_path)?.label ?? ""] ?? 99,
      );
      break;
    case "type": {
      const keys = new Map(cards.map((c) => [c, pairTypeKey(c)]));
      compare = (a, b) => {
        const ka = keys.get(a)!;
        const kb = keys.get(b)!;
        return sign * (ka < kb ? -1 : ka > kb ? 1 : 0) || byName(a, b);
      };
      break;
    }
    case "name":
    default:
      compare = (a, b) => sign * byName(a, b);
  }
  return [...cards].sort(compare);
}

export interface Filters {
  viewMode: "all" | "selected";
  kindFilter: "all" | "direct" | "raw";
  protectedFilter: "all" | "protected" | "unprotected";
  ratingFilters: ReadonlySet<number>;
  colorFilters: ReadonlySet<string>;
  blurFilter: "off" | "flagged" | "hidden" | "clean";
}

export const NO_FILTERS: Filters = {
  viewMode: "all",
  kindFilter: "all",
  protectedFilter: "all",
  ratingFilters: new Set(),
  colorFilters: new Set(),
  blurFilter: "off",
};

export interface FilterData {
  selected: ReadonlySet<string>;
  ratings: ReadonlyMap<string, Rating>;
  blurOf: (path: string) => BlurStatus | null | undefined;
  findMatches?: ReadonlySet<string> | null;
  // The sent view's verdict on a card.
  keepsCard?: (card: Card) => boolean;
}

export function filterCards(
  cards: readonly Card[],
  f: Filters,
  d: FilterData,
): Card[] {
  return cards.filter((c) => {
    const path = c.file.file_path;
    if (f.viewMode === "selected" && !d.selected.has(path)) return false;
    if (
      d.findMatches &&
      !c.group.files.some((m) => d.findMatches!.has(m.file_path))
    )
      return false;
    if (f.kindFilter === "direct" && !c.group.hasDirect) return false;
    if (f.kindFilter === "raw" && !c.group.hasRaw) return false;
    if (f.protectedFilter === "protected" && !c.group.hasProtected)
      return false;
    if (f.protectedFilter === "unprotected" && c.group.hasProtected)
      return false;
    const r = d.ratings.get(path);
    if (f.ratingFilters.size > 0 && !f.ratingFilters.has(r?.rating ?? 0))
      return false;
    if (f.colorFilters.size > 0 && !f.colorFilters.has(r?.label ?? "none"))
      return false;
    const blur = d.blurOf(path);
    const soft = blur === "flagged" || blur === "soft";
    if (f.blurFilter === "flagged" && !soft) return false;
    if (f.blurFilter === "clean" && (soft || blur === "hidden")) return false;
    if (f.blurFilter === "hidden" && blur !== "hidden") return false;
    if (f.blurFilter === "off" && blur === "hidden") return false;
    if (d.keepsCard && !d.keepsCard(c)) return false;
    return true;
  });
}

export type GridState = "grid" | "blank" | "filtered" | "loading" | "empty";

export function gridState(
  shown: number,
  total: number,
  loading: boolean,
): GridState {
  if (shown > 0) return "grid";
  if (total > 0) return loading ? "blank" : "filtered";
  return loading ? "loading" : "empty";
}
