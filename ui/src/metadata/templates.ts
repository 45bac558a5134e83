// Named editor templates, kept in the setting metadata_templates, and the
// Person Defaults fill from the default XMP template.
import type { Invoke } from "../shotmark/matching";
import { FIELD_CATALOGUE } from "./fieldCatalogue";
import type { ApplyMode, EditorValues } from "./resolve";

export const TEMPLATES_KEY = "metadata_templates";
export const ACTIVE_TEMPLATE_KEY = "metadata_active_template";
export const INGEST_PROFILES_KEY = "ingest_profiles";
export const INGEST_TEMPLATE_NAME_KEY = "vyn-local.browse.ingestTemplateName";
export const DEFAULT_NAME = "Default";

export interface TeamEntry {
  item_key: string;
  version: number;
  locked: boolean;
}

export interface MetaTemplate extends EditorValues {
  shotmarkSetId: number | null;
  team?: TeamEntry;
}

export type Templates = Record<string, MetaTemplate>;

function asRecord(v: unknown): Record<string, unknown> {
  return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}

export function blankTemplate(): MetaTemplate {
  return completeTemplate({});
}

// Every catalogue field present: empty and unchecked unless stored.
export function completeTemplate(raw: unknown): MetaTemplate {
  const r = asRecord(raw);
  const values = asRecord(r.values);
  const apply = asRecord(r.apply);
  const mode = asRecord(r.mode);
  const out: MetaTemplate = { values: {}, apply: {}, mode: {}, shotmarkSetId: null };
  for (const f of FIELD_CATALOGUE) {
    out.values[f.id] = typeof values[f.id] === "string" ? (values[f.id] as string) : "";
    out.apply[f.id] = apply[f.id] === true;
    const m = mode[f.id];
    if (m === "append" || m === "replace") out.mode[f.id] = m as ApplyMode;
  }
  const id = r.shotmarkSetId;
  out.shotmarkSetId = typeof id === "number" && Number.isInteger(id) ? id : null;
  const team = asRecord(r.team);
  if (typeof team.item_key === "string") {
    out.team = { item_key: team.item_key, version: Number(team.version ?? 0), locked: team.locked === true };
  }
  return out;
}

export function readTemplates(text: string | null | undefined): Templates {
  let parsed: unknown = {};
  try {
    parsed = JSON.parse(text ?? "{}");
  } catch {
    parsed = {};
  }
  const out: Templates = {};
  for (const [name, t] of Object.entries(asRecord(parsed))) out[name] = completeTemplate(t);
  if (!out[DEFAULT_NAME]) out[DEFAULT_NAME] = blankTemplate();
  return out;
}

export async function loadTemplates(invoke: Invoke): Promise<{ templates: Templates; active: string }> {
  let templates: Templates;
  try {
    templates = readTemplates(await invoke<string | null>("settings_get", { key: TEMPLATES_KEY }));
  } catch {
    templates = readTemplates(null);
  }
  const stored = await invoke<string | null>("settings_get", { key: ACTIVE_TEMPLATE_KEY }).catch(() => null);
  const active = stored && templates[stored] ? stored : DEFAULT_NAME;
  return { templates, active };
}

export function storeTemplates(invoke: Invoke, templates: Templates): Promise<unknown> {
  return invoke("settings_set", { key: TEMPLATES_KEY, value: JSON.stringify(templates) });
}

export const isLocked = (t: MetaTemplate | undefined) => t?.team?.locked === true;
export const quoted = (name: string) => `"${name}"`;

export function snapshot(state: EditorValues & { shotmarkSetId: number | null }): MetaTemplate {
  return completeTemplate({ ...state });
}

export type Outcome = { ok: true; templates: Templates } | { ok: false; error: string };

// Save keeps the team entry; a locked team template refuses.
export function saveInto(templates: Templates, name: string, state: MetaTemplate): Outcome {
  const existing = templates[name];
  if (isLocked(existing)) {
    return { ok: false, error: `${quoted(name)} is locked by your team. Save As… to keep a local copy.` };
  }
  const copy = snapshot(state);
  delete copy.team;
  if (existing?.team) copy.team = existing.team;
  return { ok: true, templates: { ...templates, [name]: copy } };
}

export type SaveAsCheck = { kind: "error"; error: string } | { kind: "confirm" } | { kind: "save"; name: string };

export function checkSaveAs(templates: Templates, typed: string, confirmed: boolean): SaveAsCheck {
  const name = typed.trim();
  if (name === "") return { kind: "error", error: "Name is required" };
  if (templates[name] && !confirmed) return { kind: "confirm" };
  return { kind: "save", name };
}

export function saveAs(templates: Templates, name: string, state: MetaTemplate): Templates {
  const copy = snapshot(state);
  delete copy.team;
  return { ...templates, [name]: copy };
}

export function renameTemplate(templates: Templates, from: string, typed: string): Outcome | { ok: true; unchanged: true } {
  const to = typed.trim();
  if (from === DEFAULT_NAME) return { ok: false, error: "The Default template can't be renamed" };
  if (isLocked(templates[from])) return { ok: false, error: "Locked by your team" };
  if (to === "") return { ok: false, error: "Enter a name" };
  if (to === from) return { ok: true, unchanged: true };
  if (templates[to]) return { ok: false, error: `${quoted(to)} already exists` };
  const next: Templates = {};
  for (const [name, t] of Object.entries(templates)) next[name === from ? to : name] = t;
  return { ok: true, templates: next };
}

