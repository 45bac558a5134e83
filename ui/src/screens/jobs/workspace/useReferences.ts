// Faces as reference photos: which of the shown faces may become one, adding
// one (asking before the oldest makes room), and the job's reference report.
import { useCallback, useEffect, useState } from "react";
import { invoke } from "../../../core/invoke";
import type { Detection } from "../../../jobs/workspace/rules";
import { errorText, type ShowToast } from "../../../runners/env";
import type { ReferenceReport } from "./ReferenceImpactDialog";

export function useReferences({
  jobId,
  refsV2,
  shown,
  showToast,
}: {
  jobId: number;
  refsV2: boolean;
  shown: readonly Detection[];
  showToast: ShowToast;
}) {
  const [eligible, setEligible] = useState<Map<number, boolean>>(() => new Map());
  const [capFace, setCapFace] = useState<Detection | null>(null);
  const [report, setReport] = useState<ReferenceReport | null>(null);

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

  const openReport = async () => {
    try {
      setReport(await invoke<ReferenceReport>("labs_reference_report", { jobId }));
    } catch (err) {
      showToast(`Reference report failed: ${errorText(err)}`, "error");
    }
  };

  return { eligible, capFace, setCapFace, report, setReport, promote, openReport };
}
