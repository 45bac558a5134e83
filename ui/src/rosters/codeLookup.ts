// The common-code pickers' shared rules: a code lookup map built from an
// ordered list of code sets, and the Tagwise scope a list is read for.
import { expandTeamSlots, type TeamSlotSetting } from "./captionCells";
import { codeSetCells, type Cells, type CodeSetRowRecord } from "./rows";

type Invoke = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;

// The first set holding a code wins; a set whose rows cannot be read is skipped.
export async function codeLookupMap(
  invoke: Invoke,
  setIds: number[],
  teams?: { slots: TeamSlotSetting[]; league: string | null | undefined },
): Promise<Map<string, Cells>> {
  const lists = await Promise.all(
    setIds.map((setId) => invoke<CodeSetRowRecord[]>("code_set_rows_list", { setId }).catch(() => null)),
  );
  const map = new Map<string, Cells>();
  for (const rows of lists) {
    for (const row of rows ?? []) {
      if (!row.code) continue;
      const key = row.code.toLowerCase();
      if (map.has(key)) continue;
      const cells = codeSetCells(row);
      map.set(key, teams ? (cells.map((c) => expandTeamSlots(c, teams.slots, teams.league).text) as Cells) : cells);
    }
  }
  return map;
}

export type CodeScope = { kind: "subcategory"; id: number } | { kind: "category"; id: number };

export interface ScopedSubject {
  category_id?: number | null;
  subcategory_id?: number | null;
}

// The smallest team id among the subjects, else the smallest category id.
export function scopeOfSubjects(subjects: ScopedSubject[]): CodeScope | null {
  const ids = (pick: (s: ScopedSubject) => number | null | undefined) =>
    subjects.map(pick).filter((v): v is number => typeof v === "number" && v > 0);
  const teams = ids((s) => s.subcategory_id);
  if (teams.length > 0) return { kind: "subcategory", id: Math.min(...teams) };
  const categories = ids((s) => s.category_id);
  return categories.length > 0 ? { kind: "category", id: Math.min(...categories) } : null;
}

// A team is read alone: it never falls back to its category's list here.
export function scopeQuery(scope: CodeScope): { subcategoryId: number | null; categoryId: number | null } {
  return scope.kind === "subcategory"
    ? { subcategoryId: scope.id, categoryId: null }
    : { subcategoryId: null, categoryId: scope.id };
}

export async function scopeCodeSets(invoke: Invoke, scope: CodeScope): Promise<number[]> {
  try {
    const ids = await invoke<number[]>("tagwise_code_sets_for_scope", scopeQuery(scope));
    return Array.isArray(ids) ? ids : [];
  } catch {
    return [];
  }
}

export function replaceScopeCodeSets(invoke: Invoke, scope: CodeScope, setId: number | null): Promise<unknown> {
  return invoke("tagwise_code_sets_replace_for_scope", {
    scopeKind: scope.kind,
    scopeId: scope.id,
    setIds: setId === null ? [] : [setId],
  });
}

// The Tagwise selection that applies to a folder, as far as the code pickers read it.
export interface TagwiseSelectionCodes {
  codeSetIds?: number[] | null;
  teamIds?: number[] | null;
  categoryId?: number | null;
}

// The job workspace and the photo tagging dialog: the selection's own list, else the scope's.
export async function codeSetsInUse(invoke: Invoke, selection: TagwiseSelectionCodes | null, scope: CodeScope | null): Promise<number[]> {
  if (selection?.codeSetIds && selection.codeSetIds.length > 0) return selection.codeSetIds;
  return scope ? scopeCodeSets(invoke, scope) : [];
}

// The folder Tagwise dialog's first checks: the selection's list, else its first team's, else its category's.
export async function folderDialogChecks(invoke: Invoke, selection: TagwiseSelectionCodes | null): Promise<number[]> {
  if (!selection) return [];
  if (selection.codeSetIds && selection.codeSetIds.length > 0) return selection.codeSetIds;
  const team = selection.teamIds?.[0];
  if (typeof team === "number" && team > 0) return scopeCodeSets(invoke, { kind: "subcategory", id: team });
  const category = selection.categoryId;
  if (typeof category === "number" && category > 0) return scopeCodeSets(invoke, { kind: "category", id: category });
  return [];
}

export function scopeCodesHeader(n: number): string {
  return `Common codes · ${n} · from the Tagwise scope`;
}
