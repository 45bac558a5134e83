// The people that identification matches against: the rail of organizations,
// categories and teams on the left; on the right the filtered, sorted grid of
// person cards with selection, inline edits, bulk actions and drag moves.
import { useCallback, useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { listenWhileMounted } from "../../core/events";
import { guardedNavigate } from "../../core/guard";
import { invoke } from "../../core/invoke";
import { confirmDialog } from "../../core/nativeDialogs";
import { gatedTitle, useEngineGate } from "../../engine/engineState";
import { Modal } from "../../services/modal/Modal";
import { useToast } from "../../services/toast/ToastProvider";
import {
  CLOUD_LATER,
  NO_SELECTION,
  allOrgsQuestion,
  allOrgsToast,
  clickSelect,
  csvRoute,
  enrollSavedToast,
  errorText,
  indexProgressText,
  plural,
  progressPercent,
  readSortOrder,
  reindexToast,
  scopeLabel,
  type AllOrgsSum,
  type IndexHeadshotsProgress,
  type IndexHeadshotsResult,
  type Organization,
  type ReindexJerseyResult,
  type Scope,
  type Subject,
} from "../../people/model";
import { StagingGuardDialog, StagingPanel, useHeadshotStaging } from "./HeadshotStaging";
import { DeleteOrganizationDialog, OrganizationDialog } from "./orgDialogs";
import { PersonCard } from "./PersonCard";
import { reviewPanels } from "./reviewPanels";
import { MoveDialog, SubjectEditor } from "./SubjectEditor";
import { SubjectsRail } from "./SubjectsRail";
import { useAddFaces } from "./useAddFaces";
import { useBulkActions } from "./useBulkActions";
import { useCodeSets } from "./useCodeSets";
import { useOrgTree } from "./useOrgTree";
import { usePersonGrid } from "./usePersonGrid";
import { useSelectionKeys } from "./useSelectionKeys";
import { useSubjectList } from "./useSubjectList";
import "./people.css";

export function SubjectsScreen() {
  const navigate = useNavigate();
  const { showToast } = useToast();
  const panels = reviewPanels();
  const engine = useEngineGate();

  const tree = useOrgTree(showToast);
  const { orgs, localOrgs, selectedOrgId, selectedOrg, viewedOrgId, viewedOrg, viewedRail, scope, setScope } = tree;
  const { rail, expanded, setExpanded, setSelectedOrgId, view, reloadRail, loadOrgs } = tree;
  const { people, loading, counts, reloadList, saveInline } = useSubjectList({ viewedOrgId, scope, showToast });
  const { filter, setFilter, sort, setSort, selection, setSelection, visible, visibleIds } = usePersonGrid({
    people,
    viewedOrgId,
    scope,
  });
  const { codeSets, scopeCodeSet, chooseCodeSet } = useCodeSets(scope, showToast);
  const faces = useAddFaces(showToast);
  const { enrollingLabel, pickFaces } = faces;

  const [moreOpen, setMoreOpen] = useState(false);
  // A run over stored headshots: one organization or all of them, with the last progress event.
  const [indexRun, setIndexRun] = useState<{ allOrgs: boolean; progress: IndexHeadshotsProgress | null } | null>(null);
  const [rereading, setRereading] = useState(false);
  useEffect(
    () =>
      listenWhileMounted<IndexHeadshotsProgress>("index-headshots-progress", ({ payload }) =>
        setIndexRun((run) => (run ? { ...run, progress: payload } : run)),
      ),
    [],
  );

  const [thumbVersion, setThumbVersion] = useState(0);
  const [editor, setEditor] = useState<{ subject: Subject | null } | null>(null);
  const [moveIds, setMoveIds] = useState<number[] | null>(null);
  const [references, setReferences] = useState<Subject | null>(null);
  const [diagnose, setDiagnose] = useState<Subject | null>(null);
  const [orgDialog, setOrgDialog] = useState<{ org: Organization | null } | null>(null);
  const [deleteOrg, setDeleteOrg] = useState(false);

  const team =
    scope.kind === "subcategory"
      ? (viewedRail?.subcategories.find((s) => s.id === scope.subcategoryId) ?? null)
      : null;
  const afterIndexing = useCallback(() => {
    reloadList();
    reloadRail();
  }, [reloadList, reloadRail]);
  const staging = useHeadshotStaging({
    team,
    organizationId: viewedOrgId,
    showToast,
    onIndexed: afterIndexing,
    onAddToPerson: faces.addHeadshotToPerson,
  });
  const stagingGuard = staging.guard;

  const closeToBrowse = () => {
    if (!guardedNavigate(() => void navigate("/browse"))) navigate("/browse");
  };

  useSelectionKeys({ selection, setSelection, visibleIds, closeToBrowse });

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

  const { deleteVisible, setDeleteVisible, deleteSelected, deleteAllVisible, dropPeople, startDrag } = useBulkActions({
    viewedOrgId,
    selection,
    setSelection,
    visibleIds,
    showToast,
    afterChange,
  });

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

  const noOrg = viewedOrgId === null;
  const emptyScreen = orgs !== null && localOrgs.length === 0;
  const filterSet = filter.trim() !== "";
  const adding = faces.addFaces;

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
      {adding && (
        <panels.AddFacesFlow
          subject={adding.subject}
          files={adding.files}
          onStart={() => faces.started(adding.subject)}
          onDone={() => {
            faces.finished();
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
            tree.forgetSelectedOrg();
            view(null);
            void loadOrgs();
          }}
        />
      )}
    </section>
  );
}