// Ingest profiles name the template they apply; a rename follows into them.
export async function renameInIngestProfiles(
  invoke: Invoke,
  from: string,
  to: string,
  storage: { get: (k: string) => string | null; set: (k: string, v: string) => void },
): Promise<void> {
  const text = await invoke<string | null>("settings_get", { key: INGEST_PROFILES_KEY });
  if (text) {
    let profiles: unknown;
    try {
      profiles = JSON.parse(text);
    } catch {
      profiles = undefined;
    }
    let changed = false;
    const rename = (p: unknown) => {
      const r = asRecord(p);
      if (r.templateName === from) {
        r.templateName = to;
        changed = true;
      }
    };
    if (Array.isArray(profiles)) profiles.forEach(rename);
    else if (profiles && typeof profiles === "object") Object.values(profiles).forEach(rename);
    if (changed) await invoke("settings_set", { key: INGEST_PROFILES_KEY, value: JSON.stringify(profiles) });
  }
  if (storage.get(INGEST_TEMPLATE_NAME_KEY) === from) storage.set(INGEST_TEMPLATE_NAME_KEY, to);
}

export type DeleteOutcome =
  | { ok: true; templates: Templates; active: string; notice: string }
  | { ok: false; error: string };

export function deleteTemplates(templates: Templates, names: string[], active: string): DeleteOutcome {
  const chosen = names.filter((n) => n !== DEFAULT_NAME && templates[n]);
  if (chosen.length === 0) return { ok: false, error: "Can't delete the Default template" };
  const locked = chosen.filter((n) => isLocked(templates[n]));
  if (locked.length > 0) {
    return {
      ok: false,
      error: chosen.length === 1 ? `${quoted(chosen[0]!)} is locked by your team` : `${locked.length} of those are locked by your team`,
    };
  }
  const next = { ...templates };
  for (const n of chosen) delete next[n];
  return {
    ok: true,
    templates: next,
    active: chosen.includes(active) ? DEFAULT_NAME : active,
    notice: chosen.length === 1 ? `Deleted ${quoted(chosen[0]!)}` : `Deleted ${chosen.length} templates`,
  };
}

export function shareNotice(name: string, version: number): string {
  return version <= 1 ? `${quoted(name)} shared with the team.` : `${quoted(name)}: team copy updated (v${version}).`;
}

export interface TokenSet {
  id: string;
  name: string;
  text: string;
  placeholder?: string;
  field?: string;
}

export function readTokenSets(text: string | null | undefined): TokenSet[] {
  let v: unknown;
  try {
    v = JSON.parse(text ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(v)) return [];
  return v
    .map((raw, i) => {
      const r = asRecord(raw);
      const set: TokenSet = { id: typeof r.id === "string" ? r.id : `set-${i}`, name: String(r.name ?? ""), text: String(r.text ?? "") };
      if (typeof r.placeholder === "string" && r.placeholder !== "") set.placeholder = r.placeholder;
      if (typeof r.field === "string" && r.field !== "") set.field = r.field;
      return set;
    })
    .filter((s) => s.name !== "");
}

const PERSON = "{person_name}";

// Person Defaults: token sets with a placeholder swap in, then the default
// template fills empty fields and adds {person_name} where it is missing.
export function applyPersonDefaults(
  state: EditorValues,
  defaults: Record<string, string>,
  sets: TokenSet[],
): { state: EditorValues; changed: number } | { error: string } {
  const entries = Object.entries(defaults).filter(([, t]) => t.trim() !== "");
  const swaps = sets.filter((s) => s.placeholder && s.text);
  if (entries.length === 0 && swaps.length === 0) {
    return { error: "Default XMP template is empty — set it up from Settings → Tagwise Metadata" };
  }
  const values = { ...state.values };
  const apply = { ...state.apply };
  const touched = new Set<string>();
  for (const set of swaps) {
    const ids = set.field ? [set.field] : FIELD_CATALOGUE.map((f) => f.id);
    for (const id of ids) {
      const before = values[id] ?? "";
      const after = before.split(set.placeholder!).join(set.text);
      if (after !== before) {
        values[id] = after;
        apply[id] = true;
        touched.add(id);
      }
    }
  }
  const known = new Set(FIELD_CATALOGUE.map((f) => f.id));
  for (const [id, text] of entries) {
    if (!known.has(id)) continue;
    const now = values[id] ?? "";
    if (now.trim() === "") {
      values[id] = text;
    } else if (text.includes(PERSON) && !now.includes(PERSON)) {
      values[id] = `${now.replace(/[,\s]+$/, "")}, ${PERSON}`;
    } else continue;
    apply[id] = true;
    touched.add(id);
  }
  return { state: { values, apply, mode: state.mode }, changed: touched.size };
}

export function personDefaultsNotice(changed: number): string {
  return changed === 0 ? "Defaults are already in every mapped field" : `Applied defaults to ${changed} field${changed === 1 ? "" : "s"}`;
}
