// Literal find and replace over metadata values and file stems, shared by the
// find and replace dialog and the browse Find bar.
import { FIELD_CATALOGUE } from "../metadata/fieldCatalogue";
import { storageGetJson, storageSet } from "../core/storage";

export interface FindOptions {
  find: string;
  caseSensitive: boolean;
  wholeWords: boolean;
}

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

function wordPattern(opts: FindOptions): RegExp {
  return new RegExp(
    `(?<![\\p{L}\\p{N}])${escapeRegExp(opts.find)}(?![\\p{L}\\p{N}])`,
    opts.caseSensitive ? "gu" : "giu",
  );
}

function textMatches(text: string, opts: FindOptions): boolean {
  if (opts.find === "") return false;
  if (opts.wholeWords) return wordPattern(opts).test(text);
  if (opts.caseSensitive) return text.includes(opts.find);
  return text.toLowerCase().includes(opts.find.toLowerCase());
}

// The replacement goes in exactly as typed: "$&" or "$1" are text here, in
// every mode, never references to the match.
function textReplaced(text: string, replacement: string, opts: FindOptions): string {
  if (opts.find === "") return text;
  if (opts.wholeWords) return text.replace(wordPattern(opts), () => replacement);
  if (opts.caseSensitive) return text.split(opts.find).join(replacement);
  return text.replace(new RegExp(escapeRegExp(opts.find), "giu"), () => replacement);
}

export const LIST_SEPARATOR = ", ";

// Whether a value matches, and the value with every match replaced. A list
// value matches when an item does; only matching items change, and the list
// is then trimmed, emptied items dropped.
export function findAndReplace(
  value: string,
  replacement: string,
  opts: FindOptions,
  list = false,
): { matched: boolean; value: string } {
  if (!list) {
    const matched = textMatches(value, opts);
    return { matched, value: matched ? textReplaced(value, replacement, opts) : value };
  }
  const items = value.split(LIST_SEPARATOR);
  const matched = items.some((i) => textMatches(i, opts));
  if (!matched) return { matched, value };
  const out = items
    .map((i) => (textMatches(i, opts) ? textReplaced(i, replacement, opts) : i))
    .map((i) => i.trim())
    .filter((i) => i !== "");
  return { matched, value: out.join(LIST_SEPARATOR) };
}

export interface FindField {
  id: string;
  label: string;
  group: string;
  tag: string | null;
  list: boolean;
  exif: boolean;
}

export const FILENAME_FIELD = "filename";

const EXCLUDED = new Set(["datetime_original", "xmp_create_date"]);

function buildFields(): FindField[] {
  const out: FindField[] = [
    { id: FILENAME_FIELD, label: "Filename", group: "File", tag: null, list: false, exif: false },
  ];
  for (const f of FIELD_CATALOGUE) {
    if (f.kind === "enum" || f.kind === "date" || EXCLUDED.has(f.id)) continue;
    if (f.slot !== undefined) {
      if (f.slot === 1)
        out.push({
          id: "supp_categories",
          label: "Supplemental categories (1-3)",
          group: f.group,
          tag: f.tag,
          list: true,
          exif: Boolean(f.camera),
        });
      continue;
    }
    out.push({
      id: f.id,
      label: f.label,
      group: f.group,
      tag: f.tag,
      list: f.list,
      exif: Boolean(f.camera),
    });
  }
  return out;
}

export const FIND_FIELDS: readonly FindField[] = buildFields();

export interface FindReplaceState extends FindOptions {
  replace: string;
  scopeIds: string[];
}

export const STATE_KEY = "vyn-local.metadata.findReplaceState";
export const OLD_STATE_KEY = "vyn-local.caption.findReplaceState";

export const DEFAULT_STATE: FindReplaceState = {
  find: "",
  replace: "",
  caseSensitive: false,
  wholeWords: false,
  scopeIds: ["description"],
};

export function loadFindReplaceState(): FindReplaceState {
  let stored = storageGetJson<Partial<FindReplaceState>>(STATE_KEY);
  if (stored === null) {
    const old = storageGetJson<Partial<FindReplaceState>>(OLD_STATE_KEY);
    stored = old && typeof old === "object" ? { ...old, wholeWords: false } : null;
  }
  if (!stored || typeof stored !== "object") return { ...DEFAULT_STATE };
  const known = new Set(FIND_FIELDS.map((f) => f.id));
  const scope = Array.isArray(stored.scopeIds)
    ? stored.scopeIds.filter((id) => typeof id === "string" && known.has(id))
    : [];
  return {
    find: typeof stored.find === "string" ? stored.find : "",
    replace: typeof stored.replace === "string" ? stored.replace : "",
    caseSensitive: stored.caseSensitive === true,
    wholeWords: stored.wholeWords === true,
    scopeIds: scope.length > 0 ? scope : ["description"],
  };
}

export function saveFindReplaceState(state: FindReplaceState): void {
  storageSet(STATE_KEY, JSON.stringify(state));
}
