// Deciding faces and tags on the photo on screen: approve, reject, quick tag,
// remove and undo, and the A/R keys for every open match at once; each one
// noted for Ctrl+Z, then the photo's state read again.
import { useCallback, useMemo, useRef, type RefObject } from "react";
import { invoke } from "../../../core/invoke";
import type { JobPhoto, Subject } from "../../../jobs/model";
import {
  approveFace,
  createSerialQueue,
  manualTag,
  quickTagApprove,
  rejectFace,
  undoRejection,
  untag,
  writeThrough,
  type ActionEnv,
  type IptcTag,
} from "../../../jobs/workspace/actions";
import { bulkMessage, bulkPlan, type Detection } from "../../../jobs/workspace/rules";
import type { PhotoMetadataHandle } from "../../../metadata/PhotoMetadataPanel";
import { noteDecision, restoreFileTags, useDecisionUndo } from "../../../review/decisionUndo";
import { errorText, type ShowToast } from "../../../runners/env";

export function useFaceDecisions({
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
}: {
  env: ActionEnv;
  showToast: ShowToast;
  current: JobPhoto | null;
  photoDets: readonly Detection[];
  shown: readonly Detection[];
  hovered: number | null;
  tagged: ReadonlySet<number>;
  subjectById: ReadonlyMap<number, Subject>;
  panel: RefObject<PhotoMetadataHandle | null>;
  loadPhotoState: (photo: JobPhoto | null) => Promise<void>;
  loadDetections: () => Promise<unknown>;
}) {
  const bulkRunning = useRef(false);
  const queue = useMemo(() => createSerialQueue(), []);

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

  return { onApprove, onReject, chooseSubject, removeManual, onUndo, runBulk };
}
