// Check focus in Browse: what the open folder's focus rows add up to, the
// control's and the chips' words, and the window's one run with its progress.
import type { ScannedFile } from "../../photos/scannedFile";
import {
  createSnapshot,
  errorText,
  type Invoke,
  type ListenCore,
  type ShowToast,
} from "../../runners/env";
import {
  focusStopGeneration,
  focusStoppedSince,
  onFocusStop,
  stopFocusChecks,
} from "../../runners/focusStop";
import type { BlurStatus, FocusFilter, FocusRows } from "./focusStatus";
import { normalizeFolder } from "./paths";

export interface FocusCounts {
  // Photos of the listing the check scores, and those directly in the folder,
  // which are the ones a run from here covers.
  total: number;
  inFolder: number;
  checked: number;
  remaining: number;
  flagged: number;
  soft: number;
  hidden: number;
  clean: number;
  // Photos of the folder the check could not read, with why: checked, with an error.
  failed: { path: string; error: string }[];
}

function parentOf(path: string): string {
  const cut = path.lastIndexOf("/");
  return cut <= 0 ? "/" : path.slice(0, cut);
}

// Only JPEG-class and RAW files get a frame score; view-only files, clips and
// recordings never do, so counting them would keep "left" above 0 for good.
// RAW files need no face step, and no photo does where the face models are
// missing (faces false). A photo the check could not read is checked, with
// its error, rather than left for good.
export function focusCounts(
  files: readonly ScannedFile[],
  rows: FocusRows,
  folder: string,
  faces = true,
): FocusCounts {
  const here = normalizeFolder(folder);
  const c: FocusCounts = {
    total: 0,
    inFolder: 0,
    checked: 0,
    remaining: 0,
    flagged: 0,
    soft: 0,
    hidden: 0,
    clean: 0,
    failed: [],
  };
  for (const f of files) {
    if (f.kind !== "direct" && f.kind !== "raw") continue;
    const row = rows.get(f.file_path);
    const checked =
      row != null &&
      row.frame_score != null &&
      (f.kind === "raw" || row.face_scanned || !faces);
    const error = !checked && row?.focus_error ? row.focus_error : null;
    const status = row?.blur_status ?? null;
    const direct = normalizeFolder(parentOf(f.file_path)) === here;
    c.total += 1;
    if (direct) c.inFolder += 1;
    if (checked) c.checked += 1;
    else if (error !== null) {
      if (direct) c.failed.push({ path: f.file_path, error });
    } else if (direct) c.remaining += 1;
    if (status === "flagged" || status === "soft") c.flagged += 1;
    if (status === "soft") c.soft += 1;
    if (status === "hidden") c.hidden += 1;
    if (checked && status !== "flagged" && status !== "soft" && status !== "hidden")
      c.clean += 1;
  }
  return c;
}

// Whether the folder holds a photo the face step would look at.
export function needsFaceStep(files: readonly ScannedFile[], folder: string): boolean {
  const here = normalizeFolder(folder);
  return files.some(
    (f) => f.kind === "direct" && normalizeFolder(parentOf(f.file_path)) === here,
  );
}

export type FocusStep = "frame" | "face";

export interface RunProgress {
  step: FocusStep;
  done: number;
  total: number;
}

export interface RunView {
  progress: RunProgress | null;
  stopping: boolean;
  // A check started from Browse, which keeps its progress through both steps.
  own: boolean;
}

export interface ControlView {
  label: string;
  title: string;
  disabled: boolean;
  running: boolean;
}

const photos = (n: number) => (n === 1 ? "photo" : "photos");

const baseName = (path: string) => path.slice(path.lastIndexOf("/") + 1);

// "a.jpg: why; b.jpg: why", the first three, then how many more.
export function failureList(failed: readonly { path: string; error: string }[]): string {
  const named = failed.slice(0, 3).map((f) => `${baseName(f.path)}: ${f.error}`);
  const more = failed.length - named.length;
  return named.join("; ") + (more > 0 ? `; and ${more} more` : "");
}

function couldNotCheck(failed: readonly { path: string; error: string }[]): string {
  return failed.length === 0
    ? ""
    : ` ${failed.length} ${photos(failed.length)} couldn't be checked: ${failureList(failed)}`;
}

