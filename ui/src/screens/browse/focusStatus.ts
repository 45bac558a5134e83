// The focus verdicts of the open folder's photos, as the browse grid, its
// toolbar and the cull view share them: one copy keyed by path, replaced on
// every read, changed at once when the photographer hides, keeps or unhides.
import {
  createSnapshot,
  errorText,
  type Invoke,
  type ShowToast,
} from "../../runners/env";

export type BlurStatus = "flagged" | "soft" | "hidden" | "kept";
export type ManualBlurStatus = "hidden" | "kept";

export interface BlurStatusRow {
  file_path: string;
  frame_score: number | null;
  low_confidence: boolean;
  face_score: number | null;
  face_scanned: boolean;
  blur_status: BlurStatus | null;
  // Why the last check could not score the photo, while the file is unchanged.
  focus_error?: string;
}

export type FocusRows = ReadonlyMap<string, BlurStatusRow>;

// The browse screen's focus filter; "off" still leaves hidden photos out.
export type FocusFilter = "off" | "flagged" | "hidden" | "clean";

export interface FocusStatusDeps {
  invoke: Invoke;
  toast: ShowToast;
}

export function hiddenMessage(n: number): string {
  return n === 1
    ? "1 photo hidden from cull view"
    : `${n} photos hidden from cull view`;
}

export function isFlagged(row: BlurStatusRow | undefined): boolean {
  return row?.blur_status === "flagged" || row?.blur_status === "soft";
}

export function createFocusStatus(deps: FocusStatusDeps) {
  const rows = createSnapshot<FocusRows>(new Map());
  let listed: string[] = [];
  let generation = 0;
  // Statuses written but not yet confirmed: a read that was under way when
  // they were set must not paint the old verdict back.
  const pending = new Map<string, { token: number; status: BlurStatus | null }>();
  let nextToken = 0;

  function overlay(base: FocusRows): FocusRows {
    if (pending.size === 0) return base;
    const next = new Map(base);
    for (const [path, p] of pending) {
      const row = next.get(path);
      if (row) next.set(path, { ...row, blur_status: p.status });
    }
    return next;
  }

  // Reads the statuses of the listing; a failed read keeps the last copy, and
  // an answer overtaken by a later read is dropped.
  async function load(paths: readonly string[] = listed): Promise<void> {
    listed = [...paths];
    const mine = ++generation;
    let answer: BlurStatusRow[];
    try {
      answer = await deps.invoke<BlurStatusRow[]>("blur_status_for_paths", {
        paths: listed,
      });
    } catch {
      return;
    }
    if (mine !== generation) return;
    rows.set(overlay(new Map(answer.map((r) => [r.file_path, r]))));
  }

  async function setStatus(
    paths: readonly string[],
    status: ManualBlurStatus | null,
  ): Promise<void> {
    if (paths.length === 0) return;
    const token = ++nextToken;
    for (const path of paths) pending.set(path, { token, status });
    rows.set(overlay(rows.get()));
    let updated: number | null = null;
    let failure: unknown = null;
    try {
      updated = await deps.invoke<number>("blur_set_status", {
        paths: [...paths],
        status,
      });
    } catch (err) {
      failure = err;
    }
    for (const path of paths) {
      if (pending.get(path)?.token === token) pending.delete(path);
    }
    if (failure !== null) {
      deps.toast(`Blur status failed: ${errorText(failure)}`, "error");
      await load();
      return;
    }
    if (status === "hidden") deps.toast(hiddenMessage(updated ?? 0), "success");
    // A cleared photo gets its automatic verdict back from the core.
    if (status === null) await load();
  }

  return {
    rows: rows.get,
    subscribe: rows.subscribe,
    load,
    setStatus,
  };
}

export type FocusStatus = ReturnType<typeof createFocusStatus>;

// The toolbar's buttons for the focus filter in force: the selection when
// there is one, else every photo shown.
export interface FocusAction {
  label: string;
  status: ManualBlurStatus | null;
  paths: readonly string[];
  title?: string;
}

export function focusActions(
  filter: FocusFilter,
  selected: readonly string[],
  shown: readonly string[],
): FocusAction[] {
  const paths = selected.length > 0 ? selected : shown;
  const n = paths.length;
  if (filter === "flagged")
    return [
      { label: `Hide ${n}`, status: "hidden", paths },
      { label: `Keep ${n}`, status: "kept", paths },
    ];
  if (filter === "hidden")
    return [
      {
        label: `Unhide ${n}`,
        status: null,
        paths,
        title:
          "Bring back into the normal view (still flagged if under the threshold)",
      },
    ];
  return [];
}

// The cull view's H and K: only on a photo flagged as blurred or soft.
export function cullFocusKey(
  event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey">,
  row: BlurStatusRow | undefined,
): ManualBlurStatus | null {
  if (event.ctrlKey || event.metaKey || event.altKey || !isFlagged(row))
    return null;
  const key = event.key.toLowerCase();
  if (key === "h") return "hidden";
  if (key === "k") return "kept";
  return null;
}
