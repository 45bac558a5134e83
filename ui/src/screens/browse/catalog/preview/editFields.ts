// The catalog's editable fields and the edits a save sends for them.
import type { CatalogAssetDetail, EditInput } from "../types";

export type FieldKind = "text" | "list" | "slot";

export interface EditField {
  id: string;
  label: string;
  tag: string;
  kind: FieldKind;
  /** 4 for the fields edited in a text area, 1 for a single line. */
  rows: 1 | 4;
  start: (detail: CatalogAssetDetail) => string;
}

export const SUPP_TAG = "XMP-photoshop:SupplementalCategories";

/** A JSON list of texts as the catalog stores it; anything unreadable is empty. */
export function jsonTexts(text: string | null | undefined): string[] {
  if (!text) return [];
  try {
    const list: unknown = JSON.parse(text);
    return Array.isArray(list) ? list.filter((e): e is string => typeof e === "string") : [];
  } catch {
    return [];
  }
}

/**
 * A list as its field shows it: items between commas, an item that holds a
 * comma, a line break or a leading quote in double quotes ("Smith, John"),
 * its quotes doubled, so that the text splits back into the same items.
 */
export function joinList(items: readonly string[]): string {
  return items.map((i) => (/[,\r\n]|^\s*"/.test(i) ? `"${i.replace(/"/g, '""')}"` : i)).join(", ");
}

const slot = (n: number) => (d: CatalogAssetDetail) => jsonTexts(d.meta.supp_categories)[n] ?? "";

export const EDIT_FIELDS: readonly EditField[] = [
  { id: "description", label: "Description / Caption", tag: "XMP-dc:Description", kind: "text", rows: 4, start: (d) => d.meta.caption ?? "" },
  { id: "headline", label: "Headline", tag: "XMP-photoshop:Headline", kind: "text", rows: 1, start: (d) => d.meta.headline ?? "" },
  { id: "title_object_name", label: "Title / Object Name", tag: "XMP-dc:Title", kind: "text", rows: 1, start: (d) => d.meta.title ?? "" },
  { id: "event", label: "Event", tag: "XMP-iptcExt:Event", kind: "text", rows: 1, start: (d) => d.meta.event ?? "" },
  { id: "city", label: "City", tag: "XMP-photoshop:City", kind: "text", rows: 1, start: (d) => d.meta.city ?? "" },
  { id: "state", label: "State / Province", tag: "XMP-photoshop:State", kind: "text", rows: 1, start: (d) => d.meta.state ?? "" },
  { id: "sublocation", label: "Sublocation", tag: "XMP-iptcCore:Location", kind: "text", rows: 1, start: (d) => d.meta.location ?? "" },
  { id: "creator", label: "Creator", tag: "XMP-dc:Creator", kind: "list", rows: 1, start: (d) => d.meta.creator ?? "" },
  { id: "iptc_category", label: "Category", tag: "XMP-photoshop:Category", kind: "text", rows: 1, start: (d) => d.meta.category ?? "" },
  { id: "supp_cat_1", label: "Supp Cat 1", tag: SUPP_TAG, kind: "slot", rows: 1, start: slot(0) },
  { id: "supp_cat_2", label: "Supp Cat 2", tag: SUPP_TAG, kind: "slot", rows: 1, start: slot(1) },
  { id: "supp_cat_3", label: "Supp Cat 3", tag: SUPP_TAG, kind: "slot", rows: 1, start: slot(2) },
  { id: "keywords", label: "Keywords", tag: "XMP-dc:Subject", kind: "list", rows: 4, start: (d) => joinList(jsonTexts(d.asset.keywords)) },
  { id: "persons", label: "Persons shown", tag: "XMP-iptcExt:PersonInImage", kind: "list", rows: 1, start: (d) => joinList(jsonTexts(d.asset.people)) },
];

/** What the edit form holds: one text per field id, the rating and the colour label. */
export interface EditValues {
  fields: Readonly<Record<string, string>>;
  rating: number;
  colorLabel: string | null;
  /** Supplemental categories past the three slots: not edited, kept as they are. */
  suppRest?: readonly string[];
}

/** The values an edit starts from; missing ones are empty texts. */
export function startingValues(detail: CatalogAssetDetail): EditValues {
  const fields: Record<string, string> = {};
  for (const f of EDIT_FIELDS) fields[f.id] = f.start(detail);
  return {
    fields,
    rating: detail.asset.rating ?? 0,
    colorLabel: detail.asset.color_label || null,
    suppRest: jsonTexts(detail.meta.supp_categories).slice(3),
  };
}

/**
 * A list field's text: pieces between commas and line breaks, trimmed, empty
 * ones dropped. A piece that starts with a double quote runs to the closing
 * one, commas included ("" stands for a quote); one never closed is plain text.
 */
export function splitList(text: string): string[] {
  const items: string[] = [];
  let i = 0;
  while (i <= text.length) {
    let piece = "";
    while (i < text.length && /[ \t]/.test(text[i])) i++;
    if (text[i] === '"') {
      let j = i + 1;
      let quoted = "";
      let closed = false;
      while (j < text.length) {
        if (text[j] === '"') {
          if (text[j + 1] === '"') {
            quoted += '"';
            j += 2;
            continue;
          }
          closed = true;
          j++;
          break;
        }
        quoted += text[j++];
      }
      if (closed) {
        piece = quoted;
        i = j;
      }
    }
    while (i < text.length && !/[,\r\n]/.test(text[i])) piece += text[i++];
    piece = piece.trim();
    if (piece !== "") items.push(piece);
    i++;
  }
  return items;
}

const text = (v: EditValues, id: string) => v.fields[id] ?? "";

/** The edits of a save: changed fields in table order, the slots as one list, then rating and colour. */
export function buildEdits(start: EditValues, current: EditValues): EditInput[] {
  const edits: EditInput[] = [];
  const slots = EDIT_FIELDS.filter((f) => f.kind === "slot");
  for (const f of EDIT_FIELDS) {
    if (f.kind === "slot" || text(start, f.id) === text(current, f.id)) continue;
    const value = text(current, f.id);
    edits.push({
      field_id: f.id,
      label: f.label,
      tag: f.tag,
      value: f.kind === "list" ? splitList(value) : value.trim(),
      is_list: f.kind === "list",
    });
  }
  if (slots.some((f) => text(start, f.id) !== text(current, f.id)))
    edits.push({
      field_id: "supp_categories",
      label: "Supp Categories",
      tag: SUPP_TAG,
      // Entries past the third have no slot; a save of the slots must not drop them.
      value: [...slots.map((f) => text(current, f.id).trim()), ...(current.suppRest ?? [])].filter((s) => s !== ""),
      is_list: true,
    });
  if (start.rating !== current.rating)
    edits.push({ field_id: "rating", label: "Rating", tag: "", value: current.rating, is_list: false });
  if (start.colorLabel !== current.colorLabel)
    edits.push({ field_id: "color_label", label: "Color Label", tag: "", value: current.colorLabel, is_list: false });
  return edits;
}
