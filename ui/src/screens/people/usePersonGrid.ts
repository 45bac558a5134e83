// What the grid shows of the list: the filter, the sort order kept across
// visits, and the selection, which a new organization or scope clears.
import { useEffect, useMemo, useState } from "react";
import { storageGet, storageSet } from "../../core/storage";
import {
  NO_SELECTION,
  STORAGE_SORT,
  filterSubjects,
  readSortOrder,
  sortSubjects,
  type Scope,
  type Selection,
  type SortOrder,
  type Subject,
} from "../../people/model";

export function usePersonGrid({
  people,
  viewedOrgId,
  scope,
}: {
  people: Subject[];
  viewedOrgId: number | null;
  scope: Scope;
}) {
  const [filter, setFilter] = useState("");
  const [sort, setSort] = useState<SortOrder>(() => readSortOrder(storageGet(STORAGE_SORT)));
  const [selection, setSelection] = useState<Selection>(NO_SELECTION);

  // A new organization or scope starts with nothing selected.
  useEffect(() => setSelection(NO_SELECTION), [viewedOrgId, scope]);

  useEffect(() => storageSet(STORAGE_SORT, sort), [sort]);

  const visible = useMemo(() => sortSubjects(filterSubjects(people, filter), sort), [people, filter, sort]);
  const visibleIds = useMemo(() => visible.map((s) => s.id), [visible]);

  return { filter, setFilter, sort, setSort, selection, setSelection, visible, visibleIds };
}
