// Records of the people commands and the pure rules of the people screens:
// sorting, filtering, selection, the texts that carry counts, and the
// payloads built from what the user typed.

export interface Organization {
  id: number;
  name: string;
  org_type: string | null;
  notes: string | null;
  stamp_templates: string | null;
  created_at: string;
  updated_at: string;
  cloud_client_id: string | null;
}

export interface Subject {
  id: number;
  external_id: string;
  display_name: string;
  organization_id: number;
  grade_or_year: string | null;
  team_or_group: string | null;
  is_staff: boolean;
  notes: string | null;
  category_id: number | null;
  subcategory_id: number | null;
  thumbnail_path: string | null;
  jersey_number: string | null;
  position: string | null;
  reference: string | null;
  created_at?: string;
  updated_at?: string;
}

export interface Category {
  id: number;
  organization_id: number;
  name: string;
  description: string | null;
  sort_order: number;
  subject_count?: number;
}

export interface Subcategory {
  id: number;
  category_id: number;
  name: string;
  display_name: string | null;
  description?: string | null;
  team_name: string | null;
  reference_base: string | null;
  sort_order: number;
  subject_count?: number;
}

export interface Job {
  id: number;
  external_id: string;
  name: string;
  organization_id: number;
  shoot_date: string | null;
  status: string;
  source_folder: string | null;
}

export interface MoveAnswer {
  moved: number;
  skipped: string[];
}

export type Scope =
  | { kind: "all" }
  | { kind: "uncategorized" }
  | { kind: "category"; categoryId: number }
  | { kind: "subcategory"; categoryId: number; subcategoryId: number };

export const ALL: Scope = { kind: "all" };

export function sameScope(a: Scope, b: Scope): boolean {
  if (a.kind !== b.kind) return false;
  if (a.kind === "category" && b.kind === "category") return a.categoryId === b.categoryId;
  if (a.kind === "subcategory" && b.kind === "subcategory")
    return a.subcategoryId === b.subcategoryId;
  return true;
}

export const STORAGE_SELECTED_ORG = "vyn-local.selected-org-id";
export const STORAGE_SORT = "vyn-local.subjects.sort";
export const STORAGE_EXPANDED_ORGS = "vyn-local.subjects.expanded-orgs";

export const SUBJECTS_DRAG_TYPE = "application/x-lumora-subjects";

export function plural(n: number, one: string, many: string): string {
  return n === 1 ? one : many;
}

// --- Re-indexing ------------------------------------------------------------------

export type ToastKind = "info" | "success" | "warning" | "error";

// What the core answers for a run over stored headshots (the per-subject outcomes are not shown).
export interface IndexHeadshotsResult {
  organization_id: number;
  total: number;
  created: number;
  no_face: number;
  duplicate: number;
  errored: number;
  no_thumbnail: number;
}

export interface ReindexJerseyResult {
  total: number;
  updated: number;
  no_digits: number;
  skipped_no_source: number;
  errored: number;
}

export interface IndexHeadshotsProgress {
  organization_id: number;
  total: number;
  completed: number;
  current_path: string;
  current_external_id: string;
  status: string;
  error_message: string | null;
}

export function enrollSavedToast(r: IndexHeadshotsResult): [string, ToastKind] {
  if (r.total === 0)
    return ["Nothing to enroll — every subject already has an embedding or none have a stored headshot path.", "info"];
  return [
    `Enrolled ${r.created} of ${r.total} subjects · ${r.no_face} no-face · ${r.errored} errored.`,
    r.created > 0 ? "success" : "info",
  ];
}

export function allOrgsQuestion(organizations: number): string {
  return `Index saved headshots for ALL ${organizations} ${plural(organizations, "organization", "organizations")}? This runs serially and can take a few minutes per org with many subjects.`;
}

export interface AllOrgsSum {
  created: number;
  total: number;
  no_face: number;
  errored: number;
  done: number;
  failed: number;
}

export function allOrgsToast(sum: AllOrgsSum, organizations: number): [string, ToastKind] {
  const failed = sum.failed > 0 ? ` (${sum.failed} failed)` : "";
  return [
    `All orgs — enrolled ${sum.created} of ${sum.total} subjects across ${sum.done}/${organizations} ${plural(organizations, "org", "orgs")}${failed}. ${sum.no_face} no-face · ${sum.errored} errored.`,
    sum.created > 0 ? "success" : "info",
  ];
}

export function reindexToast(r: ReindexJerseyResult): [string, ToastKind] {
  return [
    `Reindex done — ${r.updated} updated, ${r.no_digits} no digits, ${r.skipped_no_source} skipped, ${r.errored} errored.`,
    r.updated > 0 ? "success" : "info",
  ];
}

