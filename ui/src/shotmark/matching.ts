// How a shotmark set is read, which set is in force for a photo, and how a
// photo's own values pick the rows that fill {exif_b}..{exif_f}.

export type Invoke = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;

export const SHOTMARK_COLUMNS = ["col_b", "col_c", "col_d", "col_e", "col_f"] as const;
export type ShotmarkColumn = (typeof SHOTMARK_COLUMNS)[number];
export type ShotmarkSource = "exif" | "folder" | "filename" | "original_filename";
export type ShotmarkTransform = "exact" | "prefix" | "contains";

export const FOLDER_SHOTMARK_KEY = "iptc_folder_shotmark";
export const DEFAULT_SHOTMARK_KEY = "iptc_default_shotmark";
export const PRESERVED_FILE_NAME_TAG = "XMP-xmpMM:PreservedFileName";
export const CARD_FOLDER_TAG = "XMP-Lumora:CardFolder";

export interface ShotmarkSetRecord {
  id: number;
  name: string;
  column_count: number;
  column_labels_json: string;
  match_keys_json: string;
  description: string | null;
  sort_index: number;
  row_count?: number;
}

export interface ShotmarkRowRecord {
  key_index: number;
  match_value: string;
  col_b: string | null;
  col_c: string | null;
  col_d: string | null;
  col_e: string | null;
  col_f: string | null;
  sort_index?: number;
}

export interface ShotmarkKey {
  source: ShotmarkSource;
  tag: string;
  transform: ShotmarkTransform;
  fills: ShotmarkColumn[];
  label?: string;
}

export type ColumnValues = Partial<Record<ShotmarkColumn, string>>;
export type ColumnLabels = Partial<Record<ShotmarkColumn, string>>;

export interface LoadedSet {
  set: { id: number; name: string };
  keys: ShotmarkKey[];
  labels: ColumnLabels;
  // Per step: trimmed, lower-cased match value → row, first row winning.
  index: Map<string, ShotmarkRowRecord>[];
}

const SOURCES: ShotmarkSource[] = ["exif", "folder", "filename", "original_filename"];
const isColumn = (v: unknown): v is ShotmarkColumn => SHOTMARK_COLUMNS.includes(v as ShotmarkColumn);
const blankText = (v: unknown) => typeof v !== "string" || v.trim() === "";

function parsed(text: string | null | undefined): unknown {
  try {
    return JSON.parse(text ?? "");
  } catch {
    return undefined;
  }
}

export function readKeys(text: string | null | undefined): ShotmarkKey[] {
  const value = parsed(text);
  if (!Array.isArray(value)) return [];
  const keys: ShotmarkKey[] = [];
  for (const el of value) {
    if (!el || typeof el !== "object" || Array.isArray(el)) continue;
    const e = el as Record<string, unknown>;
    if (!SOURCES.includes(e.source as ShotmarkSource)) continue;
    const source = e.source as ShotmarkSource;
    const tag = typeof e.tag === "string" ? e.tag.trim() : "";
    if (source === "exif" && tag === "") continue;
    const transform: ShotmarkTransform =
      e.transform === "prefix" || e.transform === "contains" ? e.transform : "exact";
    const fills = Array.isArray(e.fills) ? e.fills.filter(isColumn) : [];
    const key: ShotmarkKey = { source, tag, transform, fills };
    if (!blankText(e.label)) key.label = (e.label as string).trim();
    keys.push(key);
  }
  return keys;
}

export function readLabels(text: string | null | undefined): ColumnLabels {
  const value = parsed(text);
  if (!value || typeof value !== "object" || Array.isArray(value)) return {};
  const labels: ColumnLabels = {};
  for (const [name, label] of Object.entries(value as Record<string, unknown>)) {
    if (isColumn(name) && !blankText(label)) labels[name] = (label as string).trim();
  }
  return labels;
}

export const columnLetter = (col: ShotmarkColumn) => col.slice(4).toUpperCase();
export const columnName = (labels: ColumnLabels, col: ShotmarkColumn) =>
  labels[col] ?? `Column ${columnLetter(col)}`;
export const columnToken = (col: ShotmarkColumn) => `{exif_${col.slice(4)}}`;

export function buildIndex(keyCount: number, rows: ShotmarkRowRecord[]): Map<string, ShotmarkRowRecord>[] {
  const index = Array.from({ length: keyCount }, () => new Map<string, ShotmarkRowRecord>());
  for (const row of rows) {
    const step = index[row.key_index];
    const text = (row.match_value ?? "").trim().toLowerCase();
    if (!step || text === "" || step.has(text)) continue;
    step.set(text, row);
  }
  return index;
}

export function loadedFrom(
  set: { id: number; name: string; match_keys_json: string; column_labels_json: string },
  rows: ShotmarkRowRecord[],
): LoadedSet {
  const keys = readKeys(set.match_keys_json);
  return {
    set: { id: set.id, name: set.name },
    keys,
    labels: readLabels(set.column_labels_json),
    index: buildIndex(keys.length, rows),
  };
}

