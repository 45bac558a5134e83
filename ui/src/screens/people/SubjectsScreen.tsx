// The people that identification matches against: the rail of organizations,
// categories and teams on the left; on the right the filtered, sorted grid of
// person cards with selection, inline edits, bulk actions and drag moves.
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent } from "react";
import { replaceScopeCodeSets, scopeCodeSets, type CodeScope } from "../../rosters/codeLookup";
import { useNavigate } from "react-router";
import { isEditableTarget } from "../../app/shortcuts";
import { listenWhileMounted } from "../../core/events";
import { guardedNavigate } from "../../core/guard";
import { invoke } from "../../core/invoke";
import { storageGet, storageGetJson, storageSet } from "../../core/storage";
import { modalOpen } from "../../core/surfaces";
import { gatedTitle, useEngineGate } from "../../engine/engineState";
import { Modal } from "../../services/modal/Modal";
import { useToast } from "../../services/toast/ToastProvider";
import {
  ALL,
  CLOUD_LATER,
  NO_SELECTION,
  STORAGE_EXPANDED_ORGS,
  STORAGE_SELECTED_ORG,
  STORAGE_SORT,
  SUBJECTS_DRAG_TYPE,
  allOrgsQuestion,
  allOrgsToast,
  bulkDeleteToast,
  clickSelect,
  csvRoute,
  dragIds,
  enrollSavedToast,
  errorText,
  filterSubjects,
  indexProgressText,
  inlineUpdate,
  isLocal,
  moveToast,
  plural,
  progressPercent,
  readSortOrder,
  reindexToast,
  sameScope,
  scopeLabel,
  sortSubjects,
  type Category,
  type AllOrgsSum,
  type IndexHeadshotsProgress,
  type IndexHeadshotsResult,
  type InlineField,
  type MoveAnswer,
  type Organization,
  type ReindexJerseyResult,
  type Scope,
  type Selection,
  type SortOrder,
  type Subcategory,
  type Subject,
} from "../../people/model";
import { openFileDialog, confirmDialog } from "../../core/nativeDialogs";
import { stagedTeam, StagingGuardDialog, StagingPanel, useHeadshotStaging } from "./HeadshotStaging";
import { DeleteOrganizationDialog, OrganizationDialog } from "./orgDialogs";
import { PersonCard } from "./PersonCard";
import { reviewPanels } from "./reviewPanels";
import { MoveDialog, SubjectEditor } from "./SubjectEditor";
import { SubjectsRail, type RailData } from "./SubjectsRail";
import "./people.css";

const IMAGE_FILTERS = [
  { name: "All images", extensions: ["jpg", "jpeg", "jpe", "jfif", "png", "webp", "heic", "heif", "tif", "tiff"] },
  { name: "JPEG", extensions: ["jpg", "jpeg", "jpe", "jfif"] },
  { name: "PNG", extensions: ["png"] },
  { name: "WebP", extensions: ["webp"] },
  { name: "HEIC", extensions: ["heic", "heif"] },
  { name: "TIFF", extensions: ["tif", "tiff"] },
];

interface CodeSet {
  id: number;
  name: string;
  row_count: number;
}

function storedId(key: string): number | null {
  const text = storageGet(key);
  if (text === null) return null;
  const n = Number(text);
  return Number.isInteger(n) ? n : null;
}

function initialExpanded(): Set<number> {
  const stored = storageGetJson<unknown>(STORAGE_EXPANDED_ORGS);
  if (Array.isArray(stored) && stored.every((v) => typeof v === "number")) return new Set(stored as number[]);
  const selected = storedId(STORAGE_SELECTED_ORG);
  return new Set(selected === null ? [] : [selected]);
}

// --- The screen ----------------------------------------------------------------------

function codeScopeOf(scope: Scope & { kind: "category" | "subcategory" }): CodeScope {
  return scope.kind === "subcategory"
    ? { kind: "subcategory", id: scope.subcategoryId }
    : { kind: "category", id: scope.categoryId };
}

