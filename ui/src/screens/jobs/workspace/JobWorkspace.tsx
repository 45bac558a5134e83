// One job's photos one at a time: the faces with their suggested subjects, the
// roster for quick tagging, filters by review state, and scan and reprocess.
import { useCallback, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { useLocation, useNavigate, useParams } from "react-router";
import { isEditableTarget } from "../../../app/shortcuts";
import { OPEN_FOLDER_KEY } from "../../../app/notices/openWith";
import { listenWhileMounted } from "../../../core/events";
import { invoke } from "../../../core/invoke";
import { openFolderDialog } from "../../../core/nativeDialogs";
import { storageGet, storageGetJson, storageSet } from "../../../core/storage";
import { useEngineGate } from "../../../engine/engineState";
import { registerDirtyEditor } from "../../../core/guard";
import { trace } from "../../../core/traceLog";
import { writeCaptionsFromTags } from "../../../metadata/captionWriter";
import { PhotoMetadataPanel, type PhotoMetadataHandle } from "../../../metadata/PhotoMetadataPanel";
import type { PhotoIptcTag } from "../../../photos/tagRoutines";
import type { CommonCode } from "../../../review/cards/CodeList";
import { codeLookupMap, codeSetsInUse, replaceScopeCodeSets } from "../../../rosters/codeLookup";
import { errorText } from "../../../runners/env";
import { ReferenceCapDialog } from "../../../review/cards/ReferenceCapDialog";
import { noteDecision, restoreFileTags, useDecisionUndo } from "../../../review/decisionUndo";
import { useToast } from "../../../services/toast/ToastProvider";
import type { Category } from "../../../people/model";
import {
  detectMessage,
  facesLine,
  fileName,
  progressView,
  scanMessage,
  type DetectAnswer,
  type DetectionProgress,
  type JobPhoto,
  type JobRecord,
  type PhotoSubjectRow,
  type ScanAnswer,
  type Subject,
} from "../../../jobs/model";
import {
  approveFace,
  createSerialQueue,
  manualTag,
  quickTagApprove,
  photosToWrite,
  rejectFace,
  stampFieldsText,
  stampPhotos,
  tagSync,
  undoRejection,
  untag,
  writeThrough,
  type ActionEnv,
  type IptcTag,
  type StampTemplateField,
  type WriteAsk,
} from "../../../jobs/workspace/actions";
import { FaceBoxCanvas } from "./FaceBoxCanvas";
import { ReferenceImpactDialog, type ReferenceReport } from "./ReferenceImpactDialog";
import {
  autoThresholdFrom,
  badReference,
  bulkMessage,
  bulkPlan,
  chipCounts,
  clampPosition,
  clampRatio,
  DEFAULT_THRESHOLDS,
  detectionsByPhoto,
  FILTER_CHIPS,
  filterRoster,
  footerFaces,
  leaveTarget,
  noiseFloorFrom,
  rosterHeader,
  rosterSubjects,
  savedSelectionFor,
  selectionTeamSlots,
  shownFaces,
  startPosition,
  storedRatio,
  summaries,
  teamScope,
  THUMB_RATIO_KEY,
  visiblePhotos,
  type Detection,
  type Filter,
  type Origin,
  type SavedFolderSelection,
  type Thresholds,
} from "../../../jobs/workspace/rules";
import { FacesPanel } from "./FacesPanel";
import { QUICKTAG_TAB_KEY, QuickTagPanel, type QuickTagTab } from "./QuickTagPanel";
import type { CodeSet } from "./types";
import { UnsavedChangesDialog } from "./UnsavedChangesDialog";
import { WorkspaceFilterBar, type RosterMode } from "./WorkspaceFilterBar";
import { WorkspaceHeader } from "./WorkspaceHeader";
import { WriteAskDialog } from "./WriteAskDialog";
import "./workspace.css";

interface Assignment {
  subject_id: number;
}



export function JobWorkspace() {
  const params = useParams();
  const jobId = Number(params.id);
  const navigate = useNavigate();
  const location = useLocation();
  const origin = (location.state ?? null) as Origin;
  const { showToast } = useToast();

  const [job, setJob] = useState<JobRecord | null>(null);
  const [loading, setLoading] = useState(true);
  const [photos, setPhotos] = useState<JobPhoto[]>([]);
  const [dets, setDets] = useState<Detection[]>([]);
  const [subjects, setSubjects] = useState<Subject[]>([]);
  const [assignments, setAssignments] = useState<Assignment[]>([]);
  const [, setCategories] = useState<Category[]>([]);
  const [thresholds, setThresholds] = useState<Thresholds>(DEFAULT_THRESHOLDS);
  const [autoAdvance, setAutoAdvance] = useState(true);
  const advanceRead = useRef(false);
  const [refsV2, setRefsV2] = useState(false);
  const [codeSets, setCodeSets] = useState<CodeSet[]>([]);
  const [filter, setFilter] = useState<Filter>("all");
  const [position, setPosition] = useState(0);
  const [visited, setVisited] = useState<Set<number>>(() => new Set());
  const [rosterMode, setRosterMode] = useState<RosterMode>("tagwise");
  const [tab, setTab] = useState<QuickTagTab>(() =>
    storageGet(QUICKTAG_TAB_KEY) === "codes" ? "codes" : "people",
  );
  const [hovered, setHovered] = useState<number | null>(null);
  const [progress, setProgress] = useState<DetectionProgress | null>(null);
  const [scanning, setScanning] = useState(false);
  const [detecting, setDetecting] = useState(false);
  const engine = useEngineGate();
  const [eligible, setEligible] = useState<Map<number, boolean>>(() => new Map());
  const [photoSubjects, setPhotoSubjects] = useState<PhotoSubjectRow[]>([]);
  const [photoTags, setPhotoTags] = useState<IptcTag[]>([]);
  const [boundSetIds, setBoundSetIds] = useState<number[]>([]);
  const [phrases, setPhrases] = useState<Map<string, string>>(() => new Map());
  const [codeColumns, setCodeColumns] = useState<Map<string, string[]>>(() => new Map());
  const panel = useRef<PhotoMetadataHandle>(null);
  const [leaving, setLeaving] = useState(false);
  const [focusNext, setFocusNext] = useState<string | null>(null);
  const [rosterText, setRosterText] = useState("");
  const [capFace, setCapFace] = useState<Detection | null>(null);
  const [writeAsk, setWriteAsk] = useState<WriteAsk | null>(null);
  const [report, setReport] = useState<ReferenceReport | null>(null);
  const [ratio, setRatio] = useState(() => storedRatio(storageGet(THUMB_RATIO_KEY)));
  const body = useRef<HTMLDivElement>(null);
  const bulkRunning = useRef(false);
  const synced = useRef(false);
  const started = useRef(false);
  const tagBox = useRef<HTMLInputElement>(null);
  const queue = useMemo(() => createSerialQueue(), []);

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
  const tagged = useMemo(() => new Set(photoSubjects.map((r) => r.subject_id)), [photoSubjects]);
  const banner = useMemo(() => badReference(dets), [dets]);

  const loadDetections = useCallback(async () => {
    try {
      const rows = await invoke<Detection[]>("processing_list_review_queue", { jobId, sources: null, engine: null });
      setDets(rows ?? []);
      return rows ?? [];
    } catch (err) {
      showToast(`Detections load failed: ${errorText(err)}`, "error");
      return null;
    }
  }, [jobId, showToast]);

  const loadPhotos = useCallback(async () => {
    try {
      const rows = await invoke<JobPhoto[]>("processing_list_photos", { jobId });
      setPhotos(rows ?? []);
      return rows ?? [];
    } catch (err) {
      showToast(`Photos load failed: ${errorText(err)}`, "error");
      return null;
    }
  }, [jobId, showToast]);

  const loadPhotoState = useCallback(async (photo: JobPhoto | null) => {
    if (!photo) {
      setPhotoSubjects([]);
      setPhotoTags([]);
      return;
    }
    const [subs, tags] = await Promise.all([
      invoke<PhotoSubjectRow[]>("processing_list_photo_subjects", { photoId: photo.id }).catch(() => []),
      invoke<IptcTag[]>("photo_iptc_tags_list", { filePath: photo.file_path }).catch(() => []),
    ]);
    setPhotoSubjects(subs ?? []);
    setPhotoTags(tags ?? []);
  }, []);

  // Opening.
  useEffect(() => {
    let live = true;
    void (async () => {
      const advance = await invoke<string | null>("settings_get", { key: "review_auto_advance" }).catch(() => null);
      if (!live) return;
      setAutoAdvance(advance !== "false" && advance !== "0");
      advanceRead.current = true;
      invoke<{ references_v2?: boolean }>("labs_status")
        .then((s) => live && setRefsV2(Boolean(s?.references_v2)))
        .catch(() => undefined);
      invoke<CodeSet[]>("code_sets_list")
        .then((s) => live && setCodeSets(s ?? []))
        .catch(() => undefined);
      let found: JobRecord | null = null;
      try {
        found = await invoke<JobRecord | null>("jobs_get", { id: jobId });
      } catch {
        found = null;
      }
      if (!live) return;
      if (!found) {
        showToast("Job not found", "error");
        navigate("/browse");
        return;
      }
      setJob(found);
      const [auto, floor] = await Promise.all([
        invoke<unknown>("jobs_auto_threshold", { id: jobId }).catch(() => null),
        invoke<string | null>("settings_get", { key: "candidate_noise_floor" }).catch(() => null),
      ]);
      if (!live) return;
      setThresholds({ autoThreshold: autoThresholdFrom(auto), noiseFloor: noiseFloorFrom(floor) });
      try {
        const org = found.organization_id;
        const [subs, assigned, cats] = await Promise.all([
          invoke<Subject[]>("subjects_list_by_org", { organizationId: org }),
          invoke<Assignment[]>("assignments_list_for_job", { jobId }),
          invoke<Category[]>("categories_list", { organizationId: org }),
        ]);
        if (!live) return;
        setSubjects(subs ?? []);
        setAssignments(assigned ?? []);
        setCategories(cats ?? []);
      } catch (err) {
        showToast(`Failed to load: ${errorText(err)}`, "error");
      }
      const [loadedPhotos] = await Promise.all([loadPhotos(), loadDetections()]);
      if (!live) return;
      if (!started.current && loadedPhotos) {
        started.current = true;
        setPosition(startPosition(origin?.photoIndex, loadedPhotos.length));
      }
      setLoading(false);
    })();
    return () => {
      live = false;
    };
    // The workspace opens once per job.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [jobId]);

  useEffect(() => listenWhileMounted<DetectionProgress>("detection-progress", (e) => setProgress(e.payload)), []);

  // The sync records the decided names as the photos' tags; writing them into
  // the files is the photographer's call after opening (asked once, here or
  // left to Embed), and after Reprocess goes through the same template
  // stamping as Embed.
  const runSync = useCallback(
    async (ps: readonly JobPhoto[], ds: readonly Detection[], failPrefix: string, ask: boolean) => {
      const result = await tagSync(env, ps, ds);
      if (result.failed !== null) showToast(`${failPrefix}: ${result.failed}`, "error");
      const ids = photosToWrite(ps, result.added);
      if (ids.length === 0) return;
      if (ask) {
        const effective = await invoke<{ set?: { fields?: StampTemplateField[] } }>("templates_effective_for_job", {
          jobId,
        }).catch(() => null);
        setWriteAsk({ photoIds: ids, fields: stampFieldsText(effective?.set?.fields ?? null) });
        return;
      }
      await stampPhotos(env, jobId, ids);
      await loadPhotos();
    },
    [env, showToast, jobId, loadPhotos],
  );

  // The first time both lists are filled, the decided names become tags.
  useEffect(() => {
    if (synced.current || photos.length === 0 || dets.length === 0) return;
    synced.current = true;
    void runSync(photos, dets, "Tag sync failed", true);
  }, [photos, dets, runSync]);

  const answerWriteAsk = async (write: boolean) => {
    const ask = writeAsk;
    setWriteAsk(null);
    if (!ask || !write) return;
    await stampPhotos(env, jobId, ask.photoIds);
    await Promise.all([loadPhotos(), panel.current?.refreshTags()]);
  };

  const currentId = current?.id ?? null;
  useEffect(() => {
    setHovered(null);
    void loadPhotoState(current);
    // Only a change of photo reloads its state.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [currentId]);

  // A filter choice empties the set, so the photo on screen joins it again.
  useEffect(() => {
    if (currentId !== null && !autoAdvance && !visited.has(currentId)) setVisited(new Set(visited).add(currentId));
  }, [currentId, autoAdvance, visited]);

  const shownKey = shown.map((f) => f.id).join(",");
  const askEligibility = useCallback(async () => {
    const ids = shown.filter((f) => f.match_source !== "ocr_only").map((f) => f.id);
    if (!refsV2 || ids.length === 0) {
      setEligible(new Map());
      return;
    }
    try {
      const rows = await invoke<{ detection_id: number; eligible: boolean }[]>("labs_reference_eligibility", {
        detectionIds: ids,
      });
      setEligible(new Map((rows ?? []).map((r) => [r.detection_id, r.eligible])));
    } catch {
      setEligible(new Map());
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [refsV2, shownKey]);
  useEffect(() => {
    void askEligibility();
  }, [askEligibility]);

  // Common codes: the folder's saved selection, else the team scope's binding.
  const sourceFolder = job?.source_folder ?? null;
  const reloadCodes = useCallback(async () => {
    const selection = savedSelectionFor(sourceFolder, (key) => storageGetJson<SavedFolderSelection>(key));
    const ids = await codeSetsInUse(invoke, selection as { codeSetIds?: number[] } | null, scope);
    setBoundSetIds(ids);
    const map = await codeLookupMap(invoke, ids, { slots: selectionTeamSlots(selection), league: null });
    setCodeColumns(new Map([...map].map(([code, cells]) => [code, [...cells]])));
    setPhrases(new Map([...map].map(([code, cells]) => [code, cells.find((c) => c && c.trim() !== "") ?? ""])));
  }, [sourceFolder, scope]);
  useEffect(() => {
    if (job) void reloadCodes();
  }, [job, reloadCodes]);

  // The panel re-reads the tags and the fields the write-through changed.
  const afterChange = useCallback(async () => {
    await Promise.all([loadPhotoState(current), loadDetections(), panel.current?.refreshTags()]);
  }, [current, loadPhotoState, loadDetections]);

  const act = useCallback(
    async (prefix: string, run: () => Promise<void>) => {
      try {
        await run();
      } catch (err) {
        showToast(`${prefix}: ${errorText(err)}`, "error");
      }
      await afterChange();
    },
    [afterChange, showToast],
  );

  // Ctrl+Z takes back the last decision here as on the Review page: the faces
  // and subjects of the photo, then its file's tags, written through again.
  const history = useDecisionUndo({ invoke, toast: showToast, onUndone: afterChange });
  const withUndo = async (what: string, photo: JobPhoto, faces: readonly Detection[], run: () => Promise<void>) => {
    let step = null;
    try {
      const tagsBefore = (await invoke<IptcTag[]>("photo_iptc_tags_list", { filePath: photo.file_path })) ?? [];
      step = await noteDecision(invoke, what, faces, {
        photoIds: [photo.id],
        after: async () => {
          await restoreFileTags(invoke, photo.file_path, tagsBefore);
          await writeThrough(env, [photo.file_path]);
        },
      });
    } catch {
      // A state that cannot be read leaves nothing to undo; the decision still goes ahead.
    }
    try {
      await run();
    } finally {
      // Also after a failure part-way, so what did change can be taken back.
      if (step) history.push(step);
    }
  };
  const nameOf = (id: number | null, fallback = "a face") =>
    (id === null ? undefined : subjectById.get(id)?.display_name) ?? fallback;

  const onApprove = (face: Detection) =>
    current &&
    act("Approve failed", () =>
      withUndo(`approving ${nameOf(face.matched_subject_id)}`, current, photoDets, () =>
        approveFace(env, face, photoDets, current.file_path),
      ),
    );
  const onReject = (face: Detection) =>
    current &&
    act("Reject failed", () =>
      withUndo(`rejecting ${nameOf(face.matched_subject_id)}`, current, photoDets, () =>
        rejectFace(env, face, photoDets, current.file_path),
      ),
    );

  const chooseSubject = (s: Subject) => {
    if (!current) return;
    const face = hovered === null ? null : photoDets.find((d) => d.id === hovered) ?? null;
    if (face) {
      if (tagged.has(s.id))
        void act("Quicktag reject failed", () =>
          withUndo(`rejecting ${s.display_name}`, current, photoDets, () =>
            rejectFace(env, face, photoDets, current.file_path),
          ),
        );
      else
        void act("Quicktag approve failed", () =>
          withUndo(`tagging ${s.display_name} on a face`, current, photoDets, () =>
            quickTagApprove(env, face, s.id, photoDets, current.file_path),
          ),
        );
      return;
    }
    const photo = current;
    const faces = photoDets;
    if (tagged.has(s.id)) {
      void queue
        .run(() =>
          withUndo(`removing ${s.display_name}`, photo, faces, () => untag(env, photo.id, photo.file_path, s.id)),
        )
        .catch((err) => showToast(`Remove tag failed: ${errorText(err)}`, "error"))
        .then(afterChange);
    } else {
      void queue
        .run(() =>
          withUndo(`tagging ${s.display_name}`, photo, faces, () => manualTag(env, photo.id, photo.file_path, s.id)),
        )
        .catch((err) => showToast(`Tag failed: ${errorText(err)}`, "error"))
        .then(afterChange);
    }
  };

  const removeManual = (subjectId: number) => {
    if (!current) return;
    const photo = current;
    const faces = photoDets;
    void queue
      .run(() =>
        withUndo(`removing ${nameOf(subjectId, "a person")}`, photo, faces, () =>
          untag(env, photo.id, photo.file_path, subjectId),
        ),
      )
      .catch((err) => showToast(`Remove tag failed: ${errorText(err)}`, "error"))
      .then(afterChange);
  };

  const onUndo = (subjectId: number) => {
    if (!current) return;
    const photo = current;
    const faces = photoDets;
    void queue
      .run(() =>
        withUndo(`bringing back ${nameOf(subjectId, "a person")}`, photo, faces, () =>
          undoRejection(env, photo.id, photo.file_path, subjectId, faces),
        ),
      )
      .catch((err) => showToast(`Undo failed: ${errorText(err)}`, "error"))
      .then(afterChange);
  };

  const promote = async (face: Detection, autoEvict: boolean) => {
    const name = face.matched_subject_name ?? "this subject";
    try {
      await invoke("processing_promote_face_as_reference", { detectionId: face.id, autoEvict });
      showToast(autoEvict ? `Added a reference for ${name} and removed the oldest.` : `Added a reference photo for ${name}.`, "success");
      void askEligibility();
    } catch (err) {
      const text = errorText(err);
      if (!autoEvict && text.includes("AT_REFERENCE_CAP")) setCapFace(face);
      else showToast(`Add reference failed: ${text}`, "error");
    }
  };

  const runBulk = async (key: "a" | "r") => {
    if (!current || bulkRunning.current || queue.busy()) return;
    const candidates = shown.filter((f) => !["auto_approved", "confirmed", "reassigned"].includes(f.match_source));
    if (candidates.length === 0) return;
    const plan = bulkPlan(key, shown, photoDets);
    const message = bulkMessage(key, plan);
    if (plan.faces.length === 0) {
      showToast(message.text, message.tone);
      return;
    }
    bulkRunning.current = true;
    const n = plan.faces.length;
    try {
      const what = `${key === "a" ? "approving" : "rejecting"} ${n} ${n === 1 ? "match" : "matches"}`;
      await withUndo(what, current, photoDets, async () => {
        for (const face of plan.faces) {
          if (key === "a") await approveFace(env, face, photoDets, current.file_path);
          else await rejectFace(env, face, photoDets, current.file_path);
        }
      });
      showToast(message.text, message.tone);
    } catch (err) {
      showToast(`${key === "a" ? "Approve" : "Reject"} failed: ${errorText(err)}`, "error");
    } finally {
      bulkRunning.current = false;
      await afterChange();
    }
  };

  // Unsaved panel edits are written before moving; a failed save keeps the photo.
  const moving = useRef(false);
  const move = async (delta: number, how: string) => {
    if (moving.current) return;
    const started = performance.now();
    const caret = panel.current?.focusedFieldId() ?? null;
    const dirty = panel.current?.isDirty() ?? false;
    const ctrl = how === "ctrl";
    moving.current = true;
    try {
      if (dirty) {
        const ok = await panel.current!.saveNow();
        if (ctrl) trace("workspace", `Ctrl+N/Ctrl+B save ${Math.round(performance.now() - started)}ms`);
        if (!ok) {
          if (ctrl) trace("workspace", "Ctrl+N/Ctrl+B halted — save failed");
          return;
        }
      }
      setFocusNext(ctrl ? caret : null);
      setPosition((p) => clampPosition(clampPosition(p, visible.length) + delta, visible.length));
      if (ctrl)
        trace(
          "workspace",
          `Ctrl+N/Ctrl+B dispatched ${Math.round(performance.now() - started)}ms (dirty=${dirty}, caret=${caret ?? "none"})`,
        );
    } finally {
      moving.current = false;
    }
  };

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

  const leaveNow = () => {
    const target = leaveTarget(origin, jobId, job?.source_folder ?? null);
    if (target.kind === "history") navigate(-1);
    else if (target.kind === "gallery") {
      if (target.folder) storageSet(OPEN_FOLDER_KEY, target.folder);
      navigate("/browse");
    } else navigate(target.path);
  };

  // "← Back", the close button and Escape ask first when the panel holds edits.
  const leave = () => {
    if (panel.current?.isDirty()) setLeaving(true);
    else leaveNow();
  };

  const leaveRef = useRef(leaveNow);
  leaveRef.current = leaveNow;
  useEffect(
    () =>
      registerDirtyEditor({
        isDirty: () => panel.current?.isDirty() ?? false,
        label: "Tagwise review",
        prompt: {
          title: "Unsaved changes",
          body: "This photo has edits that haven't been written to the file yet.",
          stayLabel: "Cancel",
          leaveLabel: "Discard",
        },
      }),
    [],
  );

  const pickFolder = async () => {
    let folder: string | null;
    try {
      folder = await openFolderDialog({ title: "Pick folder" });
    } catch (err) {
      showToast(`Scan failed: ${errorText(err)}`, "error");
      return;
    }
    if (!folder) return;
    setScanning(true);
    try {
      const a = await invoke<ScanAnswer>("processing_scan_folder", { jobId, folder, recursive: true });
      showToast(scanMessage(a), "success");
      await Promise.all([loadPhotos(), loadDetections()]);
      const fresh = await invoke<JobRecord | null>("jobs_get", { id: jobId }).catch(() => null);
      if (fresh) setJob(fresh);
    } catch (err) {
      showToast(`Scan failed: ${errorText(err)}`, "error");
    } finally {
      setScanning(false);
    }
  };

  const reprocess = async () => {
    setProgress(null);
    setDetecting(true);
    try {
      const answer = await invoke<DetectAnswer>("processing_detect_job", { jobId });
      const m = detectMessage(answer);
      showToast(m.text, m.error ? "error" : "success");
      const [ps, ds] = await Promise.all([loadPhotos(), loadDetections(), loadPhotoState(current)]);
      if (ps && ds) await runSync(ps, ds, "Auto-match metadata write failed", false);
    } catch (err) {
      showToast(`Find faces failed: ${errorText(err)}`, "error");
    } finally {
      setDetecting(false);
    }
  };

  const openReport = async () => {
    try {
      setReport(await invoke<ReferenceReport>("labs_reference_report", { jobId }));
    } catch (err) {
      showToast(`Reference report failed: ${errorText(err)}`, "error");
    }
  };

  const chooseCodeSet = async (value: string) => {
    if (!scope) return;
    try {
      await replaceScopeCodeSets(invoke, scope, value === "" ? null : Number(value));
      await reloadCodes();
    } catch (err) {
      showToast(`Couldn't save code set: ${errorText(err)}`, "error");
    }
  };

  const toggleCode = async (code: string) => {
    if (!current || !panel.current) return;
    await panel.current.toggleCommonCode(code);
    await loadPhotoState(current);
  };

  const startSplitDrag = (e: ReactPointerEvent) => {
    const el = body.current;
    if (!el) return;
    e.preventDefault();
    const top = el.getBoundingClientRect().top;
    let last = ratio;
    const onMove = (m: PointerEvent) => {
      last = clampRatio((m.clientY - top) / el.clientHeight, el.clientHeight);
      setRatio(last);
    };
    const onUp = () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      storageSet(THUMB_RATIO_KEY, String(last));
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
  };

  // Keyboard: every key handled here keeps the native menu from acting too.
  const keyState = useRef({ move, runBulk, leave, rosterMode });
  keyState.current = { move, runBulk, leave, rosterMode };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const k = keyState.current;
      const mod = e.ctrlKey || e.metaKey;
      const editable = isEditableTarget(e.target);
      const key = e.key.toLowerCase();
      let handled = true;
      if (mod && !e.altKey && (key === "n" || key === "b")) void k.move(key === "n" ? 1 : -1, "ctrl");
      else if (mod && !e.shiftKey && !e.altKey && (e.key === "ArrowRight" || e.key === "ArrowLeft"))
        void k.move(e.key === "ArrowRight" ? 1 : -1, "arrow");
      else if (mod && key === "k" && !e.altKey && !e.shiftKey && k.rosterMode === "tagwise") {
        tagBox.current?.focus();
        tagBox.current?.select();
      } else if (editable || mod || e.altKey) handled = false;
      else if (e.key === "ArrowRight" || e.key === "ArrowLeft") void k.move(e.key === "ArrowRight" ? 1 : -1, "arrow");
      else if (e.key === "Escape") k.leave();
      else if ((key === "a" || key === "r") && !e.repeat && !e.shiftKey) void k.runBulk(key);
      else handled = false;
      if (handled) e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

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
      {leaving && (
        <UnsavedChangesDialog
          onStay={() => setLeaving(false)}
          onDiscard={() => {
            setLeaving(false);
            leaveNow();
          }}
          onSaveAndClose={() => {
            void (async () => {
              const ok = (await panel.current?.saveNow()) ?? true;
              setLeaving(false);
              if (ok) leaveNow();
            })();
          }}
        />
      )}
      {report && <ReferenceImpactDialog jobId={jobId} report={report} onClose={() => setReport(null)} />}
    </section>
  );
}
