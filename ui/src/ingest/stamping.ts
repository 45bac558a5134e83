// The metadata an ingest gives each landed photo: the template merged for its
// folder, the static part stamped while JPEGs copy, and the per-file pass
// behind each chunk with its failure messages.
import { loadDefaultXmpTemplate } from "../metadata/defaultXmpTemplate";
import { FIELD_CATALOGUE } from "../metadata/fieldCatalogue";
import { FOLDER_TEMPLATES_KEY } from "../metadata/afterApply";
import {
  buildFieldList,
  currentValues,
  hasPhotoToken,
  hasToken,
  photoContext,
  readTagsFor,
  resolveValue,
  type ApplyFieldInput,
} from "../metadata/resolve";
import type { MetaTemplate } from "../metadata/templates";
import {
  CARD_FOLDER_TAG,
  PRESERVED_FILE_NAME_TAG,
  addTags,
  folderOf,
  lastComponent,
  matchSet,
  tagsToRead,
  tokensOf,
  type Invoke,
  type TagValues,
} from "../shotmark/matching";
import { withCardFolder, type IngestShotmarkRun } from "../shotmark/choices";
import { isRawName, type MediaKind } from "../photos/scannedFile";

export const TAGGED_TAG = "XMP-photomech:Tagged";
export const READ_CHUNK = 200;
export const LOW_SPACE_BYTES = 16_777_216;

export type FieldValues = Record<string, string>;

// What the dialog chose about metadata for this run.
export interface TemplateChoice {
  applyTemplate: boolean;
  template: MetaTemplate | null;
  edits: FieldValues;
}

// The template's applied values with the per-ingest edits in front.
export function appliedValues(choice: TemplateChoice): FieldValues {
  const out: FieldValues = {};
  const t = choice.template;
  if (!choice.applyTemplate || !t) return out;
  for (const f of FIELD_CATALOGUE) {
    if (!t.apply[f.id]) continue;
    const v = choice.edits[f.id] ?? t.values[f.id] ?? "";
    if (v.trim() !== "") out[f.id] = v;
  }
  return out;
}

// Applied values without tokens stand in for the naming tokens of their tag.
export function staticNameValues(choice: TemplateChoice): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [id, v] of Object.entries(appliedValues(choice))) {
    const f = FIELD_CATALOGUE.find((x) => x.id === id);
    if (f && !hasToken(v)) out[f.tag] = v;
  }
  return out;
}

const nonEmpty = (values: Record<string, unknown> | undefined): FieldValues => {
  const out: FieldValues = {};
  for (const [k, v] of Object.entries(values ?? {})) if (typeof v === "string" && v.trim() !== "") out[k] = v;
  return out;
};

export function readFolderTemplates(text: string | null | undefined): Record<string, FieldValues> {
  try {
    const v: unknown = JSON.parse(text ?? "{}");
    if (!v || typeof v !== "object" || Array.isArray(v)) return {};
    const out: Record<string, FieldValues> = {};
    for (const [folder, entry] of Object.entries(v as Record<string, unknown>))
      if (entry && typeof entry === "object" && !Array.isArray(entry)) out[folder] = { ...(entry as FieldValues) };
    return out;
  } catch {
    return {};
  }
}

// The person template, then the folder's own entry, then the chosen template.
export function mergedTemplate(
  personTemplate: FieldValues,
  folderEntry: FieldValues | undefined,
  choice: TemplateChoice,
): FieldValues {
  return { ...nonEmpty(personTemplate), ...nonEmpty(folderEntry), ...appliedValues(choice) };
}

const asEditor = (values: FieldValues) => {
  const apply: Record<string, boolean> = {};
  for (const id of Object.keys(values)) apply[id] = true;
  return { values, apply, mode: {} };
};

export type StaticStamp = { on: true; fields: ApplyFieldInput[] } | { on: false; reason: string };

// The fields every JPEG copy of the run can carry as it is copied: none when
// a value changes from photo to photo.
export function staticStampFields(applyTemplate: boolean, merged: FieldValues): StaticStamp {
  if (!applyTemplate) return { on: true, fields: [] };
  try {
    for (const f of FIELD_CATALOGUE) {
      const v = merged[f.id];
      if (v !== undefined && hasPhotoToken(v)) return { on: false, reason: `immediate token in ${f.id}` };
    }
    const fields = buildFieldList(asEditor(merged), null).filter((e) => e.value.trim() !== "");
    return { on: true, fields };
  } catch (err) {
    return { on: false, reason: `precompute failed: ${errorText(err)}` };
  }
}

export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

// ---- failure messages ----

export type FailureClass = "full" | "check-free-space" | "not-full";

