// The one running Cloud upload of the whole page, whichever screen started
// it: its record, its card in the task tray, its stop, and the words of its
// question, summary and card.
import { useSyncExternalStore } from "react";
import { estimateText, RateSampler } from "../services/tasks/estimate";
import { createSnapshot, errorText, type Invoke, type ListenCore, type Tasks } from "../runners/env";

export interface UploadRunRecord {
  runId: string;
  galleryTitle: string;
  total: number;
  done: number;
  failed: number;
  stopping: boolean;
  note: string | null;
  // Whether a progress event of the run has arrived yet.
  seen: boolean;
}

export interface UploadResult {
  uploaded: number;
  photos_added?: number;
  already_there: number;
  failed: string[];
  unsaved: number;
  unsaved_error: string | null;
  stopped: boolean;
}

export interface UploadProgress {
  kind?: string;
  done?: number;
  total?: number;
  failed?: number;
  filename?: string;
  run_id?: string;
  note?: string;
}

export const UPLOAD_PROGRESS_EVENT = "cloud-upload-progress";

const run = createSnapshot<UploadRunRecord | null>(null);

export const uploadRun = { get: run.get, subscribe: run.subscribe };

export function useUploadRun(): UploadRunRecord | null {
  return useSyncExternalStore(run.subscribe, run.get);
}

