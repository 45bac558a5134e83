// The Browse apply shortcut: the editor's stored values written to the
// Browse selection, one run at a time, with one progress toast.
import type { ListenCore } from "../runners/env";
import { runApply, type ApplyEnv } from "./applyRoutine";
import { loadStoredEditor, readBrowseSelection } from "./editorStorage";

export const SHORTCUT_TOAST_ID = "vyn-apply-shortcut";
export const SHORTCUT_GAP_MS = 1000;
const TOAST_MS = 600_000;

export interface ShortcutEnv extends ApplyEnv {
  listen: ListenCore;
  dismiss: (id: string) => void;
  clock?: () => number;
  selection?: () => string[];
}

const photos = (n: number) => `${n} photo${n === 1 ? "" : "s"}`;

export function createApplyShortcut(env: ShortcutEnv) {
  const clock = env.clock ?? Date.now;
  let running = false;
  let lastPress = -Infinity;

  return async function press(): Promise<void> {
    const at = clock();
    if (running || at - lastPress < SHORTCUT_GAP_MS) return;
    lastPress = at;
    const selection = (env.selection ?? readBrowseSelection)();
    if (selection.length === 0) {
      env.toast("Select the photos first, then press Ctrl+Shift+I.", "info");
      return;
    }
    running = true;
    const show = (message: string, withStop: boolean) =>
      env.toast(message, "info", {
        id: SHORTCUT_TOAST_ID,
        progress: true,
        durationMs: TOAST_MS,
        log: false,
        ...(withStop
          ? { action: { label: "Stop", onClick: () => void env.invoke("metadata_apply_cancel").catch(() => {}) } }
          : {}),
      });
    show(`Applying metadata to ${photos(selection.length)}…`, false);
    const unlisten = env.listen("metadata-apply-progress", (payload) => {
      const p = (payload ?? {}) as { done?: number; total?: number; phase?: string };
      if (p.phase === "indexing") show(`Applying metadata to ${photos(selection.length)}. Indexing…`, false);
      else show(`Applying metadata: ${p.done ?? 0} / ${p.total ?? selection.length}`, true);
    });
    try {
      const stored = loadStoredEditor();
      await runApply(env, {
        ...stored,
        photos: selection,
        nothingText: "Nothing to apply. Press Ctrl+I and tick the fields you want written.",
      });
    } finally {
      unlisten();
      env.dismiss(SHORTCUT_TOAST_ID);
      running = false;
    }
  };
}
