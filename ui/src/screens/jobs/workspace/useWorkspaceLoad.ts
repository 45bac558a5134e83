// The job's records: read once when the workspace opens, then photos and
// detections again whenever a scan, a run or a decision changes them.
import { useCallback, useEffect, useRef, useState } from "react";
import type { NavigateFunction } from "react-router";
import { invoke } from "../../../core/invoke";
import type { JobPhoto, JobRecord, Subject } from "../../../jobs/model";
import {
  autoThresholdFrom,
  DEFAULT_THRESHOLDS,
  noiseFloorFrom,
  startPosition,
  type Assignment,
  type Detection,
  type Origin,
  type Thresholds,
} from "../../../jobs/workspace/rules";
import type { Category } from "../../../people/model";
import { errorText, type ShowToast } from "../../../runners/env";
import type { CodeSet } from "./types";

export function useWorkspaceLoad({
  jobId,
  origin,
  navigate,
  showToast,
  setPosition,
}: {
  jobId: number;
  origin: Origin;
  navigate: NavigateFunction;
  showToast: ShowToast;
  setPosition: (position: number) => void;
}) {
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
  const started = useRef(false);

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

  return {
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
  };
}
