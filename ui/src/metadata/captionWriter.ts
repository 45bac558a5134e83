// Captions from tags: each photo's people and code tags composed through its
// folder's field templates (else the default template) and the changed fields
// written into the file.
import { fieldRosterEntry } from "../rosters/rosterCodes";
import type { RosterRecordFields, RosterRowRecord, TeamSettingRecord } from "../rosters/rows";
import { loadDefaultXmpTemplate, readTemplateObject } from "./defaultXmpTemplate";
import { errorText } from "../runners/env";
import { tokensForPhotos, type Invoke } from "../shotmark/matching";
import { FIELD_CATALOGUE, type MetadataField } from "./fieldCatalogue";
import { FOLDER_TEMPLATES_KEY } from "./afterApply";
import {
  currentValues,
  hasToken,
  isListLike,
  mergeListItems,
  photoContext,
  readTagsFor,
  type ApplyFieldInput,
  type TokenContext,
} from "./resolve";
import type { PhotoIptcTag } from "../photos/tagRoutines";

export type PersonContext = Record<string, string>;

export interface SubjectRecord {
  id: number;
  external_id?: string | null;
  display_name: string;
  grade_or_year?: string | null;
  team_or_group?: string | null;
  notes?: string | null;
  jersey_number?: string | null;
  position?: string | null;
  reference?: string | null;
}

export interface CaptionWriteAnswer {
  photosWritten: number;
  photosSkipped: number;
  // Why writes failed, "file name: error", for the caller to tell.
  errors: string[];
}

const LONG_KEYS = [
  "long",
  "long1",
  "long2",
  "long3",
  "long4",
  "tagwise_long",
  "tagwise_long1",
  "tagwise_long2",
  "tagwise_long3",
  "tagwise_long4",
];
const COLUMN_TOKENS = ["col_b", "col_c", "col_d", "col_e", "col_f"];
export const CODE_TOKENS = ["common_code", "common_code_c", "common_code_d", "common_code_e", "common_code_f"];

const joinWords = (...parts: (string | null | undefined)[]) =>
  parts
    .map((p) => (p ?? "").trim())
    .filter((p) => p !== "")
    .join(" ");

function splitName(name: string): { first: string; last: string } {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length <= 1) return { first: words[0] ?? "", last: "" };
  return { first: words.slice(0, -1).join(" "), last: words[words.length - 1]! };
}

// A Tagwise subject's own record, with the long forms built from its number and team.
export function personFromSubject(s: SubjectRecord): PersonContext {
  const name = s.display_name.trim();
  const n = (s.jersey_number ?? "").trim();
  const team = (s.team_or_group ?? "").trim();
  const position = (s.position ?? "").trim();
  const { first, last } = splitName(name);
  const long = joinWords(name, n && `#${n}`) + (team ? ` of ${team}` : "");
  const withNumber = joinWords(team, name) + (n ? ` (${n})` : "");
  const withPosition = joinWords(team, position, name);
  return {
    person_id: s.external_id ?? "",
    person_name: name,
    fullname: name,
    first_name: first,
    last_name: last,
    jersey_number: n,
    team,
    grade: s.grade_or_year ?? "",
    notes: s.notes ?? "",
    position,
    reference: s.reference ?? "",
    long,
    long1: withNumber,
    long2: long,
    long3: withPosition,
    long4: withPosition + (n ? ` (${n})` : ""),
    tagwise_long: long,
    tagwise_long1: withNumber,
    tagwise_long2: long,
    tagwise_long3: withPosition,
    tagwise_long4: withPosition + (n ? ` (${n})` : ""),
  };
}

export interface RosterPerson {
  person: {
    long: string;
    person_name: string;
    first_name: string;
    last_name: string;
    jersey_number: string;
    position: string;
    team: string;
    long1: string;
    long2: string;
    long3: string;
    long4: string;
  } | null;
  cells: readonly string[];
  name: string;
  jersey: string;
}

