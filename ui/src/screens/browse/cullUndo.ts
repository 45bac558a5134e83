// Taking culling back: each rating, colour label or protect change of the grid
// and the viewers is one step holding every photo's own value before and
// after, so Ctrl+Z (the Edit menu's Undo) writes the old values back through
// the same commands that set them, database and file alike, and redo writes
// the new ones again.
import { useEffect } from "react";
import { editRailOpen, modalOpen } from "../../core/surfaces";
import { onWindowEvent } from "../../core/windowBus";
import { errorText, type Invoke, type ShowToast } from "../../runners/env";
import { inTextField } from "../viewers/viewerLogic";
import { applyFailures, failureNotice } from "./operations";

export type CullValue = number | string | boolean | null;

export interface CullEntry {
  path: string;
  before: CullValue;
  after: CullValue;
  // Protect only: the files of the photo's group, which take the flag with it.
  members?: string[];
}

export interface CullStep {
  kind: "rating" | "label" | "protect";
  entries: CullEntry[];
  // Photos left out since: moved away or trashed.
  dropped: number;
}

export const CULL_UNDO_LIMIT = 50;
export const NOTHING_TO_UNDO = "Nothing to undo";
export const NOTHING_TO_REDO = "Nothing to redo";
const TAGGED = "XMP-photomech:Tagged";

type RatingRow = { file_path: string; rating: number | null; color_label: string | null };

// The step a rating or label change makes, from the values stored now;
// photos that already hold the value change nothing and are left out.
export async function noteRatings(
  invoke: Invoke,
  kind: "rating" | "label",
  paths: readonly string[],
  value: number | string | null,
): Promise<CullStep> {
  const rows = (await invoke<RatingRow[]>("ratings_get_batch", { paths: [...paths] })) ?? [];
  const stored = new Map(rows.map((r) => [r.file_path, r]));
  const entries: CullEntry[] = [];
  for (const path of new Set(paths)) {
    const row = stored.get(path);
    const before = kind === "rating" ? (row?.rating ?? 0) : (row?.color_label ?? null);
    if (before !== value) entries.push({ path, before, after: value });
  }
  return { kind, entries, dropped: 0 };
}

// A protect change of group representatives: only the ones whose state flipped.
export function protectStep(
  groups: readonly { path: string; members: readonly string[]; wasProtected: boolean }[],
  on: boolean,
): CullStep {
  return {
    kind: "protect",
    entries: groups
      .filter((g) => g.wasProtected !== on)
      .map((g) => ({ path: g.path, before: g.wasProtected, after: on, members: [...g.members] })),
    dropped: 0,
  };
}

function photos(n: number): string {
  return n === 1 ? "1 photo" : `${n} photos`;
}

// "rating of 3 photos", "protect", "color label".
export function describeStep(step: CullStep): string {
  const what =
    step.kind === "rating"
      ? "rating"
      : step.kind === "label"
        ? "color label"
        : step.entries[0]?.after === false
          ? "unprotect"
          : "protect";
  const n = step.entries.length;
  return n > 1 ? `${what} of ${n} photos` : what;
}

// Writes one side of a step: photos are grouped by the value they go back to,
// so each keeps its own. Throws the text for the photographer.
export async function applyStep(invoke: Invoke, step: CullStep, side: "before" | "after"): Promise<void> {
  const groups = new Map<CullValue, string[]>();
  for (const e of step.entries) {
    const list = groups.get(e[side]) ?? [];
    list.push(e.path);
    groups.set(e[side], list);
  }
  for (const [value, paths] of groups) {
    if (step.kind === "rating") {
      await invoke("ratings_set_rating_batch", { paths, rating: value });
    } else if (step.kind === "label") {
      await invoke("ratings_set_color_batch", { paths, colorLabel: value });
    } else {
      const answer = await invoke("metadata_apply", {
        filePaths: paths,
        fields: [{ tag: TAGGED, value: value ? "Yes" : "No", list: false }],
      });
      const notice = failureNotice(`Couldn't ${value ? "protect" : "unprotect"}`, applyFailures(answer));
      if (notice) throw new Error(notice);
    }
  }
}

// The files a reload of the same folder no longer lists: moved away or gone.
export function vanishedPaths(
  before: readonly string[],
  after: readonly string[],
  folder: string,
  recursive: boolean,
): string[] {
  const listed = new Set(after);
  const root = folder.endsWith("/") ? folder : folder + "/";
  return before.filter((p) => {
    if (listed.has(p) || !p.startsWith(root)) return false;
    return recursive || !p.slice(root.length).includes("/");
  });
}

