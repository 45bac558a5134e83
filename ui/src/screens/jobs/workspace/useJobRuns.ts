// Filling the job: scanning a folder into it, finding faces again across it,
// and the engine's progress while it does.
import { useEffect, useState } from "react";
import { listenWhileMounted } from "../../../core/events";
import { invoke } from "../../../core/invoke";
import { openFolderDialog } from "../../../core/nativeDialogs";
import {
  detectMessage,
  scanMessage,
  type DetectAnswer,
  type DetectionProgress,
  type JobPhoto,
  type JobRecord,
  type ScanAnswer,
} from "../../../jobs/model";
import type { Detection } from "../../../jobs/workspace/rules";
import { errorText, type ShowToast } from "../../../runners/env";

// Listening starts with the screen, before any run, so no event is missed.
export function useDetectionProgress() {
  const [progress, setProgress] = useState<DetectionProgress | null>(null);
  useEffect(() => listenWhileMounted<DetectionProgress>("detection-progress", (e) => setProgress(e.payload)), []);
  return { progress, setProgress };
}

export function useJobRuns({
  jobId,
  showToast,
  setProgress,
  setJob,
  loadPhotos,
  loadDetections,
  reloadPhoto,
  runSync,
}: {
  jobId: number;
  showToast: ShowToast;
  setProgress: (progress: DetectionProgress | null) => void;
  setJob: (job: JobRecord) => void;
  loadPhotos: () => Promise<JobPhoto[] | null>;
  loadDetections: () => Promise<Detection[] | null>;
  reloadPhoto: () => Promise<void>;
  runSync: (ps: readonly JobPhoto[], ds: readonly Detection[], failPrefix: string, ask: boolean) => Promise<void>;
}) {
  const [scanning, setScanning] = useState(false);
  const [detecting, setDetecting] = useState(false);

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
      showToast(m.text, m.tone);
      const [ps, ds] = await Promise.all([loadPhotos(), loadDetections(), reloadPhoto()]);
      if (ps && ds) await runSync(ps, ds, "Auto-match metadata write failed", false);
    } catch (err) {
      showToast(`Find faces failed: ${errorText(err)}`, "error");
    } finally {
      setDetecting(false);
    }
  };

  return { scanning, detecting, pickFolder, reprocess };
}