// A roster row as the roster's caption columns render it.
export function personFromRosterRow(row: RosterPerson, shortcode: string): PersonContext {
  const p = row.person;
  const ctx: PersonContext = {
    person_id: shortcode,
    person_name: p?.person_name || row.name,
    fullname: p?.person_name || row.name,
    first_name: p?.first_name ?? "",
    last_name: p?.last_name ?? "",
    jersey_number: p?.jersey_number ?? row.jersey,
    position: p?.position ?? "",
    team: p?.team ?? "",
    long: p?.long ?? "",
    long1: p?.long1 ?? "",
    long2: p?.long2 ?? "",
    long3: p?.long3 ?? "",
    long4: p?.long4 ?? "",
  };
  COLUMN_TOKENS.forEach((t, i) => (ctx[t] = row.cells[i] ?? ""));
  return ctx;
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// The jersey number N taken out of a text: (N) and (#N) with their spaces, #N, No. N and No N.
export function withoutNumber(text: string, n: string): string {
  if (n.trim() === "") return text;
  const num = escape(n.trim());
  return text
    .replace(new RegExp(`\\s*\\(#?${num}\\)\\s*`, "g"), " ")
    .replace(new RegExp(`#${num}(?!\\d)`, "g"), "")
    .replace(new RegExp(`\\bNo\\.?\\s${num}(?!\\d)`, "g"), "")
    .replace(/\s{2,}/g, " ")
    .trim();
}

export function hideNumber(ctx: PersonContext): PersonContext {
  const n = ctx.jersey_number ?? "";
  const out: PersonContext = {};
  for (const [k, v] of Object.entries(ctx)) out[k] = k === "jersey_number" ? "" : withoutNumber(v, n);
  return out;
}

export function qualify(ctx: PersonContext, qualifier: string | null | undefined): PersonContext {
  const q = (qualifier ?? "").trim();
  if (q === "") return ctx;
  const out = { ...ctx };
  for (const k of [...LONG_KEYS, ...COLUMN_TOKENS]) if (out[k]) out[k] = `${out[k]}, ${q},`;
  return out;
}

export function frozenColumns(tag: PhotoIptcTag): string[] | null {
  try {
    const v: unknown = tag.frozen_json ? JSON.parse(tag.frozen_json) : null;
    return Array.isArray(v) ? [0, 1, 2, 3, 4].map((i) => (typeof v[i] === "string" ? (v[i] as string) : "")) : null;
  } catch {
    return null;
  }
}

// The code tokens: each column joined over all the photo's codes with single spaces.
export function codeContext(tags: readonly PhotoIptcTag[]): TokenContext {
  const cols = tags.filter((t) => t.tag_kind === "common_code").map(frozenColumns).filter((c): c is string[] => !!c);
  const ctx: TokenContext = {};
  CODE_TOKENS.forEach((token, i) => {
    ctx[token] = cols
      .map((c) => c[i]!.trim())
      .filter((v) => v !== "")
      .join(" ");
  });
  return ctx;
}

// People (their long form) and code phrases in tag order.
export function sequenceText(entries: readonly ({ person: PersonContext } | { phrase: string })[]): string {
  return entries
    .map((e) => ("person" in e ? e.person.long || e.person.person_name || "" : e.phrase).trim())
    .filter((t) => t !== "")
    .join(" ");
}

const TOKEN = /\{([a-z0-9_:|]+)\}/g;
const PERSON_TOKENS = new Set(Object.keys(personFromSubject({ id: 0, display_name: "" })).concat(COLUMN_TOKENS));

export const usesPersonToken = (template: string) =>
  [...template.matchAll(TOKEN)].some((m) => m[1]!.split("|").some((n) => PERSON_TOKENS.has(n)));
export const usesCodeToken = (template: string) =>
  [...template.matchAll(TOKEN)].some((m) => m[1]!.split("|").some((n) => CODE_TOKENS.includes(n)));

function renderWith(template: string, lookup: (name: string) => string): string {
  return template.replace(TOKEN, (_all, names: string) => {
    for (const name of names.split("|")) {
      const v = lookup(name).trim();
      if (v !== "") return v;
    }
    return "";
  });
}

const tidy = (text: string) =>
  text
    .replace(/\s{2,}/g, " ")
    .replace(/\s+([,.;:!?])/g, "$1")
    .replace(/,{2,}/g, ",")
    .replace(/^[\s,]+|[\s,]+$/g, "")
    .trim();

export interface Composition {
  people: PersonContext[];
  shared: TokenContext;
}

// One field's template for the photo: a list field gives one item per person
// (and one for the items without a person token); a text field joins each
// person token's values with ", ", and is empty while no one is tagged.
export function composeField(id: string, template: string, c: Composition): string {
  const shared = (name: string) => c.shared[name] ?? "";
  if (isListLike(id)) {
    const items: string[] = [];
    for (const raw of template.split(",")) {
      const item = raw.trim();
      if (!hasToken(item)) {
        items.push(item);
        continue;
      }
      if (usesPersonToken(item))
        for (const p of c.people) items.push(tidy(renderWith(item, (n) => p[n] ?? shared(n))));
      else items.push(tidy(renderWith(item, shared)));
    }
    return mergeListItems(items).join(", ");
  }
  // A caption about people says nothing while no one is tagged.
  if (c.people.length === 0 && usesPersonToken(template)) return "";
  const joined = (name: string) =>
    PERSON_TOKENS.has(name)
      ? mergeListItems(c.people.map((p) => p[name] ?? "")).join(", ")
      : shared(name);
  return tidy(renderWith(template, joined));
}

const WRITABLE = FIELD_CATALOGUE.filter((f) => !f.slot && (!f.camera || f.id === "user_comment"));
const WRITABLE_BY_ID = new Map(WRITABLE.map((f) => [f.id, f]));

const holdsManaged = (text: string, managed: ReadonlySet<string>) => {
  const lower = text.toLowerCase();
  return [...managed].some((n) => n !== "" && lower.includes(n));
};

// The fields to write for one photo. Tokened fields follow the tags: a list
// field keeps the items the tags do not manage and takes the composed ones; a
// text field takes the composed text, and is cleared when that is empty only
// if it still names someone the tags manage. Plain texts fill empty fields.
export function captionChanges(
  templates: Record<string, string>,
  c: Composition,
  current: Record<string, string>,
  managed: ReadonlySet<string>,
): ApplyFieldInput[] {
  const out: ApplyFieldInput[] = [];
  for (const [id, template] of Object.entries(templates)) {
    const f: MetadataField | undefined = WRITABLE_BY_ID.get(id);
    if (!f || template.trim() === "") continue;
    const now = current[id] ?? "";
    let value: string;
    if (!hasToken(template)) {
      if (now.trim() !== "") continue;
      value = template;
    } else if (isListLike(id)) {
      const kept = now.split(",").filter((item) => !managed.has(item.trim().toLowerCase()));
      value = mergeListItems([...kept, ...composeField(id, template, c).split(",")]).join(", ");
    } else {
      value = composeField(id, template, c);
      if (value === "" && !holdsManaged(now, managed)) continue;
    }
    if (value === now) continue;
    out.push({ tag: f.tag, value, list: f.list });
  }
  return out;
}

const folderOf = (path: string) => {
  const i = path.lastIndexOf("/");
  return i > 0 ? path.slice(0, i) : "/";
};

function readFolderTemplates(text: unknown): Record<string, Record<string, string>> {
  let parsed: unknown;
  try {
    parsed = typeof text === "string" ? JSON.parse(text) : null;
  } catch {
    parsed = null;
  }
  const out: Record<string, Record<string, string>> = {};
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return out;
  for (const [folder, fields] of Object.entries(parsed as Record<string, unknown>)) {
    const t = readTemplateObject(JSON.stringify(fields));
    if (t && Object.keys(t).length > 0) out[folder] = t;
  }
  return out;
}

// Looks up subjects and roster rows once for all the photos of a run.
export function createPeopleSource(invoke: Invoke) {
  const subjects = new Map<number, Promise<SubjectRecord | null>>();
  const rosters = new Map<number, Promise<RosterRecordFields | null>>();
  const tables = new Map<string, Promise<Map<string, RosterPerson>>>();

  const subject = (id: number) => {
    let got = subjects.get(id);
    if (!got) {
      got = invoke<SubjectRecord | null>("subjects_get", { id }).catch(() => null);
      subjects.set(id, got);
    }
    return got;
  };
  const roster = (id: number) => {
    let got = rosters.get(id);
    if (!got) {
      got = invoke<RosterRecordFields | null>("rosters_get", { id }).catch(() => null);
      rosters.set(id, got);
    }
    return got;
  };
  // Rows by lower-cased shortcode, of a version or of the roster's current rows.
  const table = (rosterId: number | null, versionId: number | null) => {
    const key = `${rosterId}:${versionId}`;
    let got = tables.get(key);
    if (!got) {
      got = (async () => {
        const r = rosterId !== null ? await roster(rosterId) : null;
        const rows =
          versionId !== null
            ? await invoke<RosterRowRecord[]>("roster_version_rows_list", { versionId })
            : await invoke<RosterRowRecord[]>("roster_rows_list", { rosterId });
        const settings =
          rosterId !== null
            ? await invoke<TeamSettingRecord[]>("roster_team_settings_list", { rosterId }).catch(() => [])
            : [];
        const entry = fieldRosterEntry(
          r ?? ({ id: rosterId ?? 0, columns_config_json: null } as unknown as RosterRecordFields),
          rows ?? [],
          settings ?? [],
        );
        return new Map(entry.rows.map((row) => [row.shortcode.toLowerCase(), row]));
      })().catch(() => new Map());
      tables.set(key, got);
    }
    return got;
  };

  const folderNames = new Map<string, Promise<string[]>>();

  return {
    // The players of the roster bound to a folder: names a removed roster tag leaves behind.
    rosterNames(folder: string): Promise<string[]> {
      let got = folderNames.get(folder);
      if (!got) {
        got = (async () => {
          const eff = await invoke<{ roster_id: number | null } | null>("roster_effective_for_folder", { folderPath: folder });
          if (!eff?.roster_id) return [];
          const rows = await table(eff.roster_id, null);
          return [...rows.values()].filter((r) => r.person).map((r) => r.person!.person_name || r.name);
        })().catch(() => []);
        folderNames.set(folder, got);
      }
      return got;
    },
    async person(tag: PhotoIptcTag): Promise<PersonContext | null> {
      let ctx: PersonContext | null = null;
      if (tag.tag_kind === "tagwise_subject" && tag.subject_id !== null) {
        const s = await subject(tag.subject_id);
        ctx = s ? personFromSubject(s) : null;
      } else if (tag.tag_kind === "csv_roster") {
        const code = (tag.roster_code ?? "").toLowerCase();
        let version: number | null = null;
        if (tag.roster_id === null) version = tag.roster_version_id;
        else {
          const r = await roster(tag.roster_id);
          const currentVersion = r?.current_version_id ?? null;
          if (tag.roster_version_id !== null && tag.roster_version_id !== currentVersion) version = tag.roster_version_id;
        }
        if (tag.roster_id === null && version === null) return null;
        const row = (await table(tag.roster_id, version)).get(code);
        ctx = row ? personFromRosterRow(row, tag.roster_code ?? "") : null;
      }
      if (!ctx) return null;
      if (tag.hide_number) ctx = hideNumber(ctx);
      return qualify(ctx, tag.qualifier);
    },
  };
}

// The composition of one photo from its tags, in tag order.
export async function composeFromTags(
  tags: readonly PhotoIptcTag[],
  person: (t: PhotoIptcTag) => Promise<PersonContext | null>,
  photo: TokenContext,
): Promise<Composition> {
  const people: PersonContext[] = [];
  const entries: ({ person: PersonContext } | { phrase: string })[] = [];
  for (const t of tags) {
    if (t.tag_kind === "tagwise_subject" || t.tag_kind === "csv_roster") {
      const p = await person(t);
      if (p) {
        people.push(p);
        entries.push({ person: p });
      }
    } else if (t.tag_kind === "common_code") {
      entries.push({ phrase: frozenColumns(t)?.[0] ?? "" });
    }
  }
  return { people, shared: { ...photo, ...codeContext(tags), sequence: sequenceText(entries) } };
}

export interface TemplatesSource {
  forPhoto(path: string): Record<string, string>;
}

export async function loadCaptionTemplates(invoke: Invoke): Promise<TemplatesSource> {
  const folders = readFolderTemplates(
    await invoke<string | null>("settings_get", { key: FOLDER_TEMPLATES_KEY }).catch(() => null),
  );
  const fallback = await loadDefaultXmpTemplate(invoke).catch(() => ({}));
  return { forPhoto: (path) => folders[folderOf(path)] ?? fallback };
}

// The caption write-through: answers how many photos were written and how
// many skipped (no templates, nothing changed, or a failure).
export async function writeCaptionsFromTags(
  invoke: Invoke,
  paths: readonly string[],
  managedNames: readonly string[],
  now: Date = new Date(),
): Promise<CaptionWriteAnswer> {
  const photos = [...new Set(paths)];
  if (photos.length === 0) return { photosWritten: 0, photosSkipped: 0, errors: [] };
  const templates = await loadCaptionTemplates(invoke);
  const given = managedNames.map((n) => n.trim().toLowerCase()).filter((n) => n !== "");
  const wanted = photos.filter((p) => Object.keys(templates.forPhoto(p)).length > 0);
  let written = 0;
  const errors: string[] = [];
  const named = (path: string, text: string) => `${path.slice(path.lastIndexOf("/") + 1)}: ${text}`;
  if (wanted.length > 0) {
    const { tokens, tags } = await tokensForPhotos(invoke, wanted, null, readTagsFor());
    const people = createPeopleSource(invoke);
    for (const path of wanted) {
      try {
        const list = await invoke<PhotoIptcTag[]>("photo_iptc_tags_list", { filePath: path });
        const current = currentValues(tags.get(path) ?? {});
        const composition = await composeFromTags(
          Array.isArray(list) ? list : [],
          (t) => people.person(t),
          photoContext(path, current, tokens.get(path) ?? {}, now),
        );
        // The caller's names, the folder roster's players and whoever is tagged here.
        const managed = new Set(given);
        for (const n of await people.rosterNames(folderOf(path))) if (n.trim()) managed.add(n.trim().toLowerCase());
        for (const p of composition.people) for (const n of [p.person_name, p.fullname]) if (n) managed.add(n.toLowerCase());
        const fields = captionChanges(templates.forPhoto(path), composition, current, managed);
        if (fields.length === 0) continue;
        const outcomes = await invoke<{ file_path: string; ok: boolean; error?: string | null }[]>("metadata_apply", {
          filePaths: [path],
          fields,
        });
        const bad = (outcomes ?? []).find((o) => !o.ok);
        if ((outcomes ?? []).length > 0 && !bad) written++;
        else errors.push(named(path, bad?.error || "nothing was written"));
      } catch (err) {
        errors.push(named(path, errorText(err)));
      }
    }
  }
  return { photosWritten: written, photosSkipped: photos.length - written, errors };
}