const FULL = [/no space left/i, /not enough space/i, /disk full/i, /disk is full/i, /quota exceeded/i, /os error (28|112|39)\b/i];
const NOT_SPACE = [/permission denied/i, /read-only/i, /operation not permitted/i, /access is denied/i];
const TEMP_FILE = [/_exiftool_tmp/i, /error creating file/i, /error creating temporary file/i, /error writing output file/i];

export function classifyFailure(text: string, diskFullStopped: boolean): FailureClass {
  if (diskFullStopped || FULL.some((r) => r.test(text))) return "full";
  if (!NOT_SPACE.some((r) => r.test(text)) && TEMP_FILE.some((r) => r.test(text))) return "check-free-space";
  return "not-full";
}

const photos = (n: number) => `${n.toLocaleString("en-US")} ${n === 1 ? "photo" : "photos"}`;
export const firstLine = (text: string) => text.split(/\r?\n/).find((l) => l.trim() !== "")?.trim() ?? "unknown error";

export interface FailureReport {
  kind: "write" | "read";
  error: string;
  folder: string;
  // Writes: failed of items; reads: the photos left without metadata.
  failed: number;
  items: number;
}

export function whichText(r: FailureReport): string {
  return r.kind === "write" ? `${r.failed.toLocaleString("en-US")} of ${photos(r.items)}` : photos(r.failed);
}

export const OUT_OF_SPACE_TOAST = (which: string) =>
  `The destination is out of disk space — ${which} did not get their template, original filename and protect tag. Free up space, then re-apply the template from Metadata.`;

export function plainFailureToast(r: FailureReport): string {
  const which = whichText(r);
  const name = `"${lastComponent(r.folder)}"`;
  return r.kind === "write"
    ? `Could not write metadata to ${name} for ${which}: ${firstLine(r.error)} — template, original filename and protect tag may be missing for those.`
    : `Couldn't read the metadata in ${name} before writing (${firstLine(r.error)}) — nothing was written for ${which}: template, original filename and protect tag are missing.`;
}

// ---- the per-file pass ----

const VIEW_ONLY = new Set(
  "gif bmp ico svg avif tga ppm pgm pbm pnm pam hdr exr qoi pdf ai eps indd jp2 j2c j2k jxl".split(" "),
);

export interface LandedFile {
  path: string;
  originalName: string | null;
  cardFolder: string | null;
  protected: boolean;
  kind: MediaKind;
}

export function takesMetadata(f: LandedFile): boolean {
  const ext = f.path.slice(f.path.lastIndexOf(".") + 1).toLowerCase();
  if (ext === "xmp" || f.kind === "video" || f.kind === "audio") return false;
  return !VIEW_ONLY.has(ext);
}

export interface PassEnv {
  invoke: Invoke;
  log: (line: string) => void;
  activity: (level: "info" | "error", message: string) => void;
  toast: (message: string, type: "error") => void;
  now?: () => Date;
}

// Run-wide state the passes share: one failure toast, the disk-full note.
export interface PassRunState {
  dest: string;
  choice: TemplateChoice;
  personTemplate: FieldValues;
  folderTemplates: Record<string, FieldValues>;
  shotmark: IngestShotmarkRun | null;
  toasted: boolean;
  diskFull: boolean;
  // Files whose template fields landed, natively or per file.
  applied: number;
}

export interface PassOutcome {
  // Files metadata_apply_per_file wrote (it re-indexes those itself).
  written: string[];
}

const CAMERA_TAGS = FIELD_CATALOGUE.filter((f) => f.camera).flatMap((f) => (f.fallbackTag ? [f.tag, f.fallbackTag] : [f.tag]));

async function readTags(
  invoke: Invoke,
  paths: string[],
  tags: string[],
  fromOriginal: boolean,
): Promise<Map<string, TagValues>> {
  const out = new Map<string, TagValues>();
  for (let i = 0; i < paths.length; i += READ_CHUNK) {
    const records = await invoke<{ file_path: string; tags: TagValues }[]>("metadata_read_for_photos", {
      filePaths: paths.slice(i, i + READ_CHUNK),
      tags,
      ...(fromOriginal ? { fromOriginal: true } : {}),
    });
    for (const r of records ?? []) out.set(r.file_path, r.tags ?? {});
  }
  return out;
}

// A RAW's camera values live in the original, not its sidecar; they matter
// only to tokens that fill from them and to camera fields being written.
function needsCameraRead(values: Iterable<string>, merged: FieldValues): boolean {
  for (const v of values) if (hasPhotoToken(v)) return true;
  return FIELD_CATALOGUE.some((f) => f.camera && merged[f.id] !== undefined);
}