// "Indexing saved 3 / 10", and the bar's rounded percent.
export function indexProgressText(allOrgs: boolean, p: { completed: number; total: number }): string {
  return `${allOrgs ? "Indexing saved (all orgs) " : "Indexing saved "}${p.completed} / ${p.total}`;
}

export function progressPercent(p: { completed: number; total: number }): number {
  return p.total > 0 ? Math.round((100 * p.completed) / p.total) : 0;
}

export function trimOrNull(text: string): string | null {
  const t = text.trim();
  return t === "" ? null : t;
}

export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

export function isLocal(org: Organization): boolean {
  return org.cloud_client_id === null || org.cloud_client_id === undefined;
}

export function subcategoryLabel(s: Subcategory): string {
  return s.display_name && s.display_name !== "" ? s.display_name : s.name;
}

// --- Filter and sort ----------------------------------------------------------

export type SortOrder = "name" | "last" | "number" | "position";

export function readSortOrder(stored: string | null): SortOrder {
  return stored === "last" || stored === "number" || stored === "position" ? stored : "name";
}

export function filterSubjects(list: readonly Subject[], filter: string): Subject[] {
  const needle = filter.trim().toLowerCase();
  if (needle === "") return [...list];
  return list.filter((s) =>
    [s.display_name, s.external_id, s.team_or_group, s.jersey_number, s.position].some(
      (v) => v !== null && v !== undefined && v.toLowerCase().includes(needle),
    ),
  );
}

const baseCollator = new Intl.Collator(undefined, { sensitivity: "base" });
const byName = (a: Subject, b: Subject) => a.display_name.localeCompare(b.display_name);

function lastWord(name: string): string {
  const words = name.trim().split(/\s+/);
  return words[words.length - 1] ?? "";
}

function comparePosition(a: Subject, b: Subject): number {
  const pa = (a.position ?? "").trim();
  const pb = (b.position ?? "").trim();
  if (pa === "" && pb === "") return 0;
  if (pa === "") return 1;
  if (pb === "") return -1;
  return baseCollator.compare(pa, pb);
}

