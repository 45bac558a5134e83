// Standalone .xmp presets: the tags a loaded file carries mapped onto the
// form, and the ticked fields collected for an export.
import { FIELD_CATALOGUE } from "./fieldCatalogue";
import type { ApplyFieldInput, EditorValues } from "./resolve";

export const MULTIPLE_PLACEHOLDER = "<multiple>";

const ALIASES: [string, string][] = [
  ["XMP-photoshop:CaptionWriter", "caption_writer"],
  ["XMP-MicrosoftPhoto:LastKeywordXMP", "persons"],
  ["Personality", "persons"],
  ["IPTC:Caption-Abstract", "description"],
  ["XMP-photoshop:AuthorsPosition", "creator_job_title"],
];

function loaded(tags: Record<string, unknown>, tag: string | undefined): string | undefined {
  if (!tag || !(tag in tags)) return undefined;
  const v = tags[tag];
  const text = typeof v === "string" ? v : v === null || v === undefined ? "" : String(v);
  return text.trim() === "Unknown ()" ? "" : text;
}

// Field id → loaded text; a field the file carries empty comes in as "".
export function mapXmpTags(tags: Record<string, unknown>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const f of FIELD_CATALOGUE) {
    const main = loaded(tags, f.tag);
    const fallback = loaded(tags, f.fallbackTag);
    let value = main !== undefined && main !== "" ? main : fallback !== undefined && fallback !== "" ? fallback : (main ?? fallback);
    if (value === undefined) continue;
    if (f.slot) value = (value.split(",").map((p) => p.trim())[f.slot - 1] ?? "");
    out[f.id] = value;
  }
  for (const [tag, id] of ALIASES) {
    const v = loaded(tags, tag);
    if (v !== undefined && v !== "" && (out[id] === undefined || out[id] === "")) out[id] = v;
  }
  return out;
}

export function loadedNotice(loadedFields: Record<string, string>, fileName: string): string {
  const n = Object.keys(loadedFields).length;
  const blank = Object.values(loadedFields).filter((v) => v.trim() === "").length;
  const suffix =
    blank === 0
      ? ""
      : blank === n
        ? `, all blank, so Apply clears ${n === 1 ? "it" : "them"}`
        : `, ${blank} of them blank, so Apply clears those`;
  return `Loaded ${n} field${n === 1 ? "" : "s"} from ${fileName}${suffix}. Save As… keeps it as a template.`;
}

// Replace empties every field first; Merge keeps what the file does not carry.
export function applyLoaded(
  state: EditorValues,
  loadedFields: Record<string, string>,
  how: "replace" | "merge",
): EditorValues {
  const values = how === "replace" ? {} : { ...state.values };
  const apply = how === "replace" ? {} : { ...state.apply };
  for (const [id, v] of Object.entries(loadedFields)) {
    values[id] = v;
    apply[id] = true;
  }
  return { values, apply, mode: state.mode };
}

export function collectExportFields(state: EditorValues): ApplyFieldInput[] {
  const entries = new Map<string, ApplyFieldInput>();
  const slots = new Map<string, string[]>();
  for (const f of FIELD_CATALOGUE) {
    if (!state.apply[f.id]) continue;
    const value = state.values[f.id] ?? "";
    if (value === MULTIPLE_PLACEHOLDER) continue;
    if (f.slot) {
      const positions = slots.get(f.tag) ?? [];
      positions[f.slot - 1] = value;
      slots.set(f.tag, positions);
      const filled = Array.from({ length: positions.length }, (_, i) => positions[i] ?? "");
      entries.set(f.tag, { tag: f.tag, value: filled.join(", "), list: true });
      continue;
    }
    entries.set(f.tag, { tag: f.tag, value, list: f.list });
  }
  return [...entries.values()];
}

export const lastSegment = (path: string) => path.slice(path.lastIndexOf("/") + 1);