// A set that cannot be loaded counts as absent, silently.
export async function loadSet(invoke: Invoke, id: number): Promise<LoadedSet | null> {
  try {
    const set = await invoke<ShotmarkSetRecord | null>("shotmark_sets_get", { id });
    if (!set) return null;
    const rows = await invoke<ShotmarkRowRecord[]>("shotmark_set_rows_list", { setId: id });
    return loadedFrom(set, rows ?? []);
  } catch {
    return null;
  }
}

export interface ShotmarkBindings {
  folders: Record<string, number>;
  defaultId: number | null;
}

const validId = (v: unknown): number | null => {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) && n > 0 ? n : null;
};

export function readBindingTexts(folderText: string | null, defaultText: string | null): ShotmarkBindings {
  const folders: Record<string, number> = {};
  const value = parsed(folderText);
  if (value && typeof value === "object" && !Array.isArray(value)) {
    for (const [folder, id] of Object.entries(value as Record<string, unknown>)) {
      const n = validId(id);
      if (n !== null) folders[folder] = n;
    }
  }
  return { folders, defaultId: validId(defaultText) };
}

export async function readBindings(invoke: Invoke): Promise<ShotmarkBindings> {
  try {
    const [folders, def] = await Promise.all([
      invoke<string | null>("settings_get", { key: FOLDER_SHOTMARK_KEY }),
      invoke<string | null>("settings_get", { key: DEFAULT_SHOTMARK_KEY }),
    ]);
    return readBindingTexts(folders, def);
  } catch {
    return { folders: {}, defaultId: null };
  }
}

export function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut < 0 ? path : path.slice(0, cut);
}

export function lastComponent(folder: string): string {
  const cut = Math.max(folder.lastIndexOf("/"), folder.lastIndexOf("\\"));
  return folder.slice(cut + 1);
}

export interface SetInForce {
  id: number;
  source: "folder" | "default";
}

// Parent folders are not consulted: a binding belongs to its exact folder.
export function setInForceForFolder(folder: string, b: ShotmarkBindings): SetInForce | null {
  const own = b.folders[folder];
  if (own !== undefined) return { id: own, source: "folder" };
  return b.defaultId !== null ? { id: b.defaultId, source: "default" } : null;
}

export const setInForce = (photoPath: string, b: ShotmarkBindings) => setInForceForFolder(folderOf(photoPath), b);

export function tagsToRead(keys: ShotmarkKey[]): string[] {
  const tags: string[] = [];
  for (const k of keys) {
    const tag = k.source === "exif" ? k.tag : k.source === "original_filename" ? PRESERVED_FILE_NAME_TAG : "";
    if (tag && !tags.includes(tag)) tags.push(tag);
  }
  return tags;
}

export function addTags(base: string[], more: string[]): string[] {
  const out = [...base];
  for (const t of more) if (!out.includes(t)) out.push(t);
  return out;
}

export function withoutExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

export function prefixOf(value: string): string {
  const m = /^[^\s_]*/.exec(value);
  return m ? m[0] : "";
}

export type TagValues = Record<string, string | null | undefined>;

export function keyValue(key: ShotmarkKey, photoPath: string, tags: TagValues): string {
  let value: string;
  switch (key.source) {
    case "exif":
      value = tags[key.tag] ?? "";
      break;
    case "folder":
      value = lastComponent(folderOf(photoPath));
      break;
    case "filename":
      value = withoutExtension(lastComponent(photoPath));
      break;
    case "original_filename":
      value = withoutExtension(tags[PRESERVED_FILE_NAME_TAG] ?? "");
      break;
  }
  value = String(value).trim();
  if (value === "") return "";
  return key.transform === "prefix" ? prefixOf(value) : value;
}

export interface StepOutcome {
  step: number;
  key: ShotmarkKey;
  value: string;
  matched: boolean;
  rowValues: ColumnValues;
  contributed: ColumnValues;
}

export interface MatchOutcome {
  setId: number;
  setName: string;
  steps: StepOutcome[];
  values: ColumnValues;
  anyMatched: boolean;
}

function findRow(index: Map<string, ShotmarkRowRecord>, key: ShotmarkKey, value: string): ShotmarkRowRecord | null {
  const lower = value.toLowerCase();
  if (key.transform !== "contains") return index.get(lower) ?? null;
  let best: [string, ShotmarkRowRecord] | null = null;
  for (const entry of index) {
    if (lower.includes(entry[0]) && (!best || entry[0].length > best[0].length)) best = entry;
  }
  return best ? best[1] : null;
}