// A random UUID, else the time and eight base-36 characters.
export function newRunId(c: Partial<Pick<Crypto, "randomUUID">> | null = globalThis.crypto ?? null, now = Date.now()): string {
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  let tail = "";
  for (let i = 0; i < 8; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return `${now}-${tail}`;
}

export const photos = (n: number) => (n === 1 ? "1 photo" : `${n} photos`);
const quoted = (title: string) => `“${title}”`;
const grouping = new Intl.NumberFormat("en-US");

export function keptOf(r: UploadResult): number {
  return (r.uploaded || 0) + (r.already_there || 0);
}

export function notSentOf(r: UploadResult, total: number): number {
  return Math.max(0, total - keptOf(r));
}

export function didNotFinish(r: UploadResult): boolean {
  return r.stopped === true || (r.unsaved || 0) > 0;
}

export function nothingNew(r: UploadResult): boolean {
  return (r.uploaded || 0) === 0 && (r.failed?.length ?? 0) === 0 && (r.already_there || 0) > 0;
}

export function alreadyThereNote(n: number): string {
  if (!n) return "";
  return ` ${n} ${n > 1 ? "were" : "was"} already there.`;
}

// The two lines of the stop question.
export function stopQuestion(rec: Pick<UploadRunRecord, "done" | "failed" | "total" | "galleryTitle">): [string, string] {
  const finished = Math.max(0, rec.done - rec.failed);
  if (finished === 0)
    return ["No photos have finished uploading yet.", `Stop now and nothing new is added to ${quoted(rec.galleryTitle)}.`];
  return [
    `${finished} of ${photos(rec.total)} ${finished === 1 ? "is" : "are"} done so far.`,
    `Stop now and ${finished === 1 ? "it's" : "they're"} kept in ${quoted(rec.galleryTitle)}. The rest won't be sent.`,
  ];
}

export function summaryLines(r: UploadResult, total: number, title: string): string[] {
  const kept = keptOf(r);
  const lines = [
    kept === 0
      ? `No photos were added to ${quoted(title)}.`
      : `${kept} of ${photos(total)} ${kept === 1 ? "is" : "are"} in ${quoted(title)}.`,
  ];
  const rest = notSentOf(r, total);
  if (rest > 0) lines.push(`${photos(rest)} ${rest > 1 ? "weren't" : "wasn't"} sent.`);
  if ((r.unsaved || 0) > 0)
    lines.push(
      `${photos(r.unsaved)} uploaded but couldn't be added to the gallery` +
        (r.unsaved_error ? ` (${r.unsaved_error}).` : "."),
    );
  if (r.failed?.length) lines.push(`${r.failed.length} failed. First: ${r.failed[0]}`);
  return lines;
}

export function uploadTaskName(title: string, total: number): string {
  return `Cloud upload · ${title} · ${photos(total)}`;
}

export function uploadTaskDetail(rec: UploadRunRecord, rate: number | null, seen: boolean): string {
  if (!seen) return "Starting…";
  if (rec.note) return `${rec.note}…`;
  let text = `${grouping.format(rec.done)} of ${grouping.format(rec.total)} ${rec.total === 1 ? "photo" : "photos"}`;
  if (rate && rate > 0 && rec.done < rec.total) text += ` · ${estimateText((rec.total - rec.done) / rate)}`;
  if (rec.failed > 0) text += ` · ${rec.failed} failed`;
  return text;
}

export type UploadEnding =
  | { kind: "finish"; name: string }
  | { kind: "fail"; name: string; error: string };

// How the tray card ends for a run that answered.
export function uploadEnding(r: UploadResult, total: number, title: string): UploadEnding {
  const kept = keptOf(r);
  const where = `${kept} of ${total} in ${quoted(title)}`;
  if (didNotFinish(r)) {
    const name = `${r.stopped ? "Upload stopped" : "Upload didn't finish"} · ${where}`;
    if ((r.unsaved || 0) > 0 || r.failed?.length) return { kind: "fail", name, error: summaryLines(r, total, title).join(" ") };
    return { kind: "finish", name };
  }
  if (r.failed?.length)
    return {
      kind: "fail",
      name: `Upload had failures · ${where}`,
      error: `${r.failed.length} failed. First: ${r.failed[0]}`,
    };
  if (nothingNew(r)) return { kind: "finish", name: `Nothing to send · ${quoted(title)} already has ${total > 1 ? "them" : "it"}` };
  return { kind: "finish", name: `Sent ${photos(r.uploaded)} to ${quoted(title)}` };
}

export interface UploadEnv {
  invoke: Invoke;
  listen: ListenCore;
  tasks: Tasks;
}

export interface UploadStart {
  galleryId: string;
  galleryTitle: string;
  paths: string[];
  skipProcessing: boolean;
  applyEdits?: boolean;
}

export class UploadBusyError extends Error {
  constructor() {
    super("A Cloud upload is already running.");
  }
}

function toResult(v: unknown): UploadResult {
  const o = (v ?? {}) as Partial<UploadResult>;
  return {
    uploaded: Number(o.uploaded) || 0,
    photos_added: o.photos_added,
    already_there: Number(o.already_there) || 0,
    failed: Array.isArray(o.failed) ? o.failed.map(String) : [],
    unsaved: Number(o.unsaved) || 0,
    unsaved_error: typeof o.unsaved_error === "string" ? o.unsaved_error : null,
    stopped: o.stopped === true,
  };
}

// Runs one upload to its answer: the record, the tray card and the progress
// events live exactly as long as the command. Rejects with the command's
// error text (the card then says so and stays); at most one run at a time.
export async function runCloudUpload(env: UploadEnv, start: UploadStart): Promise<UploadResult> {
  if (run.get() !== null) throw new UploadBusyError();
  const runId = newRunId();
  const total = start.paths.length;
  const title = start.galleryTitle;
  let rec: UploadRunRecord = { runId, galleryTitle: title, total, done: 0, failed: 0, stopping: false, note: null, seen: false };
  run.set(rec);
  const sampler = new RateSampler();
  let seen = false;
  const taskId = env.tasks.startTask(uploadTaskName(title, total));
  env.tasks.updateTask(taskId, { detail: uploadTaskDetail(rec, null, false), progress: 0 });
  const unlisten = env.listen(UPLOAD_PROGRESS_EVENT, (payload) => {
    const p = (payload ?? {}) as UploadProgress;
    if (p.run_id !== runId || run.get()?.runId !== runId) return;
    seen = true;
    const current = run.get()!;
    rec = {
      ...current,
      done: Number(p.done) || 0,
      total: Number(p.total) || current.total,
      failed: Number(p.failed) || 0,
      note: p.note ? p.note : null,
      seen: true,
    };
    run.set(rec);
    sampler.push(rec.done);
    env.tasks.updateTask(taskId, {
      detail: uploadTaskDetail(rec, sampler.rate(), seen),
      progress: rec.total > 0 ? Math.min(0.99, rec.done / rec.total) : 0,
    });
  });
  try {
    const args: Record<string, unknown> = {
      galleryId: start.galleryId,
      paths: start.paths,
      skipProcessing: start.skipProcessing,
      runId,
    };
    if (start.applyEdits !== undefined) args.applyEdits = start.applyEdits;
    const result = toResult(await env.invoke("cloud_upload_files", args));
    const ending = uploadEnding(result, total, title);
    env.tasks.updateTask(taskId, { name: ending.name, progress: 1 });
    if (ending.kind === "fail") env.tasks.failTask(taskId, ending.error, { sticky: true });
    else env.tasks.finishTask(taskId);
    return result;
  } catch (err) {
    env.tasks.updateTask(taskId, { name: `Cloud upload to ${quoted(title)} failed` });
    env.tasks.failTask(taskId, errorText(err), { sticky: true });
    throw err;
  } finally {
    unlisten();
    if (run.get()?.runId === runId) run.set(null);
  }
}

// Asks the running upload to stop; the record says "stopping" until the
// command answers, or again not when asking failed (which rejects).
export async function stopCloudUpload(invoke: Invoke): Promise<void> {
  const current = run.get();
  if (!current || current.stopping) return;
  run.set({ ...current, stopping: true });
  try {
    await invoke("cloud_upload_cancel", { runId: current.runId });
  } catch (err) {
    const now = run.get();
    if (now?.runId === current.runId) run.set({ ...now, stopping: false });
    throw err;
  }
}