export function checkControl(run: RunView, counts: FocusCounts): ControlView {
  const p = run.progress ?? (run.own ? { step: "frame" as const, done: 0, total: 0 } : null);
  if (p) {
    const title = run.stopping
      ? "Stopping after the photos in progress"
      : p.step === "frame"
        ? `Focus check, step 1 of 2: ${p.done} of ${p.total} photos scored for blur. Face focus comes next. Click to stop, or use ▾ for options.`
        : `Focus check, step 2 of 2: faces checked in ${p.done} of ${p.total} photos (RAW files are scored on the frame only). It finds faces to see whether they're sharp and never names anyone. That's Tagwise. Click to stop, or use ▾ for options.`;
    return {
      label: `${p.step === "frame" ? "Frame focus" : "Face focus"} ${p.done}/${p.total} ✕ Stop`,
      title,
      disabled: run.stopping,
      running: true,
    };
  }
  const n = counts.remaining;
  if (n > 0)
    return {
      label: `Check focus · ${n} left`,
      title:
        `Check the ${n} ${photos(n)} not checked yet. Step 1 scores each whole frame for blur. Step 2 finds the faces and checks that they're sharp, which takes longer. It never names anyone. That's Tagwise.` +
        couldNotCheck(counts.failed),
      disabled: false,
      running: false,
    };
  if (counts.inFolder > 0 && counts.failed.length > 0)
    return {
      label: `Focus checked · ${counts.failed.length} failed`,
      title: `All photos in this folder are checked.${couldNotCheck(counts.failed)}`,
      disabled: true,
      running: false,
    };
  if (counts.inFolder > 0)
    return {
      label: "Focus checked",
      title: "All photos in this folder are checked",
      disabled: true,
      running: false,
    };
  return {
    label: "Check focus",
    title: "No photos to check in this folder",
    disabled: true,
    running: false,
  };
}

// The ▾ menu's run item.
export function menuRunItem(
  run: RunView,
  counts: FocusCounts,
): { label: string; disabled: boolean; stop: boolean } {
  if (run.progress || run.own)
    return { label: run.stopping ? "Stopping…" : "Stop", disabled: run.stopping, stop: true };
  const n = counts.remaining;
  if (n > 0) return { label: `Check ${n} ${photos(n)} now`, disabled: false, stop: false };
  return { label: "Nothing left to check", disabled: true, stop: false };
}

export function nextSoftFilter(filter: FocusFilter): FocusFilter {
  if (filter === "flagged") return "hidden";
  if (filter === "hidden") return "off";
  return "flagged";
}

export function nextSharpFilter(filter: FocusFilter): FocusFilter {
  return filter === "clean" ? "off" : "clean";
}

export interface ChipView {
  label: string;
  title: string;
  on: boolean;
}

export function softChip(counts: FocusCounts, filter: FocusFilter): ChipView {
  const shown = counts.checked > 0;
  if (filter === "hidden")
    return {
      label: shown ? `Hidden ${counts.hidden}` : "Hidden",
      title: "Showing hidden photos — click to return to the normal view",
      on: true,
    };
  return {
    label: shown
      ? `Soft ${counts.flagged}` + (counts.hidden > 0 ? ` · ${counts.hidden} hidden` : "")
      : "Soft",
    title:
      filter === "flagged"
        ? "Showing soft photos — out of focus, or a soft face. Click for hidden, again for all"
        : "Show the soft photos — out of focus, or a soft face — for review",
    on: filter === "flagged",
  };
}

export function sharpChip(counts: FocusCounts, filter: FocusFilter): ChipView {
  const shown = counts.checked > 0;
  const status =
    counts.checked === 0
      ? " Nothing checked yet."
      : counts.remaining > 0
        ? ` ${counts.remaining} not checked yet.`
        : "";
  return {
    label: shown ? `Sharp ${counts.clean}` : "Sharp",
    title:
      "Show only photos the focus check has passed — nothing out of focus, no soft faces, no hidden." +
      status +
      " One click on, one click off.",
    on: filter === "clean",
  };
}

export function tileBadge(
  status: BlurStatus | null | undefined,
): { text: string; title: string } | null {
  if (status === "flagged")
    return {
      text: "BLUR",
      title:
        "Flagged as blurred — review with the Blur filter, or press K (keep) / H (hide) in the cull view",
    };
  if (status === "soft")
    return {
      text: "SOFT",
      title:
        "Subject faces out of focus — review with the Blur filter, or press K (keep) / H (hide) in the cull view",
    };
  return null;
}

// Statuses are read again at most this often while progress events arrive.
export const REFRESH_EVERY_MS = 2500;

export interface FocusRunDeps {
  invoke: Invoke;
  listen: ListenCore;
  now?: () => number;
}

interface RunFailure {
  path: string;
  error: string;
}

interface FaceScanAnswer {
  failed?: number;
  failures?: RunFailure[];
  cancelled?: boolean;
  // Why faces were left out when the core scored the frames only.
  faces_skipped?: string | null;
}

export function facesSkippedText(reason: string): string {
  return `Focus check scored the frames only. Faces were not scored: ${reason}`;
}

const IDLE: RunView = { progress: null, stopping: false, own: false };

function count(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : 0;
}

function failuresOf(answer: unknown): RunFailure[] {
  const list = (answer as { failures?: unknown } | null)?.failures;
  if (!Array.isArray(list)) return [];
  return list.filter(
    (f): f is RunFailure => typeof f?.path === "string" && typeof f?.error === "string",
  );
}