const textOf = (v: unknown) => (v === null || v === undefined ? "" : String(v)).trim();

async function failureMessage(env: PassEnv, run: PassRunState, r: FailureReport): Promise<void> {
  let cls = classifyFailure(r.error, run.diskFull);
  if (cls === "check-free-space") {
    try {
      const free = await env.invoke<{ dest_free?: number | null }>("ingest_disk_free", { dest: r.folder || run.dest });
      cls = typeof free?.dest_free === "number" && free.dest_free < LOW_SPACE_BYTES ? "full" : "not-full";
    } catch {
      cls = "not-full";
    }
  }
  const which = whichText(r);
  if (cls === "full") {
    env.activity("error", `Metadata ${r.kind} failed on ${which} (destination out of space): ${r.error}`);
    if (!run.toasted) env.toast(OUT_OF_SPACE_TOAST(which), "error");
  } else if (!run.toasted) env.toast(plainFailureToast(r), "error");
  run.toasted = true;
}

// One chunk's pass: reads what the files hold, resolves the folder's
// template per photo and writes each file's own list in one call.
export async function metadataPass(
  env: PassEnv,
  run: PassRunState,
  landed: LandedFile[],
  stamped: ReadonlySet<string>,
): Promise<PassOutcome> {
  const natively = landed.filter((f) => stamped.has(f.path));
  const rest = landed.filter((f) => !stamped.has(f.path) && takesMetadata(f));
  if (run.choice.applyTemplate) run.applied += natively.length;
  if (rest.length === 0) return { written: [] };
  const folders = [...new Set(rest.map((f) => folderOf(f.path)))];
  let items: { file_path: string; fields: ApplyFieldInput[] }[];
  let templated: Set<string>;
  const found: Record<string, FieldValues> = {};
  try {
    const sets = new Map(await Promise.all(folders.map(async (d) => [d, (await run.shotmark?.setFor(d)) ?? null] as const)));
    let tags = readTagsFor();
    for (const s of sets.values()) if (s) tags = addTags(tags, tagsToRead(s.keys));
    const read = await readTags(
      env.invoke,
      rest.map((f) => f.path),
      tags,
      false,
    );
    const raws = rest.map((f) => f.path).filter((p) => isRawName(p.slice(p.lastIndexOf("/") + 1)));
    const planned = run.choice.applyTemplate
      ? folders.map((d) => mergedTemplate(run.personTemplate, run.folderTemplates[d], run.choice))
      : [];
    // Worked out once per photo: the camera check and every photo's fields below need them.
    const currents = new Map<string, FieldValues>();
    for (const [p, t] of read) currents.set(p, currentValues(t));
    const held = [...currents.values()].flatMap((c) => Object.values(c));
    const camera =
      raws.length > 0 && needsCameraRead([...held, ...planned.flatMap((m) => Object.values(m))], Object.assign({}, ...planned))
        ? await readTags(env.invoke, raws, CAMERA_TAGS, true)
        : new Map<string, TagValues>();
    for (const [p, t] of camera) {
      const merged = { ...(read.get(p) ?? {}), ...t };
      read.set(p, merged);
      currents.set(p, currentValues(merged));
    }
    const now = env.now?.() ?? new Date();
    items = [];
    templated = new Set();
    for (const f of rest) {
      const folder = folderOf(f.path);
      const tagValues = read.get(f.path) ?? {};
      const current = currents.get(f.path) ?? currentValues(tagValues);
      const set = sets.get(folder) ?? null;
      const marks = set ? tokensOf(matchSet(set, f.path, withCardFolder(tagValues, f.cardFolder ?? ""))) : {};
      const ctx = photoContext(f.path, current, marks, now);
      const want: FieldValues = {};
      for (const [id, v] of Object.entries(current))
        if (hasToken(v)) {
          want[id] = v;
          (found[folder] ??= {})[id] = v;
        }
      if (run.choice.applyTemplate)
        Object.assign(want, mergedTemplate(run.personTemplate, run.folderTemplates[folder], run.choice));
      const resolved: FieldValues = {};
      for (const [id, v] of Object.entries(want)) {
        const r = resolveValue(id, v, ctx);
        if (r.trim() !== "") resolved[id] = r;
      }
      const fields = buildFieldList(asEditor(resolved), null).filter(
        (e) => e.value.trim() !== "" && e.value.trim() !== textOf(tagValues[e.tag]),
      );
      if (fields.length > 0) templated.add(f.path);
      if (f.originalName) fields.push({ tag: PRESERVED_FILE_NAME_TAG, value: f.originalName, list: false });
      if (f.cardFolder) fields.push({ tag: CARD_FOLDER_TAG, value: f.cardFolder, list: false });
      // ExifTool takes "Yes" for this tag; the native stamp writes "True".
      if (f.protected) fields.push({ tag: TAGGED_TAG, value: "Yes", list: false });
      if (fields.length > 0) items.push({ file_path: f.path, fields });
    }
  } catch (err) {
    const error = errorText(err);
    const n = rest.length;
    env.log(`metadata pass failed before writing: ${error}`);
    env.activity(
      "error",
      `Ingest metadata pass failed before writing — template, original filename and protect tag were not written for ${photos(n)}: ${error}`,
    );
    await failureMessage(env, run, { kind: "read", error, folder: folders[0] ?? run.dest, failed: n, items: n });
    return { written: [] };
  }

  const written: string[] = [];
  if (items.length > 0) {
    let results: { file_path: string; ok: boolean; error?: string | null }[];
    try {
      // Fresh copies keep their card file's dates, as the core's own stamp does.
      results = (await env.invoke<typeof results>("metadata_apply_per_file", { items, keepDates: true })) ?? [];
    } catch (err) {
      const error = errorText(err);
      results = items.map((i) => ({ file_path: i.file_path, ok: false, error }));
    }
    const byPath = new Map(results.map((r) => [r.file_path, r]));
    const failed: { file_path: string; error: string | null }[] = [];
    for (const item of items) {
      const r = byPath.get(item.file_path);
      if (r?.ok) {
        written.push(item.file_path);
        if (templated.has(item.file_path)) run.applied++;
      } else failed.push({ file_path: item.file_path, error: r?.error ?? (r ? null : "not attempted") });
    }
    failed.slice(0, 50).forEach((f) =>
      env.activity("error", `Metadata write failed: ${f.file_path.slice(f.file_path.lastIndexOf("/") + 1)} — ${f.error || "unknown"}`),
    );
    if (failed.length > 50) env.activity("error", `…and ${failed.length - 50} more metadata writes failed`);
    if (failed.length > 0)
      await failureMessage(env, run, {
        kind: "write",
        error: failed.find((f) => f.error)?.error ?? "unknown error",
        folder: folderOf(failed[0]!.file_path),
        failed: failed.length,
        items: items.length,
      });
  }

  if (run.choice.applyTemplate || Object.keys(found).length > 0)
    await updateFolderTemplates(env, run, folders, (folder) => ({
      ...(run.choice.applyTemplate ? mergedTemplate(run.personTemplate, run.folderTemplates[folder], run.choice) : {}),
      ...found[folder],
    }));
  return { written };
}