function readNumber(text: string): number | null {
  if (text === "") return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

export function sortSubjects(list: readonly Subject[], order: SortOrder): Subject[] {
  if (order === "name") return [...list];
  const compare = (a: Subject, b: Subject): number => {
    if (order === "last") return baseCollator.compare(lastWord(a.display_name), lastWord(b.display_name));
    if (order === "number") {
      const na = readNumber((a.jersey_number ?? "").trim());
      const nb = readNumber((b.jersey_number ?? "").trim());
      if (na !== null && nb !== null) return na - nb;
      if (na !== null) return -1;
      if (nb !== null) return 1;
    }
    return comparePosition(a, b);
  };
  return [...list].sort((a, b) => compare(a, b) || byName(a, b));
}

// --- Selection -----------------------------------------------------------------

export interface Selection {
  ids: ReadonlySet<number>;
  anchor: number | null;
}

export const NO_SELECTION: Selection = { ids: new Set(), anchor: null };

export function clickSelect(
  sel: Selection,
  id: number,
  mods: { toggle: boolean; range: boolean },
  visible: readonly number[],
): Selection {
  if (mods.range && sel.anchor !== null) {
    const from = visible.indexOf(sel.anchor);
    const to = visible.indexOf(id);
    if (from >= 0 && to >= 0) {
      const ids = new Set(sel.ids);
      for (let i = Math.min(from, to); i <= Math.max(from, to); i++) ids.add(visible[i]);
      return { ids, anchor: sel.anchor };
    }
  }
  if (mods.toggle) {
    const ids = new Set(sel.ids);
    if (ids.has(id)) ids.delete(id);
    else ids.add(id);
    return { ids, anchor: id };
  }
  return { ids: new Set([id]), anchor: id };
}

// The people a drag carries: the whole selection when the card is in it.
export function dragIds(sel: Selection, id: number): number[] {
  return sel.ids.has(id) ? [...sel.ids] : [id];
}

// --- Texts with counts ------------------------------------------------------------

export function facesBadge(n: number): string {
  return `${n} ${plural(n, "face", "faces")}`;
}

export function peopleCount(n: number): string {
  return `${n} ${plural(n, "person", "people")}`;
}

// The answer of a move: [message, kind]. A drop says "already there", the
// dialog "already at destination".
export function moveToast(answer: MoveAnswer, where: "there" | "destination"): [string, "error" | "success"] {
  if (answer.skipped.length > 0) {
    const place = where === "there" ? "already there" : "already at destination";
    return [
      `Moved ${answer.moved} — skipped ${answer.skipped.length} (same Person ID ${place}): ${answer.skipped.join(", ")}`,
      "error",
    ];
  }
  return [`Moved ${peopleCount(answer.moved)}`, "success"];
}

export function bulkDeleteToast(count: number, sent: number): string {
  if (count === sent) return `${count} ${plural(count, "subject", "subjects")} deleted`;
  return `${count}/${sent} deleted (some had already been removed)`;
}

export function scopeLabel(
  scope: Scope,
  categories: readonly Category[],
  subcategories: readonly Subcategory[],
  filter: string,
): string {
  const categoryName = (id: number) => categories.find((c) => c.id === id)?.name;
  let label: string;
  if (scope.kind === "all") label = "All subjects";
  else if (scope.kind === "uncategorized") label = "Uncategorized subjects";
  else if (scope.kind === "category") label = `Category “${categoryName(scope.categoryId) ?? ""}”`;
  else {
    const sub = subcategories.find((s) => s.id === scope.subcategoryId);
    const subName = sub ? subcategoryLabel(sub) : "";
    const cat = categoryName(scope.categoryId);
    label = cat === undefined ? `Subcategory “${subName}”` : `“${cat} › ${subName}”`;
  }
  const f = filter.trim();
  return f === "" ? label : `${label} matching “${f}”`;
}

// The `label` the CSV screen shows for the scope it was opened with.
export function csvScopeLabel(
  orgName: string,
  scope: Scope,
  categories: readonly Category[],
  subcategories: readonly Subcategory[],
): string {
  if (scope.kind === "uncategorized") return `${orgName} › Uncategorized`;
  if (scope.kind === "all") return orgName;
  const cat = categories.find((c) => c.id === scope.categoryId)?.name ?? "";
  if (scope.kind === "category") return `${orgName} › ${cat}`;
  const sub = subcategories.find((s) => s.id === scope.subcategoryId);
  return `${orgName} › ${cat} › ${sub ? subcategoryLabel(sub) : ""}`;
}

export function csvRoute(
  orgId: number,
  orgName: string,
  scope: Scope,
  categories: readonly Category[],
  subcategories: readonly Subcategory[],
): string {
  const q = new URLSearchParams();
  q.set("org", String(orgId));
  if (scope.kind === "category" || scope.kind === "subcategory") q.set("cat", String(scope.categoryId));
  if (scope.kind === "subcategory") q.set("sub", String(scope.subcategoryId));
  q.set("label", csvScopeLabel(orgName, scope, categories, subcategories));
  return `/subjects/csv?${q.toString()}`;
}

// --- Payloads ---------------------------------------------------------------------

export interface UpdateSubject {
  id: number;
  external_id: string;
  display_name: string;
  grade_or_year: string | null;
  team_or_group: string | null;
  is_staff: boolean;
  notes: string | null;
  category_id: number | null;
  subcategory_id: number | null;
  jersey_number: string | null;
  position: string | null;
  reference: string | null;
}

export function updateFromStored(s: Subject): UpdateSubject {
  return {
    id: s.id,
    external_id: s.external_id,
    display_name: s.display_name,
    grade_or_year: s.grade_or_year ?? null,
    team_or_group: s.team_or_group ?? null,
    is_staff: s.is_staff,
    notes: s.notes ?? null,
    category_id: s.category_id ?? null,
    subcategory_id: s.subcategory_id ?? null,
    jersey_number: s.jersey_number ?? null,
    position: s.position ?? null,
    reference: s.reference ?? null,
  };
}

export type InlineField = "display_name" | "jersey_number" | "position" | "team_or_group";

// The update an inline edit sends, or null when the trimmed text is unchanged.
export function inlineUpdate(s: Subject, field: InlineField, typed: string): UpdateSubject | null {
  const text = typed.trim();
  if (text === (s[field] ?? "").trim()) return null;
  const payload = updateFromStored(s);
  if (field === "display_name") payload.display_name = text;
  else payload[field] = text === "" ? null : text;
  return payload;
}

// "{name}_subjects.csv": runs of anything but ASCII letters, digits, "_" and
// "-" become one "_", then lower case.
export function csvFileName(orgName: string | undefined): string {
  const base = (orgName ?? "subjects").replace(/[^A-Za-z0-9_-]+/g, "_").toLowerCase();
  return `${base}_subjects.csv`;
}

export function teamApplyHint(newTeam: string, oldTeam: string | null): string | null {
  const next = newTeam.trim();
  const old = (oldTeam ?? "").trim();
  if (next === "" || next === old) return null;
  return `Save applies "${next}" to everyone here whose team is empty or still "${old === "" ? "unset" : old}". People with their own team keep it.`;
}

export function categoryDeleteRefusal(c: Category): string | null {
  const n = c.subject_count ?? 0;
  return n > 0 ? `Can't delete ${c.name} — ${n} subject(s) still inside. Move them first.` : null;
}

export function subcategoryDeleteRefusal(s: Subcategory): string | null {
  const n = s.subject_count ?? 0;
  return n > 0 ? `Can't delete subcategory — ${n} subject(s) still inside.` : null;
}
