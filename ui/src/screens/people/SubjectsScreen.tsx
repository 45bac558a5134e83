// The people that identification matches against: the rail of organizations,
// categories and teams on the left; on the right the filtered, sorted grid of
// person cards with selection, inline edits, bulk actions and drag moves.
import { useCallback, useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { guardedNavigate } from "../../core/guard";
import { useEngineGate } from "../../engine/engineState";
import { Modal } from "../../services/modal/Modal";
import { useToast } from "../../services/toast/ToastProvider";
import { linkedAfterIndex, type CloudTeamItem, type CloudTeamRef } from "../../people/cloudTeams";
import {
  NO_SELECTION,
  clickSelect,
  csvRoute,
  scopeLabel,
  type Organization,
  type Scope,
  type Subject,
} from "../../people/model";
import { teamLabel } from "../../people/headshots";
import { CloudImportDialog } from "./CloudImportDialog";
import { CloudPreviewCard, CloudTeamBanner, OffTeamNote } from "./CloudPanels";
import { CloudRail } from "./CloudRail";
import { DeleteVisibleDialog } from "./DeleteVisibleDialog";
import { StagingGuardDialog, StagingPanel, stagedTeam, useHeadshotStaging } from "./HeadshotStaging";
import { IndexProgress } from "./IndexProgress";
import { DeleteOrganizationDialog, OrganizationDialog } from "./orgDialogs";
import { PersonCard } from "./PersonCard";
import { reviewPanels } from "./reviewPanels";
import { SelectionBar } from "./SelectionBar";
import { MoveDialog, SubjectEditor } from "./SubjectEditor";
import { SubjectsFilterRow } from "./SubjectsFilterRow";
import { SubjectsHeader } from "./SubjectsHeader";
import { SubjectsRail } from "./SubjectsRail";
import { useAddFaces } from "./useAddFaces";
import { useBulkActions } from "./useBulkActions";
import { useCloudTeams, type CloudSelection } from "./useCloudTeams";
import { useCodeSets } from "./useCodeSets";
import { useOrgTree } from "./useOrgTree";
import { usePersonGrid } from "./usePersonGrid";
import { useReindexing } from "./useReindexing";
import { useSelectionKeys } from "./useSelectionKeys";
import { useSubjectList } from "./useSubjectList";
import "./people.css";

export function SubjectsScreen() {
  const navigate = useNavigate();
  const { showToast } = useToast();
  const panels = reviewPanels();
  const engine = useEngineGate();

  // Keep these hooks in this order: the screen's loads and listeners start in it.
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
  const reindex = useReindexing({ viewedOrgId, localOrgs, showToast, reloadList });

  const [thumbVersion, setThumbVersion] = useState(0);
  const [editor, setEditor] = useState<{ subject: Subject | null } | null>(null);
  const [moveIds, setMoveIds] = useState<number[] | null>(null);
  const [references, setReferences] = useState<Subject | null>(null);
  const [diagnose, setDiagnose] = useState<Subject | null>(null);
  const [orgDialog, setOrgDialog] = useState<{ org: Organization | null } | null>(null);
  const [deleteOrg, setDeleteOrg] = useState(false);
  const [cloudSelection, setCloudSelection] = useState<CloudSelection | null>(null);
  const cloudSelectionNow = useRef(cloudSelection);
  cloudSelectionNow.current = cloudSelection;
  const [importing, setImporting] = useState(false);

  // A preview leaves the local view behind it, but shows no staging panel: no headshots go to that team unseen.
  const team =
    scope.kind === "subcategory" && cloudSelection?.kind !== "preview"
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

  const reloadAll = useRef(() => {});
  reloadAll.current = () => {
    void loadOrgs();
    reloadRail();
    reloadList();
  };
  const cloud = useCloudTeams({ showToast, onChanged: () => reloadAll.current() });

  // A Cloud item shows in the main area; a local Cloud team and the off-team people are viewed like any team.
  const showCloud = useCallback(
    (next: CloudSelection) => {
      setCloudSelection(next);
      if (next.kind === "team")
        view(next.organizationId, {
          kind: "subcategory",
          categoryId: next.categoryId,
          subcategoryId: next.subcategoryId,
        });
      else if (next.kind === "offTeam") view(next.organizationId, { kind: "uncategorized" });
    },
    [view],
  );
  // A preview belongs to the account it was opened under: indexing it signed in to another would link it there.
  const signedInTo = cloud.me?.client_id ?? null;
  useEffect(() => {
    setCloudSelection((shown) => (shown?.kind === "preview" ? null : shown));
  }, [signedInTo]);
  const chooseCloud = useCallback((next: CloudSelection) => stagingGuard(() => showCloud(next)), [stagingGuard, showCloud]);

  // Indexes a team from its preview, then shows the local team it became.
  const indexFromPreview = useCallback(
    async (ref: CloudTeamRef) => {
      const summary = await cloud.index([ref]);
      if (!summary) return;
      const listing = await cloud.reload();
      const made = listing ? linkedAfterIndex(listing, ref.cloud_subcategory_id, summary.organization_id) : null;
      // Only from its preview: a user who went elsewhere meanwhile stays there, with what they staged.
      const shown = cloudSelectionNow.current;
      const stillPreviewed = shown?.kind === "preview" && shown.ref.cloud_subcategory_id === ref.cloud_subcategory_id;
      if (made && stillPreviewed)
        showCloud({
          kind: "team",
          organizationId: made.organization_id,
          categoryId: made.category_id,
          subcategoryId: made.subcategory_id,
        });
    },
    [cloud, showCloud],
  );
  const indexTeamRow = useCallback(
    (item: CloudTeamItem, accountName: string) => {
      const ref = item.ref;
      if (!ref) return;
      stagingGuard(() => {
        showCloud({ kind: "preview", ref, label: item.label, accountName });
        void indexFromPreview(ref);
      });
    },
    [stagingGuard, showCloud, indexFromPreview],
  );

  const closeToBrowse = () => {
    if (!guardedNavigate(() => void navigate("/browse"))) navigate("/browse");
  };

  useSelectionKeys({ selection, setSelection, visibleIds, closeToBrowse });

  const choose = useCallback(
    (orgId: number, next: Scope) => {
      const go = () => {
        setCloudSelection(null);
        setSelectedOrgId(orgId);
        view(orgId, next);
      };
      const sameTeam =
        next.kind === "subcategory" && scope.kind === "subcategory" && next.subcategoryId === scope.subcategoryId;
      // The team the staged cards belong to is where they are seen again, so going there leaves nothing behind.
      const staged = stagedTeam();
      const toStaged =
        next.kind === "subcategory" &&
        staged !== null &&
        staged.organizationId === orgId &&
        staged.subcategoryId === next.subcategoryId;
      if (next.kind === "subcategory" && !toStaged && (!sameTeam || cloudSelection !== null)) stagingGuard(go);
      else go();
    },
    [setSelectedOrgId, view, stagingGuard, scope, cloudSelection],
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

  const editInCsv = () => {
    if (!viewedOrg) return;
    navigate(
      csvRoute(viewedOrg.id, viewedOrg.name, scope, viewedRail?.categories ?? [], viewedRail?.subcategories ?? []),
    );
  };

  const noOrg = viewedOrgId === null;
  const adding = faces.addFaces;
  const emptyScreen = orgs !== null && localOrgs.length === 0 && cloudSelection === null;
  const cloudTeam =
    cloudSelection?.kind === "team"
      ? (cloud.listing.teams.find((t) => t.subcategory_id === cloudSelection.subcategoryId) ?? null)
      : null;
  const cloudOrgName = (organizationId: number) =>
    cloud.listing.orgs.find((o) => o.organization_id === organizationId)?.name ?? null;
  const importFromCloud = () => {
    if (!team) {
      showToast("Pick a subcategory on the left first — imported headshots land in a specific group", "info");
      return;
    }
    if (staging.refuseElsewhere()) return;
    setImporting(true);
  };
  const filterSet = filter.trim() !== "";

  return (
    <section className="vyn-people-screen" data-screen="Tagwise People">
      <SubjectsRail
        organizations={localOrgs}
        rail={rail}
        viewedOrgId={viewedOrgId}
        scope={scope}
        cloudSelected={cloudSelection !== null}
        cloudSection={<CloudRail cloud={cloud} selection={cloudSelection} onChoose={chooseCloud} onIndexTeam={indexTeamRow} />}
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
        <SubjectsHeader
          noOrg={noOrg}
          cloudPreview={cloudSelection?.kind === "preview"}
          localOrgCount={localOrgs.length}
          orgSelected={selectedOrgId !== null}
          engine={engine}
          indexRun={reindex.indexRun}
          rereading={reindex.rereading}
          onAddFromHeadshots={() => void staging.pick()}
          onImportFromCloud={importFromCloud}
          onAddPerson={() => setEditor({ subject: null })}
          onIndexFromSaved={() => void reindex.indexFromSaved()}
          onIndexAllOrgs={() => void reindex.indexFromSavedAllOrgs()}
          onRereadJerseys={() => void reindex.rereadJerseyNumbers()}
          onEditInCsv={editInCsv}
          onDeleteOrganization={() => setDeleteOrg(true)}
          onClose={closeToBrowse}
        />

        {emptyScreen ? (
          <div className="vyn-empty">
            <p>Create an organization to get started — a team, school, studio, or club your people belong to.</p>
            <button type="button" className="vyn-primary" onClick={() => setOrgDialog({ org: null })}>
              + New organization
            </button>
          </div>
        ) : cloudSelection?.kind === "preview" ? (
          <CloudPreviewCard
            cloud={cloud}
            preview={cloudSelection}
            onIndex={() => void indexFromPreview(cloudSelection.ref)}
          />
        ) : (
          <>
            {cloudTeam && (
              <CloudTeamBanner cloud={cloud} team={cloudTeam} accountName={cloudOrgName(cloudTeam.organization_id) ?? ""} />
            )}
            {cloudSelection?.kind === "offTeam" && <OffTeamNote accountName={cloudOrgName(cloudSelection.organizationId)} />}
            {team && <StagingPanel staging={staging} team={team} />}
            <SubjectsFilterRow
              filter={filter}
              onFilter={setFilter}
              sort={sort}
              onSort={setSort}
              scope={scope}
              codeSets={codeSets}
              scopeCodeSet={scopeCodeSet}
              onChooseCodeSet={(value) => void chooseCodeSet(value)}
              visibleCount={visible.length}
              onDeleteVisible={() => setDeleteVisible({ busy: false })}
            />

            {selection.ids.size > 0 && (
              <SelectionBar
                count={selection.ids.size}
                onMove={() => setMoveIds([...selection.ids])}
                onDelete={() => void deleteSelected()}
                onClear={() => setSelection(NO_SELECTION)}
              />
            )}

            {reindex.indexRun && <IndexProgress run={reindex.indexRun} />}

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
        <DeleteVisibleDialog
          count={visible.length}
          busy={deleteVisible.busy}
          from={scopeLabel(scope, viewedRail?.categories ?? [], viewedRail?.subcategories ?? [], filter)}
          onCancel={() => setDeleteVisible(null)}
          onDelete={() => void deleteAllVisible()}
        />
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
      {importing && team && (
        <CloudImportDialog
          teamName={teamLabel(team)}
          stagedPaths={staging.stagedPaths}
          onStage={staging.stageCards}
          onClose={() => setImporting(false)}
          onSwitchBackFailed={() => void cloud.checkSession()}
          showToast={showToast}
        />
      )}
      {orgDialog && (
        <OrganizationDialog
          org={orgDialog.org}
          onClose={() => setOrgDialog(null)}
          onSaved={(org, created) => {
            if (created) {
              setCloudSelection(null);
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
            // The selected organization is a local one: a Cloud team or its off-team people on screen stay.
            if (cloudSelection?.kind !== "team" && cloudSelection?.kind !== "offTeam") view(null);
            void loadOrgs();
          }}
        />
      )}
    </section>
  );
}