export type CullOutcome =
  | { kind: "nothing"; text: string }
  | { kind: "done"; step: CullStep; text: string }
  | { kind: "dropped"; text: string }
  | { kind: "failed"; text: string };

export function createCullHistory(limit = CULL_UNDO_LIMIT) {
  const done: CullStep[] = [];
  const undone: CullStep[] = [];
  // Changes, undos and redos run one after another, so a step notes the
  // values the one before it left.
  let queue: Promise<unknown> = Promise.resolve();
  const serial = <T>(fn: () => Promise<T>): Promise<T> => {
    const run = queue.then(fn, fn);
    queue = run.catch(() => {});
    return run;
  };

  const push = (step: CullStep) => {
    if (step.entries.length === 0) return;
    done.push(step);
    if (done.length > limit) done.shift();
    undone.length = 0;
  };

  const move = (invoke: Invoke, from: CullStep[], to: CullStep[], undo: boolean) =>
    serial(async (): Promise<CullOutcome> => {
      const step = from.pop();
      const verb = undo ? "Undid" : "Redid";
      if (!step) return { kind: "nothing", text: undo ? NOTHING_TO_UNDO : NOTHING_TO_REDO };
      if (step.entries.length === 0)
        return {
          kind: "dropped",
          text: `${undo ? "Undo" : "Redo"} skipped: the ${step.dropped === 1 ? "photo was" : "photos were"} moved or trashed`,
        };
      try {
        await applyStep(invoke, step, undo ? "before" : "after");
      } catch (err) {
        // Kept, so the same step can be tried again.
        from.push(step);
        return { kind: "failed", text: `${undo ? "Undo" : "Redo"} failed: ${errorText(err)}` };
      }
      to.push(step);
      const left = step.dropped > 0 ? ` (${photos(step.dropped)} left out: moved or trashed)` : "";
      return { kind: "done", step, text: `${verb} ${describeStep(step)}${left}` };
    });

  const each = (fn: (s: CullStep) => void) => {
    done.forEach(fn);
    undone.forEach(fn);
  };

  return {
    push,
    // Notes the values, runs the change, and keeps the step once it is written.
    record(note: () => Promise<CullStep>, write: () => Promise<void>): Promise<void> {
      return serial(async () => {
        const step = await note().catch(() => null);
        await write();
        if (step) push(step);
      });
    },
    undo: (invoke: Invoke) => move(invoke, done, undone, true),
    redo: (invoke: Invoke) => move(invoke, undone, done, false),
    // Renamed photos: their steps follow the new paths.
    rekey(map: ReadonlyMap<string, string>) {
      if (map.size === 0) return;
      const to = (p: string) => map.get(p) ?? p;
      each((s) => {
        for (const e of s.entries) {
          e.path = to(e.path);
          if (e.members) e.members = e.members.map(to);
        }
      });
    },
    // Photos that left (trashed, moved away): their part of each step goes.
    forget(paths: Iterable<string>) {
      const gone = new Set(paths);
      if (gone.size === 0) return;
      each((s) => {
        const kept = s.entries.filter((e) => !gone.has(e.path));
        s.dropped += s.entries.length - kept.length;
        s.entries = kept;
      });
    },
    sizes: () => ({ undo: done.length, redo: undone.length }),
    clear() {
      done.length = 0;
      undone.length = 0;
    },
  };
}

export type CullHistory = ReturnType<typeof createCullHistory>;

// One history for the whole session, so it outlives a visit to another screen.
export const cullHistory = createCullHistory();

// The Edit menu's Undo and Redo (Ctrl+Z, Ctrl+Shift+Z, Ctrl+Y come to the
// page through the menu) while the browse screen is up; text fields and
// dialogs keep their own.
export function useCullUndo(options: {
  history?: CullHistory;
  invoke: Invoke;
  toast: ShowToast;
  blocked: () => boolean;
  applied: (step: CullStep, side: "before" | "after") => void;
}) {
  const { history = cullHistory } = options;
  useEffect(() => {
    const { invoke, toast, blocked, applied } = options;
    const run = (undo: boolean) => {
      // The Edit view's own history and text fields' undo come first.
      if (blocked() || modalOpen() || editRailOpen() || inTextField(document.activeElement)) return;
      void (undo ? history.undo(invoke) : history.redo(invoke)).then((o) => {
        if (o.kind === "done") applied(o.step, undo ? "before" : "after");
        toast(o.text, o.kind === "failed" ? "error" : "info");
      });
    };
    const offs = [onWindowEvent("vyn:undo", () => run(true)), onWindowEvent("vyn:redo", () => run(false))];
    return () => offs.forEach((off) => off());
  });
}