// Which photos a run could not read and why; a photo both steps failed on
// is named once, with the later step's reason, as its status keeps it.
export function failedToast(failed: number, failures: readonly RunFailure[]): string {
  if (failures.length === 0) return `Focus check: ${failed} photos failed`;
  if (failures.length === 1)
    return `Focus check couldn't read ${baseName(failures[0].path)}: ${failures[0].error}`;
  return `Focus check couldn't read ${failures.length} photos: ${failureList(failures)}`;
}

// The window's focus check: progress comes from the core's events, whoever
// started the scan (Browse or an ingest), and Stop reaches both.
export function createFocusCheckRun(deps: FocusRunDeps) {
  const now = deps.now ?? (() => Date.now());
  const view = createSnapshot<RunView>(IDLE);
  const refreshers = new Set<() => void>();
  let lastRefresh = -Infinity;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let ownStep: FocusStep | null = null;

  function refreshNow(): void {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    lastRefresh = now();
    for (const r of [...refreshers]) r();
  }

  function refreshSoon(): void {
    if (timer !== null) return;
    const wait = lastRefresh + REFRESH_EVERY_MS - now();
    if (wait <= 0) refreshNow();
    else timer = setTimeout(refreshNow, wait);
  }

  function onProgress(step: FocusStep, payload: unknown): void {
    const p = (payload ?? {}) as { done?: unknown; total?: unknown; stopped?: unknown };
    const done = count(p.done);
    const total = count(p.total);
    const cur = view.get();
    if (cur.own) {
      // A late event of the step before belongs to a run already past it.
      if (step !== ownStep) return;
      view.set({ ...cur, progress: { step, done, total } });
      refreshSoon();
      return;
    }
    if (p.stopped === true || done >= total) {
      view.set(IDLE);
      refreshNow();
      return;
    }
    view.set({ ...cur, progress: { step, done, total } });
    refreshSoon();
  }

  const offs = [
    deps.listen("blur-score-progress", (p) => onProgress("frame", p)),
    deps.listen("blur-face-progress", (p) => onProgress("face", p)),
    onFocusStop(() => {
      const cur = view.get();
      if (cur.progress || cur.own) view.set({ ...cur, stopping: true });
    }),
  ];

  function showStep(step: FocusStep): void {
    ownStep = step;
    view.set({ ...view.get(), own: true, progress: { step, done: 0, total: 0 } });
  }

  async function run(
    folder: string,
    opts: { faceStep: boolean; toast: ShowToast },
  ): Promise<void> {
    const cur = view.get();
    if (cur.own || cur.progress) return;
    const noted = focusStopGeneration();
    view.set({ progress: null, stopping: false, own: true });
    showStep("frame");
    const failures = new Map<string, RunFailure>();
    const noteFailures = (answer: unknown) => {
      for (const f of failuresOf(answer)) failures.set(f.path, f);
    };
    try {
      noteFailures(await deps.invoke("blur_score_folder", { folder, recursive: false }));
      if (focusStoppedSince(noted)) {
        opts.toast("Focus check stopped", "info");
        return;
      }
      // A folder of RAW files only is done after its frames: the face step
      // would answer that it has nothing to scan.
      if (!opts.faceStep) {
        if (failures.size > 0)
          opts.toast(failedToast(failures.size, [...failures.values()]), "error");
        return;
      }
      showStep("face");
      const r = await deps.invoke<FaceScanAnswer>("blur_face_scan_folder", {
        folder,
        recursive: false,
      });
      noteFailures(r);
      const failed = Math.max(count(r?.failed), failures.size);
      if (failed > 0) opts.toast(failedToast(failed, [...failures.values()]), "error");
      else if (r?.cancelled) opts.toast("Focus check stopped", "info");
      const skipped = r?.faces_skipped;
      if (!r?.cancelled && typeof skipped === "string" && skipped !== "")
        opts.toast(facesSkippedText(skipped), "info");
    } catch (err) {
      opts.toast(`Focus check failed: ${errorText(err)}`, "error");
    } finally {
      ownStep = null;
      view.set(IDLE);
      refreshNow();
    }
  }

  function stop(): void {
    const cur = view.get();
    if (!cur.own && !cur.progress) return;
    stopFocusChecks();
    void deps.invoke("blur_face_scan_cancel").catch(() => {});
  }

  return {
    view: view.get,
    subscribe: view.subscribe,
    run,
    stop,
    invoke: deps.invoke,
    // The screens showing focus rows ask to read them again through this.
    onRefresh(cb: () => void): () => void {
      refreshers.add(cb);
      return () => void refreshers.delete(cb);
    },
    dispose(): void {
      if (timer !== null) clearTimeout(timer);
      for (const off of offs) off();
    },
  };
}

export type FocusCheckRun = ReturnType<typeof createFocusCheckRun>;