export function SubjectsScreen() {
  const navigate = useNavigate();
  const { showToast } = useToast();
  const panels = reviewPanels();

  const [orgs, setOrgs] = useState<Organization[] | null>(null);
  // Headshots staged on an earlier visit bring the screen back to their team.
  const [returnTo] = useState(stagedTeam);
  const [selectedOrgId, setSelectedOrgIdState] = useState<number | null>(
    () => returnTo?.organizationId ?? storedId(STORAGE_SELECTED_ORG),
  );
  const [viewedOrgId, setViewedOrgId] = useState<number | null>(
    () => returnTo?.organizationId ?? storedId(STORAGE_SELECTED_ORG),
  );
  const [scope, setScope] = useState<Scope>(() =>
    returnTo
      ? { kind: "subcategory", categoryId: returnTo.categoryId, subcategoryId: returnTo.subcategoryId }
      : ALL,
  );
  const [rail, setRail] = useState<Map<number, RailData>>(new Map());
  const [expanded, setExpanded] = useState<Set<number>>(initialExpanded);
  const [people, setPeople] = useState<Subject[]>([]);
  const [loading, setLoading] = useState(false);
  const [counts, setCounts] = useState<Map<number, number>>(new Map());
  const [filter, setFilter] = useState("");
  const [sort, setSort] = useState<SortOrder>(() => readSortOrder(storageGet(STORAGE_SORT)));
  const [selection, setSelection] = useState<Selection>(NO_SELECTION);
  const [thumbVersion, setThumbVersion] = useState(0);
  const [enrolling, setEnrolling] = useState<{ id: number; progress: { completed: number; total: number } | null } | null>(
    null,
  );
  const [listVersion, setListVersion] = useState(0);
  const [railVersion, setRailVersion] = useState(0);
  const [codeSets, setCodeSets] = useState<CodeSet[]>([]);
  const [scopeCodeSet, setScopeCodeSet] = useState<number | null>(null);
  const [moreOpen, setMoreOpen] = useState(false);
  // A run over stored headshots: one organization or all of them, with the last progress event.
  const [indexRun, setIndexRun] = useState<{ allOrgs: boolean; progress: IndexHeadshotsProgress | null } | null>(null);
  const [rereading, setRereading] = useState(false);
  const engine = useEngineGate();

  const [editor, setEditor] = useState<{ subject: Subject | null } | null>(null);
  const [moveIds, setMoveIds] = useState<number[] | null>(null);
  const [deleteVisible, setDeleteVisible] = useState<{ busy: boolean } | null>(null);
  const [references, setReferences] = useState<Subject | null>(null);
  const [diagnose, setDiagnose] = useState<Subject | null>(null);
  const [addFaces, setAddFaces] = useState<{ subject: Subject; files: string[] } | null>(null);
  const [orgDialog, setOrgDialog] = useState<{ org: Organization | null } | null>(null);
  const [deleteOrg, setDeleteOrg] = useState(false);

  const dragging = useRef<number[]>([]);
  const state = useRef({ selectedOrgId, viewedOrgId });
  state.current = { selectedOrgId, viewedOrgId };

  const reloadList = useCallback(() => setListVersion((v) => v + 1), []);
  const reloadRail = useCallback(() => setRailVersion((v) => v + 1), []);

  const setSelectedOrgId = useCallback((id: number | null) => {
    setSelectedOrgIdState(id);
    state.current.selectedOrgId = id;
    if (id !== null) storageSet(STORAGE_SELECTED_ORG, String(id));
  }, []);

  const view = useCallback((id: number | null, next: Scope = ALL) => {
    setViewedOrgId(id);
    state.current.viewedOrgId = id;
    setScope((prev) => (sameScope(prev, next) ? prev : next));
  }, []);

  const loadOrgs = useCallback(async () => {
    let list: Organization[];
    try {
      list = await invoke<Organization[]>("organizations_list");
    } catch (err) {
      showToast(`Org load failed: ${errorText(err)}`, "error");
      return;
    }
    setOrgs(list);
    const local = list.filter(isLocal);
    let { selectedOrgId: selected, viewedOrgId: viewed } = state.current;
    const viewedOrg = list.find((o) => o.id === viewed);
    if (local.length === 1) {
      selected = local[0].id;
      if (!(viewedOrg && !isLocal(viewedOrg))) viewed = local[0].id;
    } else {
      if (!local.some((o) => o.id === selected)) selected = null;
      if (!viewedOrg) viewed = null;
    }
    // No Cloud item can be chosen in this build: a missing or Cloud-linked view falls back.
    const nowViewed = list.find((o) => o.id === viewed);
    if (!nowViewed || !isLocal(nowViewed)) viewed = selected;
    setSelectedOrgId(selected);
    if (viewed !== state.current.viewedOrgId) view(viewed);
  }, [showToast, setSelectedOrgId, view]);

  useEffect(() => {
    void loadOrgs();
  }, [loadOrgs]);

  const localOrgs = useMemo(() => (orgs ?? []).filter(isLocal), [orgs]);

  // Rail data of every local organization, all in parallel.
  useEffect(() => {
    let live = true;
    if (localOrgs.length === 0) {
      setRail(new Map());
      return;
    }
    Promise.all(
      localOrgs.map(async (o): Promise<[number, RailData]> => {
        const [categories, subcategories, uncategorized] = await Promise.all([
          invoke<Category[]>("categories_list", { organizationId: o.id }),
          invoke<Subcategory[]>("subcategories_list_by_org", { organizationId: o.id }),
          invoke<number>("subjects_count_uncategorized", { organizationId: o.id }),
        ]);
        return [o.id, { categories, subcategories, uncategorized }];
      }),
    ).then(
      (entries) => live && setRail(new Map(entries)),
      (err) => live && showToast(`Sidebar load failed: ${errorText(err)}`, "error"),
    );
    return () => {
      live = false;
    };
  }, [localOrgs, viewedOrgId, railVersion, showToast]);

  // The list of the scope, then the reference counts.
  useEffect(() => {
    let live = true;
    if (viewedOrgId === null) {
      setPeople([]);
      setLoading(false);
      return;
    }
    setLoading(true);
    const call: Promise<Subject[]> =
      scope.kind === "all"
        ? invoke("subjects_list_by_org", { organizationId: viewedOrgId })
        : scope.kind === "uncategorized"
          ? invoke("subjects_list_uncategorized", { organizationId: viewedOrgId })
          : scope.kind === "category"
            ? invoke("subjects_list_by_category", { categoryId: scope.categoryId })
            : invoke("subjects_list_by_subcategory", { subcategoryId: scope.subcategoryId });
    (async () => {
      try {
        const list = await call;
        const refCounts = await invoke<{ subject_id: number; count: number }[]>("processing_subject_embedding_counts");
        if (!live) return;
        setPeople(list);
        setCounts(new Map(refCounts.map((c) => [c.subject_id, c.count])));
      } catch (err) {
        if (live) showToast(`Subjects load failed: ${errorText(err)}`, "error");
      } finally {
        if (live) setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [viewedOrgId, scope, listVersion, showToast]);

  // A new organization or scope starts with nothing selected.
  useEffect(() => setSelection(NO_SELECTION), [viewedOrgId, scope]);

  useEffect(() => storageSet(STORAGE_SORT, sort), [sort]);

  useEffect(() => {
    let live = true;
    invoke<CodeSet[]>("code_sets_list").then(
      (l) => live && setCodeSets(Array.isArray(l) ? l : []),
      () => live && setCodeSets([]),
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    let live = true;
    setScopeCodeSet(null);
    if (scope.kind !== "category" && scope.kind !== "subcategory") return;
    void scopeCodeSets(invoke, codeScopeOf(scope)).then((ids) => live && setScopeCodeSet(ids[0] ?? null));
    return () => {
      live = false;
    };
  }, [scope]);

  useEffect(
    () =>
      listenWhileMounted<{ completed: number; total: number }>("enroll-progress", ({ payload }) =>
        setEnrolling((e) => (e ? { ...e, progress: { completed: payload.completed, total: payload.total } } : e)),
      ),
    [],
  );

  useEffect(
    () =>
      listenWhileMounted<IndexHeadshotsProgress>("index-headshots-progress", ({ payload }) =>
        setIndexRun((run) => (run ? { ...run, progress: payload } : run)),
      ),
    [],
  );

  const visible = useMemo(() => sortSubjects(filterSubjects(people, filter), sort), [people, filter, sort]);
  const visibleIds = useMemo(() => visible.map((s) => s.id), [visible]);
  const viewedOrg = (orgs ?? []).find((o) => o.id === viewedOrgId) ?? null;
  const selectedOrg = (orgs ?? []).find((o) => o.id === selectedOrgId) ?? null;
  const viewedRail = viewedOrgId === null ? undefined : rail.get(viewedOrgId);
  const team =
    scope.kind === "subcategory"
      ? (viewedRail?.subcategories.find((s) => s.id === scope.subcategoryId) ?? null)
      : null;
  const afterIndexing = useCallback(() => {
    reloadList();
    reloadRail();
  }, [reloadList, reloadRail]);
  // A headshot of someone who is already here joins their references instead.
  const addHeadshotToPerson = useCallback(
    (subjectId: number, filePath: string) => {
      invoke<Subject | null>("subjects_get", { id: subjectId }).then(
        (s) => {
          if (s) setAddFaces({ subject: s, files: [filePath] });
          else showToast("That person is no longer here — index the headshot as a new person", "error");
        },
        (err) => showToast(`Add faces failed: ${errorText(err)}`, "error"),
      );
    },
    [showToast],
  );
  const staging = useHeadshotStaging({
    team,
    organizationId: viewedOrgId,
    showToast,
    onIndexed: afterIndexing,
    onAddToPerson: addHeadshotToPerson,
  });
  const stagingGuard = staging.guard;

  // Selection keys, outside text fields and dialogs.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isEditableTarget(e.target) || modalOpen()) return;
      const primary = e.ctrlKey || e.metaKey;
      if (primary && !e.altKey && e.key.toLowerCase() === "a") {
        e.preventDefault();
        if (e.shiftKey) setSelection(NO_SELECTION);
        else if (visibleIds.length > 0) setSelection((s) => ({ ids: new Set(visibleIds), anchor: s.anchor }));
        return;
      }
      if (e.key === "Escape" && !primary && !e.altKey && !e.shiftKey) {
        e.preventDefault();
        if (selection.ids.size > 0) setSelection(NO_SELECTION);
        else closeToBrowse();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const choose = useCallback(
    (orgId: number, next: Scope) => {
      const go = () => {
        setSelectedOrgId(orgId);
        view(orgId, next);
      };
      const sameTeam =
        next.kind === "subcategory" && scope.kind === "subcategory" && next.subcategoryId === scope.subcategoryId;
      if (next.kind === "subcategory" && !sameTeam) stagingGuard(go);
      else go();
    },
    [setSelectedOrgId, view, stagingGuard, scope],
  );

  const afterChange = () => {
    reloadList();
    reloadRail();
  };

  const saveInline = async (s: Subject, field: InlineField, text: string): Promise<boolean> => {
    const payload = inlineUpdate(s, field, text);
    if (!payload) return false;
    try {
      await invoke("subjects_update", { payload });
      setPeople((list) =>
        list.map((p) =>
          p.id === s.id
            ? {
                ...p,
                display_name: payload.display_name,
                jersey_number: payload.jersey_number,
                position: payload.position,
                team_or_group: payload.team_or_group,
              }
            : p,
        ),
      );
      return true;
    } catch {
      return false;
    }
  };

  const deleteSelected = async () => {
    const ids = [...selection.ids];
    const n = ids.length;
    const ok = await confirmDialog(
      `Delete ${n} selected ${plural(n, "person", "people")}? Their reference faces go too. This cannot be undone.`,
    );
    if (!ok) return;
    try {
      const count = await invoke<number>("subjects_delete_bulk", { ids });
      showToast(`Deleted ${count} ${plural(count, "person", "people")}`, "success");
      setSelection(NO_SELECTION);
      afterChange();
    } catch (err) {
      showToast(`Delete failed: ${errorText(err)}`, "error");
    }
  };

  const deleteAllVisible = async () => {
    const ids = visibleIds;
    setDeleteVisible({ busy: true });
    try {
      const count = await invoke<number>("subjects_delete_bulk", { ids });
      setDeleteVisible(null);
      afterChange();
      showToast(bulkDeleteToast(count, ids.length), "success");
    } catch (err) {
      setDeleteVisible(null);
      showToast(`Bulk delete failed: ${errorText(err)}`, "error");
    }
  };

  const dropPeople = async (orgId: number, categoryId: number, subcategoryId: number | null) => {
    const ids = dragging.current;
    if (viewedOrgId === null || ids.length === 0) return;
    try {
      const answer = await invoke<MoveAnswer>("subjects_move_bulk", {
        ids,
        organizationId: orgId,
        categoryId,
        subcategoryId,
      });
      const [message, kind] = moveToast(answer, "there");
      showToast(message, kind);
      setSelection(NO_SELECTION);
      afterChange();
    } catch (err) {
      showToast(`Move failed: ${errorText(err)}`, "error");
    }
  };

  const startDrag = (e: DragEvent, id: number) => {
    const ids = dragIds(selection, id);
    dragging.current = ids;
    e.dataTransfer.setData(SUBJECTS_DRAG_TYPE, String(ids.length));
    e.dataTransfer.effectAllowed = "move";
  };

  const pickFaces = async (s: Subject) => {
    const chosen = await openFileDialog({ multiple: true, filters: IMAGE_FILTERS }).catch(() => null);
    const files = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
    if (files.length > 0) setAddFaces({ subject: s, files });
  };

  const chooseCodeSet = async (value: string) => {
    if (scope.kind !== "category" && scope.kind !== "subcategory") return;
    const setId = value === "" ? null : Number(value);
    try {
      await replaceScopeCodeSets(invoke, codeScopeOf(scope), setId);
      setScopeCodeSet(setId);
      showToast(setId === null ? "Common codes cleared" : "Common codes set for this team", "success");
    } catch (err) {
      showToast(`Couldn't save common codes: ${errorText(err)}`, "error");
    }
  };

  const enrollOrg = (organizationId: number) =>
    invoke<IndexHeadshotsResult>("processing_enroll_existing_thumbnails", { organizationId });

  const indexFromSaved = async () => {
    setMoreOpen(false);
    if (viewedOrgId === null) return;
    setIndexRun({ allOrgs: false, progress: null });
    try {
      const [message, kind] = enrollSavedToast(await enrollOrg(viewedOrgId));
      showToast(message, kind);
      reloadList();
    } catch (err) {
      showToast(`Bulk enroll failed: ${errorText(err)}`, "error");
    } finally {
      setIndexRun(null);
    }
  };

  const indexFromSavedAllOrgs = async () => {
    setMoreOpen(false);
    const list = localOrgs;
    if (list.length === 0 || !(await confirmDialog(allOrgsQuestion(list.length)))) return;
    setIndexRun({ allOrgs: true, progress: null });
    const sum: AllOrgsSum = { created: 0, total: 0, no_face: 0, errored: 0, done: 0, failed: 0 };
    for (const o of list) {
      try {
        const r = await enrollOrg(o.id);
        sum.created += r.created;
        sum.total += r.total;
        sum.no_face += r.no_face;
        sum.errored += r.errored;
        sum.done += 1;
      } catch (err) {
        sum.failed += 1;
        showToast(`${o.name}: ${errorText(err)}`, "error");
      }
    }
    setIndexRun(null);
    const [message, kind] = allOrgsToast(sum, list.length);
    showToast(message, kind);
    reloadList();
  };

  const rereadJerseyNumbers = async () => {
    setMoreOpen(false);
    if (viewedOrgId === null) return;
    setRereading(true);
    try {
      const [message, kind] = reindexToast(
        await invoke<ReindexJerseyResult>("processing_reindex_jersey_numbers", { organizationId: viewedOrgId }),
      );
      showToast(message, kind);
      reloadList();
    } catch (err) {
      showToast(`Reindex failed: ${errorText(err)}`, "error");
    } finally {
      setRereading(false);
    }
  };

  const editInCsv = () => {
    setMoreOpen(false);
    if (!viewedOrg) return;
    navigate(
      csvRoute(viewedOrg.id, viewedOrg.name, scope, viewedRail?.categories ?? [], viewedRail?.subcategories ?? []),
    );
  };

  const closeToBrowse = () => {
    if (!guardedNavigate(() => void navigate("/browse"))) navigate("/browse");
  };

  const noOrg = viewedOrgId === null;
  const emptyScreen = orgs !== null && localOrgs.length === 0;
  const filterSet = filter.trim() !== "";
  const enrollingLabel = (id: number) =>
    enrolling?.id !== id ? null : enrolling.progress ? `${enrolling.progress.completed}/${enrolling.progress.total}…` : "Enrolling…";

  return (
    <section className="vyn-people-screen" data-screen="Tagwise People">
      <SubjectsRail
        organizations={localOrgs}
        rail={rail}
        viewedOrgId={viewedOrgId}
        scope={scope}
        cloudSelected={false}
        expanded={expanded}
        setExpanded={setExpanded}
        onChoose={choose}
        onScopeChange={(next) => setScope(next)}
        onReloadRail={reloadRail}
        onReloadList={reloadList}
        onDropPeople={(o, c, s) => void dropPeople(o, c, s)}
        onNewOrganization={() => setOrgDialog({ org: null })}
        onEditOrganization={(org) => setOrgDialog({ org })}
      />
      <div className="vyn-people-main">
        <header className="vyn-people-header">
          <div>
            <h1>Tagwise People</h1>
            <p className="vyn-muted">
              The people you'll match against. Index headshots in bulk, or add people one at a time.
            </p>
          </div>
          <div className="vyn-row">
            <button
              type="button"
              disabled={noOrg}
              title="Index headshots into the selected subcategory so Tagwise can recognize these people."
              onClick={() => void staging.pick()}
            >
              Add from headshots…
            </button>
            <button type="button" disabled title={CLOUD_LATER}>
              Import from Cloud…
            </button>
            <button type="button" className="vyn-primary" disabled={noOrg} onClick={() => setEditor({ subject: null })}>
              + Add person
            </button>
            <div className="vyn-more">
              <button
                type="button"
                title="More actions"
                aria-label="More actions"
                disabled={noOrg && localOrgs.length === 0}
                onClick={() => setMoreOpen((v) => !v)}
              >
                ⋯
              </button>
              {moreOpen && (
                <div className="vyn-more-menu" role="menu">
                  <h5>Re-indexing</h5>
                  <button
                    type="button"
                    role="menuitem"
                    disabled={noOrg || indexRun !== null || engine.blocked}
                    title={gatedTitle(engine)}
                    onClick={() => void indexFromSaved()}
                  >
                    {indexRun && !indexRun.allOrgs ? "Indexing from saved…" : "Index from saved"}
                  </button>
                  <button
                    type="button"
                    role="menuitem"
                    disabled={localOrgs.length === 0 || indexRun !== null || engine.blocked}
                    title={gatedTitle(engine)}
                    onClick={() => void indexFromSavedAllOrgs()}
                  >
                    {indexRun?.allOrgs ? "Indexing all orgs…" : "Index from saved (all orgs)"}
                  </button>
                  <button
                    type="button"
                    role="menuitem"
                    disabled={noOrg || rereading || engine.blocked}
                    title={gatedTitle(engine)}
                    onClick={() => void rereadJerseyNumbers()}
                  >
                    {rereading ? "Re-reading jersey #s…" : "Re-read jersey #s"}
                  </button>
                  <h5>Bulk edit</h5>
                  <button type="button" role="menuitem" disabled={noOrg} onClick={editInCsv}>
                    Edit in CSV…
                  </button>
                  <h5>Danger</h5>
                  <button
                    type="button"
                    role="menuitem"
                    disabled={selectedOrgId === null}
                    onClick={() => {
                      setMoreOpen(false);
                      setDeleteOrg(true);
                    }}
                  >
                    Delete organization…
                  </button>
                </div>
              )}
            </div>
            <button type="button" className="vyn-close" title="Close and return to Browse (Esc)" onClick={closeToBrowse}>
              ×
            </button>
          </div>
        </header>

        {emptyScreen ? (
          <div className="vyn-empty">
            <p>Create an organization to get started — a team, school, studio, or club your people belong to.</p>
            <button type="button" className="vyn-primary" onClick={() => setOrgDialog({ org: null })}>
              + New organization
            </button>
          </div>
        ) : (
          <>
            {team && <StagingPanel staging={staging} team={team} />}
            <div className="vyn-filter-row">
              <label className="vyn-field">
                Filter
                <input
                  value={filter}
                  placeholder="Name, Person ID, team, #, position"
                  onChange={(e) => setFilter(e.target.value)}
                />
              </label>
              <label className="vyn-field">
                Sort by
                <select value={sort} onChange={(e) => setSort(readSortOrder(e.target.value))}>
                  <option value="name">First name</option>
                  <option value="last">Last name</option>
                  <option value="number">Number</option>
                  <option value="position">Position</option>
                </select>
              </label>
              {(scope.kind === "category" || scope.kind === "subcategory") && (
                <label className="vyn-field">
                  Common codes
                  <select value={scopeCodeSet ?? ""} onChange={(e) => void chooseCodeSet(e.target.value)}>
                    <option value="">None</option>
                    {codeSets.map((c) => (
                      <option key={c.id} value={c.id}>
                        {c.name} — {c.row_count} codes
                      </option>
                    ))}
                  </select>
                </label>
              )}
              <span className="vyn-spacer" />
              {visible.length > 0 && (
                <button
                  type="button"
                  className="vyn-danger"
                  title="Delete every subject currently visible (after filter)"
                  onClick={() => setDeleteVisible({ busy: false })}
                >
                  Delete {visible.length} visible
                </button>
              )}
            </div>

            {selection.ids.size > 0 && (
              <div className="vyn-selection-bar">
                <strong>{selection.ids.size} selected</strong>
                <button
                  type="button"
                  title="Move the selected people to another organization, category, or team"
                  onClick={() => setMoveIds([...selection.ids])}
                >
                  Move to org / team…
                </button>
                <span className="vyn-muted">or drag onto a team in the list</span>
                <button type="button" className="vyn-danger" onClick={() => void deleteSelected()}>
                  Delete
                </button>
                <button type="button" onClick={() => setSelection(NO_SELECTION)}>
                  Clear
                </button>
              </div>
            )}

            {indexRun && (
              <div className="vyn-index-progress" role="status">
                <div
                  className="vyn-index-bar"
                  role="progressbar"
                  aria-valuenow={progressPercent(indexRun.progress ?? { completed: 0, total: 0 })}
                  aria-valuemin={0}
                  aria-valuemax={100}
                >
                  <span style={{ width: `${progressPercent(indexRun.progress ?? { completed: 0, total: 0 })}%` }} />
                </div>
                <span>{indexProgressText(indexRun.allOrgs, indexRun.progress ?? { completed: 0, total: 0 })}</span>
                <span className="vyn-spacer" />
                <span className="vyn-muted">{indexRun.progress?.current_external_id ?? ""}</span>
              </div>
            )}

            {loading ? (
              <p className="vyn-muted">Loading…</p>
            ) : visible.length === 0 ? (
              <p className="vyn-muted">
                {filterSet
                  ? "No matches."
                  : scope.kind === "all"
                    ? "No subjects in this organization yet."
                    : "Nothing in this category yet."}
              </p>
            ) : (
              <div className="vyn-person-grid">
                {visible.map((s) => (
                  <PersonCard
                    key={s.id}
                    subject={s}
                    count={counts.get(s.id) ?? 0}
                    selected={selection.ids.has(s.id)}
                    version={thumbVersion}
                    enrolling={enrollingLabel(s.id)}
                    engine={engine}
                    onPick={(e) =>
                      setSelection((sel) =>
                        clickSelect(sel, s.id, { toggle: e.ctrlKey || e.metaKey, range: e.shiftKey }, visibleIds),
                      )
                    }
                    onDragStart={(e) => startDrag(e, s.id)}
                    onInline={(field, text) => saveInline(s, field, text)}
                    onEdit={() => setEditor({ subject: s })}
                    onAddFaces={() => void pickFaces(s)}
                    onReferences={() => setReferences(s)}
                  />
                ))}
              </div>
            )}
          </>
        )}
      </div>

      {editor && (
        <SubjectEditor
          orgId={viewedOrgId}
          subject={editor.subject}
          categoryId={scope.kind === "category" || scope.kind === "subcategory" ? scope.categoryId : null}
          subcategoryId={scope.kind === "subcategory" ? scope.subcategoryId : null}
          onClose={() => setEditor(null)}
          onSaved={() => {
            setEditor(null);
            afterChange();
          }}
          onFacesChanged={() => {
            setThumbVersion((v) => v + 1);
            reloadList();
          }}
          onDiagnose={(s) => setDiagnose(s)}
        />
      )}
      {diagnose && <panels.SubjectDiagnoseDialog subject={diagnose} onClose={() => setDiagnose(null)} />}
      {moveIds && (
        <MoveDialog
          ids={moveIds}
          organizations={orgs ?? []}
          viewedOrgId={viewedOrgId}
          onClose={() => setMoveIds(null)}
          onMoved={() => {
            setMoveIds(null);
            setSelection(NO_SELECTION);
            afterChange();
          }}
        />
      )}
      {deleteVisible && (
        <Modal
          title="Delete subjects?"
          onClose={() => setDeleteVisible(null)}
          actions={
            <>
              <button type="button" onClick={() => setDeleteVisible(null)}>
                Cancel
              </button>
              <button
                type="button"
                className="vyn-danger"
                disabled={deleteVisible.busy}
                onClick={() => void deleteAllVisible()}
              >
                Delete {visible.length}
              </button>
            </>
          }
        >
          <p>
            About to remove {visible.length} {plural(visible.length, "subject", "subjects")} from{" "}
            {scopeLabel(scope, viewedRail?.categories ?? [], viewedRail?.subcategories ?? [], filter)}.
          </p>
        </Modal>
      )}
      {references && (
        <Modal title={`References — ${references.display_name}`} onClose={() => setReferences(null)}>
          <panels.SubjectReferencePanel
            subject={references}
            onChanged={() => {
              setThumbVersion((v) => v + 1);
              reloadList();
            }}
          />
        </Modal>
      )}
      {addFaces && (
        <panels.AddFacesFlow
          subject={addFaces.subject}
          files={addFaces.files}
          onStart={() => setEnrolling({ id: addFaces.subject.id, progress: null })}
          onDone={() => {
            setAddFaces(null);
            setEnrolling(null);
            reloadList();
          }}
        />
      )}
      <StagingGuardDialog staging={staging} />
      {orgDialog && (
        <OrganizationDialog
          org={orgDialog.org}
          onClose={() => setOrgDialog(null)}
          onSaved={(org, created) => {
            if (created) {
              setSelectedOrgId(org.id);
              view(org.id);
              setExpanded((prev) => new Set([...prev, org.id]));
            }
            void loadOrgs();
          }}
        />
      )}
      {deleteOrg && selectedOrgId !== null && (
        <DeleteOrganizationDialog
          org={selectedOrg}
          orgId={selectedOrgId}
          onClose={() => setDeleteOrg(false)}
          onDeleted={() => {
            setSelectedOrgIdState(null);
            state.current.selectedOrgId = null;
            view(null);
            void loadOrgs();
          }}
        />
      )}
    </section>
  );
}
