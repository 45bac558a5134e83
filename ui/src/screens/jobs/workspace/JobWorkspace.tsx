// One job's photos one at a time: the faces with their suggested subjects, the
// roster for quick tagging, filters by review state, and scan and reprocess.
import { useEffect, useMemo, useRef, useState } from "react";
import { useLocation, useNavigate, useParams } from "react-router";
import { invoke } from "../../../core/invoke";
import { storageGet } from "../../../core/storage";
import { useEngineGate } from "../../../engine/engineState";
import { writeCaptionsFromTags } from "../../../metadata/captionWriter";
import { PhotoMetadataPanel, type PhotoMetadataHandle } from "../../../metadata/PhotoMetadataPanel";
import type { PhotoIptcTag } from "../../../photos/tagRoutines";
import type { CommonCode } from "../../../review/cards/CodeList";
import { ReferenceCapDialog } from "../../../review/cards/ReferenceCapDialog";
import { useToast } from "../../../services/toast/ToastProvider";
import { facesLine, fileName, progressView, type JobPhoto } from "../../../jobs/model";
import type { ActionEnv } from "../../../jobs/workspace/actions";
import {
  badReference,
  chipCounts,
  clampPosition,
  detectionsByPhoto,
  FILTER_CHIPS,
  filterRoster,
  footerFaces,
  rosterHeader,
  rosterSubjects,
  shownFaces,
  summaries,
  teamScope,
  visiblePhotos,
  type Filter,
  type Origin,
} from "../../../jobs/workspace/rules";
import { FaceBoxCanvas } from "./FaceBoxCanvas";
import { FacesPanel } from "./FacesPanel";
import { QUICKTAG_TAB_KEY, QuickTagPanel } from "./QuickTagPanel";
import { ReferenceImpactDialog } from "./ReferenceImpactDialog";
import type { QuickTagTab, RosterMode } from "./types";
import { UnsavedChangesDialog } from "./UnsavedChangesDialog";
import { useCommonCodes } from "./useCommonCodes";
import { useFaceDecisions } from "./useFaceDecisions";
import { useDetectionProgress, useJobRuns } from "./useJobRuns";
import { usePhotoStep } from "./usePhotoStep";
import { usePhotoTags } from "./usePhotoTags";
import { useReferences } from "./useReferences";
import { useSplitRatio } from "./useSplitRatio";
import { useTagSync } from "./useTagSync";
import { useWorkspaceKeys } from "./useWorkspaceKeys";
import { useWorkspaceLeave } from "./useWorkspaceLeave";
import { useWorkspaceLoad } from "./useWorkspaceLoad";
import { WorkspaceFilterBar } from "./WorkspaceFilterBar";
import { WorkspaceHeader } from "./WorkspaceHeader";
import { WriteAskDialog } from "./WriteAskDialog";
import "./workspace.css";

