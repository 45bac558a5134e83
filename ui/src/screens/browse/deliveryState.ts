// The sent and failed marks of the listed photos and the grid's sent view,
// in one place the toolbar's send controls read and set.
import { invoke } from "../../core/bridge";
import { createSnapshot, type Invoke } from "../../runners/env";
import type { ScannedFile } from "../../photos/scannedFile";
import { photoChanged } from "./listLoader";

import type { SentView, StoredMarks } from "../../delivery/sent/sentMarks";

export type DeliveryMarks = StoredMarks;

const NO_MARKS: DeliveryMarks = { sent: {}, failed: {} };

export function createDeliveryState(invoke: Invoke) {
  const marks = createSnapshot<DeliveryMarks>(NO_MARKS);
  const view = createSnapshot<SentView>("all");
  const seen = new Map<string, ScannedFile>();
  let listed: string[] = [];
  let generation = 0;

  function forget(paths: readonly string[]): void {
    if (paths.length === 0) return;
    const now = marks.get();
    const sent = { ...now.sent };
    const failed = { ...now.failed };
    for (const p of paths) {
      delete sent[p];
      delete failed[p];
    }
    marks.set({ sent, failed });
  }

  // Asks again for the listed paths; a failed or overtaken answer changes nothing.
  async function reload(paths: readonly string[] = listed): Promise<void> {
    listed = [...paths];
    const mine = ++generation;
    try {
      const answer = await invoke<DeliveryMarks>("ftp_delivery_state", {
        paths: listed,
      });
      if (mine !== generation || !answer || typeof answer !== "object") return;
      marks.set({ sent: answer.sent ?? {}, failed: answer.failed ?? {} });
    } catch {
      // marks stay as they were
    }
  }

  // A new listing: photos changed since they were last seen lose their marks
  // first, and the marks are read again when the set of files changed.
  function listChanged(list: readonly ScannedFile[]): void {
    const changed: string[] = [];
    for (const f of list) {
      const before = seen.get(f.file_path);
      if (before && photoChanged(before, f)) changed.push(f.file_path);
      seen.set(f.file_path, f);
    }
    forget(changed);
    const paths = list.map((f) => f.file_path);
    const sameSet =
      paths.length === listed.length &&
      new Set([...paths, ...listed]).size === paths.length;
    if (!sameSet || changed.length > 0) void reload(paths);
  }

  return {
    marks: marks.get,
    subscribe: marks.subscribe,
    sentView: view.get,
    subscribeSentView: view.subscribe,
    setSentView: (v: SentView) => view.set(v),
    reload,
    listChanged,
    forget,
  };
}

export type DeliveryState = ReturnType<typeof createDeliveryState>;

// The one copy the Browse screen and its toolbar share.
export const browseDelivery = createDeliveryState((name, args) =>
  invoke(name, args),
);