// Steps run in order and an earlier step always keeps a column it filled.
export function matchSet(loaded: LoadedSet, photoPath: string, tags: TagValues): MatchOutcome {
  const values: ColumnValues = {};
  const steps: StepOutcome[] = [];
  loaded.keys.forEach((key, step) => {
    const value = keyValue(key, photoPath, tags);
    const index = loaded.index[step];
    const row = value !== "" && index && index.size > 0 ? findRow(index, key, value) : null;
    const rowValues: ColumnValues = {};
    const contributed: ColumnValues = {};
    if (row) {
      for (const col of SHOTMARK_COLUMNS) {
        const v = (row[col] ?? "").trim();
        if (v !== "") rowValues[col] = v;
      }
      for (const col of key.fills) {
        const v = rowValues[col];
        if (v !== undefined && values[col] === undefined) {
          values[col] = v;
          contributed[col] = v;
        }
      }
    }
    steps.push({ step, key, value, matched: row !== null, rowValues, contributed });
  });
  return {
    setId: loaded.set.id,
    setName: loaded.set.name,
    steps,
    values,
    anyMatched: steps.some((s) => s.matched),
  };
}

export type ShotmarkTokens = Record<"exif_b" | "exif_c" | "exif_d" | "exif_e" | "exif_f", string>;

export function tokensOf(outcome: MatchOutcome | null): ShotmarkTokens {
  const v = outcome?.values ?? {};
  return {
    exif_b: v.col_b ?? "",
    exif_c: v.col_c ?? "",
    exif_d: v.col_d ?? "",
    exif_e: v.col_e ?? "",
    exif_f: v.col_f ?? "",
  };
}

// Read-modify-write of the folder bindings; null removes the folders' entries.
export async function writeFolderBindings(invoke: Invoke, folders: string[], id: number | null): Promise<void> {
  const text = await invoke<string | null>("settings_get", { key: FOLDER_SHOTMARK_KEY });
  const value = parsed(text);
  const current: Record<string, unknown> =
    value && typeof value === "object" && !Array.isArray(value) ? { ...(value as Record<string, unknown>) } : {};
  for (const f of folders) {
    if (id === null) delete current[f];
    else current[f] = id;
  }
  await invoke("settings_set", { key: FOLDER_SHOTMARK_KEY, value: JSON.stringify(current) });
}

export async function writeDefaultBinding(invoke: Invoke, id: number | null): Promise<void> {
  await invoke("settings_set", { key: DEFAULT_SHOTMARK_KEY, value: id === null ? "" : String(id) });
}

// The ingest binds folders as they land; one write at a time so that two
// folders' read-modify-writes never drop each other's entries.
export function createBindingQueue(invoke: Invoke, log: (line: string) => void = () => {}) {
  let tail: Promise<void> = Promise.resolve();
  return {
    bind(folder: string, id: number): Promise<void> {
      tail = tail.then(
        () =>
          writeFolderBindings(invoke, [folder], id).catch((err: unknown) =>
            log(`shotmark bind FAILED: ${err instanceof Error ? err.message : String(err)}`),
          ),
      );
      return tail;
    },
    idle: () => tail,
  };
}

// Loads each needed set once, however many photos share it.
export function createSetCache(invoke: Invoke) {
  const sets = new Map<number, Promise<LoadedSet | null>>();
  return (id: number) => {
    let got = sets.get(id);
    if (!got) {
      got = loadSet(invoke, id);
      sets.set(id, got);
    }
    return got;
  };
}

// Per-photo tokens for a list of photos: a chosen set, or else each folder's set in force.
export async function tokensForPhotos(
  invoke: Invoke,
  photos: string[],
  chosenSetId: number | null,
  baseTags: string[] = [],
): Promise<{ tokens: Map<string, ShotmarkTokens>; tags: Map<string, TagValues> }> {
  const bindings = chosenSetId === null ? await readBindings(invoke) : { folders: {}, defaultId: null };
  const load = createSetCache(invoke);
  const setFor = new Map<string, number | null>();
  for (const p of photos) setFor.set(p, chosenSetId ?? setInForce(p, bindings)?.id ?? null);
  const loaded = new Map<number, LoadedSet | null>();
  for (const id of new Set([...setFor.values()].filter((v): v is number => v !== null))) loaded.set(id, await load(id));
  let tagList = [...baseTags];
  for (const l of loaded.values()) if (l) tagList = addTags(tagList, tagsToRead(l.keys));
  const read = photos.length > 0 && tagList.length > 0 ? await readPhotoTags(invoke, photos, tagList, { fast: true }) : {};
  const tokens = new Map<string, ShotmarkTokens>();
  const tags = new Map<string, TagValues>();
  for (const p of photos) {
    const t = read[p] ?? {};
    tags.set(p, t);
    const id = setFor.get(p);
    const l = id != null ? loaded.get(id) : null;
    tokens.set(p, tokensOf(l ? matchSet(l, p, t) : null));
  }
  return { tokens, tags };
}

export interface PhotoTagRecord {
  file_path: string;
  tags: TagValues;
}

export async function readPhotoTags(
  invoke: Invoke,
  filePaths: string[],
  tags: string[],
  options: { fast?: boolean; fromOriginal?: boolean } = {},
): Promise<Record<string, TagValues>> {
  const records = await invoke<PhotoTagRecord[]>("metadata_read_for_photos", { filePaths, tags, ...options });
  const out: Record<string, TagValues> = {};
  for (const r of records ?? []) out[r.file_path] = r.tags ?? {};
  return out;
}