export function JobWorkspace() {
  const params = useParams();
  const jobId = Number(params.id);
  const navigate = useNavigate();
  const location = useLocation();
  const origin = (location.state ?? null) as Origin;
  const { showToast } = useToast();

  const [filter, setFilter] = useState<Filter>("all");
  const [position, setPosition] = useState(0);
  const [visited, setVisited] = useState<Set<number>>(() => new Set());
  const [rosterMode, setRosterMode] = useState<RosterMode>("tagwise");
  const [tab, setTab] = useState<QuickTagTab>(() =>
    storageGet(QUICKTAG_TAB_KEY) === "codes" ? "codes" : "people",
  );
  const [hovered, setHovered] = useState<number | null>(null);
  const engine = useEngineGate();
  const panel = useRef<PhotoMetadataHandle>(null);
  const [focusNext, setFocusNext] = useState<string | null>(null);
  const [rosterText, setRosterText] = useState("");
  const { ratio, body, startSplitDrag } = useSplitRatio();
  const tagBox = useRef<HTMLInputElement>(null);

  const {
    job,
    setJob,
    loading,
    photos,
    dets,
    subjects,
    assignments,
    thresholds,
    autoAdvance,
    setAutoAdvance,
    advanceRead,
    refsV2,
    codeSets,
    loadPhotos,
    loadDetections,
  } = useWorkspaceLoad({ jobId, origin, navigate, showToast, setPosition });
  const { progress, setProgress } = useDetectionProgress();

  const names = useMemo(() => subjects.map((s) => s.display_name.toLowerCase()), [subjects]);
  const subjectNames = useMemo(() => new Map(subjects.map((s) => [s.id, s.display_name])), [subjects]);
  const env: ActionEnv = useMemo(
    () => ({
      invoke,
      toast: showToast,
      writeThrough: (paths: string[], managed: string[]) => writeCaptionsFromTags(invoke, paths, managed),
      managedNames: () => names,
    }),
    [showToast, names],
  );

  const sums = useMemo(() => summaries(photos, dets, thresholds), [photos, dets, thresholds]);
  const visible = useMemo(() => visiblePhotos(photos, sums, filter, visited), [photos, sums, filter, visited]);
  const pos = clampPosition(position, visible.length);
  const current: JobPhoto | null = visible[pos] ?? null;
  const byPhoto = useMemo(() => detectionsByPhoto(dets), [dets]);
  const photoDets = useMemo(() => (current ? byPhoto.get(current.id) ?? [] : []), [byPhoto, current]);
  const shown = useMemo(() => shownFaces(photoDets, thresholds), [photoDets, thresholds]);
  const roster = useMemo(() => rosterSubjects(subjects, assignments), [subjects, assignments]);
  const scope = useMemo(() => teamScope(subjects, assignments), [subjects, assignments]);
  const subjectById = useMemo(() => new Map(subjects.map((s) => [s.id, s])), [subjects]);
  const banner = useMemo(() => badReference(dets), [dets]);

  const { writeAsk, runSync, answerWriteAsk } = useTagSync({ env, showToast, jobId, photos, dets, loadPhotos, panel });
  const { photoSubjects, photoTags, setPhotoTags, loadPhotoState } = usePhotoTags(current, setHovered);
  const tagged = useMemo(() => new Set(photoSubjects.map((r) => r.subject_id)), [photoSubjects]);

  // A filter choice empties the set, so the photo on screen joins it again.
  const currentId = current?.id ?? null;
  useEffect(() => {
    if (currentId !== null && !autoAdvance && !visited.has(currentId)) setVisited(new Set(visited).add(currentId));
  }, [currentId, autoAdvance, visited]);

  const { eligible, capFace, setCapFace, report, setReport, promote, openReport } = useReferences({
    jobId,
    refsV2,
    shown,
    showToast,
  });
  const { boundSetIds, phrases, codeColumns, chooseCodeSet, toggleCode } = useCommonCodes({
    job,
    scope,
    showToast,
    current,
    panel,
    loadPhotoState,
  });
  const { onApprove, onReject, chooseSubject, removeManual, onUndo, runBulk } = useFaceDecisions({
    env,
    showToast,
    current,
    photoDets,
    shown,
    hovered,
    tagged,
    subjectById,
    panel,
    loadPhotoState,
    loadDetections,
  });
  const { scanning, detecting, pickFolder, reprocess } = useJobRuns({
    jobId,
    showToast,
    setProgress,
    setJob,
    loadPhotos,
    loadDetections,
    reloadPhoto: () => loadPhotoState(current),
    runSync,
  });
  const move = usePhotoStep({ panel, visibleCount: visible.length, setPosition, setFocusNext });

  const chooseFilter = (f: Filter) => {
    setFilter(f);
    setPosition(0);
    setVisited(new Set());
  };

  const toggleAdvance = () => {
    const next = !autoAdvance;
    setAutoAdvance(next);
    if (next) setVisited(new Set());
    if (advanceRead.current) {
      void invoke("settings_set", { key: "review_auto_advance", value: next ? "true" : "false" }).catch(() => undefined);
    }
  };

  const { leaving, leave, stay, discard, saveAndClose } = useWorkspaceLeave({
    origin,
    jobId,
    sourceFolder: job?.source_folder ?? null,
    navigate,
    panel,
  });
  useWorkspaceKeys({ move, runBulk, leave, rosterMode }, tagBox);

  if (loading && !job) return <p className="vyn-muted vyn-workspace-loading">Loading…</p>;
  if (!job) return <p className="vyn-muted">Job not found.</p>;

  const counts = chipCounts(sums);
  const view = progressView(progress);
  const rejected = photoTags
    .filter((t) => t.tag_kind === "rejected_subject" && t.subject_id !== null)
    .map((t) => ({ subjectId: t.subject_id as number, name: subjectById.get(t.subject_id as number)?.display_name ?? null }));
  const faceSubjects = new Set(shown.map((f) => f.matched_subject_id));
  const manual = photoSubjects.filter((r) => !faceSubjects.has(r.subject_id));
  const filtered = filterRoster(roster, rosterText);
  const commonCodes: CommonCode[] = [...phrases].map(([code, phrase]) => ({ code, phrase }));
  const activeCodes = new Set(
    photoTags.filter((t) => t.tag_kind === "common_code").map((t) => (t.roster_code ?? "").toLowerCase()),
  );
  const chipLabel = FILTER_CHIPS.find((c) => c.value === filter)?.label ?? filter;

  return (
    <section className="vyn-workspace" data-screen="JobWorkspace">
      <WorkspaceHeader
        jobName={job.name}
        hasPhotos={photos.length > 0}
        scanning={scanning}
        onPickFolder={() => void pickFolder()}
        autoAdvance={autoAdvance}
        onToggleAdvance={toggleAdvance}
        detecting={detecting}
        engine={engine}
        onReprocess={() => void reprocess()}
        refsV2={refsV2}
        onOpenReport={() => void openReport()}
        showCodes={current !== null}
        scope={scope}
        boundSetIds={boundSetIds}
        codeSets={codeSets}
        onChooseCodeSet={(value) => void chooseCodeSet(value)}
        onLeave={leave}
      />

      {detecting && view && (
        <div className="vyn-progress" role="status">
          <progress max={100} value={view.percent} />
          <span>{view.counts}</span>
          <span>{view.percent}%</span>
          <span className="vyn-muted">{view.name}</span>
          {progress && <span className="vyn-small">{facesLine(progress)}</span>}
        </div>
      )}

      {photos.length > 0 && (
        <WorkspaceFilterBar
          job={job}
          filter={filter}
          counts={counts}
          onChooseFilter={chooseFilter}
          rosterMode={rosterMode}
          onRosterMode={setRosterMode}
        />
      )}

      {banner && (
        <div className="vyn-banner vyn-warning" role="alert">
          <strong>Possible bad reference:</strong> {banner.name} is the top match for {banner.count} faces — far more than
          any other subject, which usually means a wrong reference photo. Open <em>Subjects → References</em> to check,
          then re-run Find faces.
        </div>
      )}

      {photos.length === 0 ? (
        <div className="vyn-empty">
          <p>No photos in this job yet.</p>
          <p className="vyn-muted">
            Pick a folder above to scan photos into the workspace, then run Find faces to detect and match them against
            your subjects.
          </p>
        </div>
      ) : !current ? (
        <div className="vyn-empty">
          {filter === "all" ? (
            <p>Select a photo to begin.</p>
          ) : (
            <>
              <p>No photos match the “{chipLabel}” filter.</p>
              <button type="button" onClick={() => chooseFilter("all")}>
                Show all
              </button>
            </>
          )}
        </div>
      ) : (
        <div
          ref={body}
          className="vyn-workspace-body"
          style={
            rosterMode === "tagwise"
              ? { gridTemplateRows: `minmax(0, ${ratio}fr) 6px minmax(180px, ${1 - ratio}fr)` }
              : { gridTemplateRows: "minmax(0, 1fr)" }
          }
        >
          <div className="vyn-workspace-meta">
            <PhotoMetadataPanel
              ref={panel}
              key={current.file_path}
              filePath={current.file_path}
              canPrev={pos > 0}
              canNext={pos < visible.length - 1}
              onPrev={() => void move(-1, "button")}
              onNext={() => void move(1, "button")}
              regions={rosterMode === "iptc" ? "both" : "iptc"}
              focusField={focusNext}
              commonCodes={codeColumns}
              managedNames={names}
              subjectNames={subjectNames}
              onTagsChange={(t: PhotoIptcTag[]) => setPhotoTags(t)}
            />
          </div>
          <div className="vyn-workspace-photo">
            <FaceBoxCanvas
              filePath={current.file_path}
              faces={shown}
              thresholds={thresholds}
              hovered={hovered}
              onHover={setHovered}
            />
            <footer className="vyn-workspace-footer vyn-row">
              <button type="button" title="Previous photo (←)" onClick={() => void move(-1, "button")}>
                ← Prev
              </button>
              <span data-position>
                {visible.length === 0 ? 0 : pos + 1} / {visible.length}
              </span>
              <span className="vyn-muted">{footerFaces(photoDets)}</span>
              <span className="vyn-photo-name">{fileName(current.file_path)}</span>
              <button type="button" title="Next photo (→)" onClick={() => void move(1, "button")}>
                Next →
              </button>
            </footer>
          </div>
          <FacesPanel
            shown={shown}
            photoDets={photoDets}
            manual={manual}
            rejected={rejected}
            subjectById={subjectById}
            hovered={hovered}
            onHover={setHovered}
            onApprove={(f) => void onApprove(f)}
            onReject={(f) => void onReject(f)}
            eligible={refsV2 ? eligible : undefined}
            onUseReference={refsV2 ? (f) => void promote(f, false) : undefined}
            onRemoveManual={removeManual}
            onUndo={onUndo}
          />
          {rosterMode === "tagwise" && (
            <div
              className="vyn-split-handle"
              role="separator"
              aria-orientation="horizontal"
              title="Drag to resize the photo — the Quillmark area takes the rest"
              onPointerDown={startSplitDrag}
            />
          )}
          {rosterMode === "tagwise" && (
            <QuickTagPanel
              tab={tab}
              onTab={setTab}
              rosterSize={roster.length}
              photoTags={photoTags}
              subjectById={subjectById}
              phrases={phrases}
              onMoveTag={(id, by) => void panel.current?.moveTag(id, by).then(() => loadPhotoState(current))}
              onRemoveTag={(t) => {
                if (t.tag_kind === "tagwise_subject" && t.subject_id !== null) removeManual(t.subject_id);
                else if (t.id !== undefined)
                  void panel.current?.removeTag(t as PhotoIptcTag).then(() => loadPhotoState(current));
              }}
              subjects={filtered}
              tagged={tagged}
              header={rosterHeader(tagged.size, shown, tagged)}
              rosterText={rosterText}
              onRosterText={setRosterText}
              onChoose={chooseSubject}
              tagBox={tagBox}
              commonCodes={commonCodes}
              activeCodes={activeCodes}
              onToggleCode={(c) => void toggleCode(c)}
              hasScope={Boolean(scope)}
            />
          )}
        </div>
      )}

      {writeAsk && <WriteAskDialog ask={writeAsk} onAnswer={(write) => void answerWriteAsk(write)} />}
      {capFace && (
        <ReferenceCapDialog
          onCancel={() => setCapFace(null)}
          onConfirm={() => {
            const f = capFace;
            setCapFace(null);
            void promote(f, true);
          }}
        />
      )}
      {leaving && <UnsavedChangesDialog onStay={stay} onDiscard={discard} onSaveAndClose={saveAndClose} />}
      {report && <ReferenceImpactDialog jobId={jobId} report={report} onClose={() => setReport(null)} />}
    </section>
  );
}
