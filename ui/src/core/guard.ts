// The unsaved-changes guard: editors register while mounted; navigation asks
// the most recently registered dirty one before it leaves.
import { raise } from "./windowBus";

export interface LeavePrompt {
  title?: string;
  body?: string;
  stayLabel?: string;
  leaveLabel?: string;
  onLeave?: () => void;
}

export interface DirtyEditor {
  isDirty: () => boolean;
  label: string;
  prompt?: LeavePrompt | (() => LeavePrompt | undefined);
}

export interface ConfirmLeaveRequest {
  label: string;
  proceed: () => void;
  prompt?: LeavePrompt;
}

interface Entry extends DirtyEditor {
  id: number;
}

const editors: Entry[] = [];
let nextId = 1;

export function registerDirtyEditor(editor: DirtyEditor): () => void {
  const entry: Entry = { ...editor, id: nextId++ };
  editors.push(entry);
  return () => {
    const i = editors.indexOf(entry);
    if (i >= 0) editors.splice(i, 1);
  };
}

function dirtyEditor(): Entry | undefined {
  for (let i = editors.length - 1; i >= 0; i--) {
    if (editors[i].isDirty()) return editors[i];
  }
  return undefined;
}

export function anyEditorDirty(): boolean {
  return dirtyEditor() !== undefined;
}

// True when the confirm-leave dialog was raised (proceed runs only if the
// user leaves); false when nothing is dirty and the caller navigates itself.
export function guardedNavigate(proceed: () => void): boolean {
  const editor = dirtyEditor();
  if (!editor) return false;
  const prompt =
    typeof editor.prompt === "function" ? editor.prompt() : editor.prompt;
  const request: ConfirmLeaveRequest = { label: editor.label, proceed, prompt };
  raise("vyn:confirm-leave", request);
  return true;
}

export function confirmLeaveTexts(request: ConfirmLeaveRequest) {
  const p = request.prompt;
  return {
    title: p?.title ?? "Unsaved changes",
    body:
      p?.body ??
      `${request.label} has edits you haven’t saved. Leaving now drops them.`,
    stayLabel: p?.stayLabel ?? "Keep editing",
    leaveLabel: p?.leaveLabel ?? "Discard and leave",
  };
}

// "Discard and leave": the editor's own clean-up first, then the navigation.
export function leave(request: ConfirmLeaveRequest): void {
  request.prompt?.onLeave?.();
  request.proceed();
}
