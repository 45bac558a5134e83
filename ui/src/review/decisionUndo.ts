// Taking face decisions back, for the Review page and the job workspace alike:
// before a decision the page notes the faces and the photos' subjects as they
// stand; Ctrl+Z puts the last noted state back through the core, and the
// workspace also puts the file's people tags back.
import { useEffect, useRef } from "react";
import { isEditableTarget } from "../app/shortcuts";
import { modalOpen } from "../core/surfaces";
import { errorText, type Invoke, type ShowToast } from "../runners/env";

export interface FaceState {
  id: number;
  photo_id: number;
  match_source: string;
  matched_subject_id: number | null;
}

export interface SubjectRowState {
  photo_id: number;
  subject_id: number;
  source: string;
  confidence: number | null;
}

export interface FileTag {
  id?: number;
  tag_kind: string;
  subject_id: number | null;
  source?: string;
}

export interface DecisionStep {
  // What the step did, for the toast: "Undid {what}".
  what: string;
  faces: FaceState[];
  photoIds: number[];
  subjects: SubjectRowState[];
  // The workspace's own part: the file's tags put back and written through.
  after?: () => Promise<void>;
}

export const UNDO_LIMIT = 50;
export const NOTHING_TO_UNDO = "Nothing to undo";

// The state of these faces and of their photos' subject lists (the faces'
// photos, and any others named), read now.
export async function noteDecision(
  invoke: Invoke,
  what: string,
  faces: readonly FaceState[],
  options: { photoIds?: readonly number[]; after?: () => Promise<void> } = {},
): Promise<DecisionStep> {
  const { after } = options;
  const photoIds = [...new Set([...faces.map((f) => f.photo_id), ...(options.photoIds ?? [])])];
  type Row = { subject_id: number; source: string; confidence?: number | null };
  const lists = await Promise.all(
    photoIds.map(async (photoId) => {
      const rows = await invoke<Row[]>("processing_list_photo_subjects", { photoId });
      return (rows ?? []).map((r) => ({
        photo_id: photoId,
        subject_id: r.subject_id,
        source: r.source,
        confidence: r.confidence ?? null,
      }));
    }),
  );
  return {
    what,
    faces: faces.map((f) => ({
      id: f.id,
      photo_id: f.photo_id,
      match_source: f.match_source,
      matched_subject_id: f.matched_subject_id,
    })),
    photoIds,
    subjects: lists.flat(),
    after,
  };
}

export async function restoreDecision(invoke: Invoke, step: DecisionStep): Promise<void> {
  await invoke("processing_restore_face_decisions", {
    faces: step.faces.map((f) => ({ id: f.id, match_source: f.match_source, matched_subject_id: f.matched_subject_id })),
    photoIds: step.photoIds,
    photoSubjects: step.subjects,
  });
  if (step.after) await step.after();
}

type Kind = "tagwise_subject" | "rejected_subject";
const isPersonTag = (t: FileTag): t is FileTag & { tag_kind: Kind; subject_id: number } =>
  (t.tag_kind === "tagwise_subject" || t.tag_kind === "rejected_subject") && t.subject_id !== null;

// A file's people tags and rejections back as they were; other tags stay.
export async function restoreFileTags(invoke: Invoke, filePath: string, before: readonly FileTag[]): Promise<void> {
  const now = ((await invoke<FileTag[]>("photo_iptc_tags_list", { filePath })) ?? []).filter(isPersonTag);
  const was = new Map(before.filter(isPersonTag).map((t) => [t.subject_id, t]));
  const is = new Map(now.map((t) => [t.subject_id, t]));
  for (const subjectId of new Set([...was.keys(), ...is.keys()])) {
    const then = was.get(subjectId);
    const current = is.get(subjectId);
    if (then?.tag_kind === current?.tag_kind) continue;
    // Adding and rejecting each replace the other kind; only "no tag" needs a removal.
    if (!then) {
      if (current?.id !== undefined) await invoke("photo_iptc_tags_remove", { id: current.id });
    } else if (then.tag_kind === "tagwise_subject") {
      await invoke("photo_iptc_tags_add_subject", { filePath, subjectId, source: then.source ?? "tagwise_confirm" });
    } else {
      await invoke("photo_iptc_tags_reject_subject", { filePath, subjectId });
    }
  }
}

export function createDecisionHistory(limit = UNDO_LIMIT) {
  const steps: DecisionStep[] = [];
  return {
    push(step: DecisionStep) {
      steps.push(step);
      if (steps.length > limit) steps.shift();
    },
    pop: (): DecisionStep | undefined => steps.pop(),
    size: () => steps.length,
    clear: () => void (steps.length = 0),
  };
}

export type DecisionHistory = ReturnType<typeof createDecisionHistory>;

// Ctrl+Z outside text fields and dialogs.
export function isUndoKey(e: KeyboardEvent): boolean {
  return (
    (e.ctrlKey || e.metaKey) &&
    !e.shiftKey &&
    !e.altKey &&
    e.key.toLowerCase() === "z" &&
    !isEditableTarget(e.target) &&
    !modalOpen()
  );
}

// The page's undo: Ctrl+Z takes back the last noted decision, then the page reloads.
export function useDecisionUndo(options: {
  invoke: Invoke;
  toast: ShowToast;
  onUndone: () => void | Promise<void>;
}): DecisionHistory & { undo: () => Promise<void> } {
  const history = useRef<DecisionHistory | null>(null);
  if (!history.current) history.current = createDecisionHistory();
  const latest = useRef(options);
  latest.current = options;
  const running = useRef(false);

  const undo = useRef(async () => {
    if (running.current) return;
    const { invoke, toast, onUndone } = latest.current;
    const step = history.current!.pop();
    if (!step) {
      toast(NOTHING_TO_UNDO, "info");
      return;
    }
    running.current = true;
    try {
      await restoreDecision(invoke, step);
      toast(`Undid ${step.what}`, "info");
    } catch (err) {
      // Kept, so the same step can be tried again.
      history.current!.push(step);
      toast(`Undo failed: ${errorText(err)}`, "error");
    } finally {
      running.current = false;
    }
    await onUndone();
  }).current;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isUndoKey(e)) return;
      e.preventDefault();
      void undo();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [undo]);

  return { ...history.current, undo };
}