const sameValues = (a: FieldValues | undefined, b: FieldValues) =>
  !!a && Object.keys(a).length === Object.keys(b).length && Object.entries(b).every(([k, v]) => a[k] === v);

// Rewrites the folders' entries of "iptc_folder_templates" when any changed.
export async function updateFolderTemplates(
  env: Pick<PassEnv, "invoke" | "log">,
  run: Pick<PassRunState, "folderTemplates">,
  folders: string[],
  entryOf: (folder: string) => FieldValues,
): Promise<void> {
  try {
    const all = readFolderTemplates(await env.invoke<string | null>("settings_get", { key: FOLDER_TEMPLATES_KEY }));
    let changed = false;
    for (const folder of folders) {
      const entry = entryOf(folder);
      run.folderTemplates[folder] = entry;
      if (sameValues(all[folder], entry)) continue;
      all[folder] = entry;
      changed = true;
    }
    if (changed) await env.invoke("settings_set", { key: FOLDER_TEMPLATES_KEY, value: JSON.stringify(all) });
  } catch (err) {
    env.log(`folder template update failed: ${errorText(err)}`);
  }
}

export async function loadPassState(
  invoke: Invoke,
  dest: string,
  choice: TemplateChoice,
  shotmark: IngestShotmarkRun | null,
): Promise<PassRunState> {
  const [personTemplate, folderText] = await Promise.all([
    loadDefaultXmpTemplate(invoke).catch(() => ({}) as FieldValues),
    invoke<string | null>("settings_get", { key: FOLDER_TEMPLATES_KEY }).catch(() => null),
  ]);
  return {
    dest,
    choice,
    personTemplate,
    folderTemplates: readFolderTemplates(folderText),
    shotmark,
    toasted: false,
    diskFull: false,
    applied: 0,
  };
}

export function templateToast(applied: number): string {
  return applied > 0
    ? `XMP template applied to ${photos(applied)}`
    : "XMP template: nothing to write — token-only fields fill in when you tag";
}
