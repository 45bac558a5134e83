// One send after the dialog closed: folders and names, the sequence
// reservation, `ftp_send`, and its progress in the task tray.
import { trace } from "../core/traceLog";
import { hasSequence, hasToken } from "../naming/pattern";
import { loadPersonsSettings, readTokenMetadata, type MetaByPath } from "../naming/tokenMetadata";
import { errorText, type Invoke, type ListenCore, type ShowToast, type Tasks } from "../runners/env";
import {
  CAPTURE_TAG,
  errorTexts,
  failedAnswer,
  folderText,
  planFolders,
  planNames,
  rememberFolder,
  resultTexts,
  sendArgs,
  taskName,
  type FolderPlan,
  type FtpDestination,
  type NamingInput,
  type ResultTexts,
  type SendAnswer,
  type SendChoices,
} from "./sendPlan";
import { createSendProgress, type SendProgress } from "./sendProgress";
import type { FilePayload, SendStatus } from "./sendStatus";

export interface SendEnv {
  invoke: Invoke;
  listen: ListenCore;
  tasks: Tasks;
  toast: ShowToast;
  status: SendStatus;
  now?: () => Date;
}

export const LAST_DESTINATION_SETTING = "ftp_last_destination_id";

const SEQ_TOKENS = /\{seqn?(?::[^}]*)?\}/gi;

// Metadata is read only when a pattern needs more than the sequence number.
function needsMetadata(folder: string, names: string): boolean {
  return hasToken(folder) || hasToken(names.replace(SEQ_TOKENS, ""));
}

async function namingInput(env: SendEnv, files: readonly string[], need: boolean): Promise<NamingInput> {
  if (!need) return { meta: new Map() };
  const photos = files.map((p) => ({ file_path: p, file_name: p.slice(p.lastIndexOf("/") + 1), capture_at: null }));
  const [meta, persons] = await Promise.all([
    readTokenMetadata(env.invoke, photos, { abandoned: false }, undefined, "ftp", [CAPTURE_TAG]),
    loadPersonsSettings(env.invoke).catch(() => undefined),
  ]);
  return { meta: meta ?? (new Map() as MetaByPath), persons, now: env.now?.() };
}

// Starts the task at once, so the dialog can close, and answers when the send has ended.
export function startSend(
  env: SendEnv,
  d: FtpDestination,
  files: readonly string[],
  choices: SendChoices,
): { taskId: string; done: Promise<SendAnswer> } {
  void env.invoke("settings_set", { key: LAST_DESTINATION_SETTING, value: String(d.id) }).catch(() => {});
  // The core knows the send by the id its progress events carry; a Cancel
  // pressed before the first of them is passed on when it arrives.
  let sendId: number | null = null;
  let cancelling = false;
  const askCancel = () => {
    if (sendId !== null) void env.invoke("ftp_send_cancel", { sendId }).catch(() => {});
  };
  const taskId = env.tasks.startTask(taskName(d.name, files.length), {
    onCancel: () => {
      if (cancelling) return;
      cancelling = true;
      env.tasks.updateTask(taskId, { detail: "cancelling…" });
      askCancel();
    },
  });
  env.status.started(taskId, d.name, files);
  const progress = createSendProgress();
  const offFile = env.listen("ftp-send-file", (payload) => {
    env.status.fileFinished(taskId, (payload ?? {}) as FilePayload);
  });
  const offProgress = env.listen("ftp-send-progress", (payload) => {
    const p = payload as SendProgress | null;
    if (!p || p.token !== taskId) return;
    if (sendId === null && typeof p.send_id === "number") {
      sendId = p.send_id;
      if (cancelling) askCancel();
    }
    if (!cancelling) env.tasks.updateTask(taskId, progress(p));
  });
  const done = runSend(env, taskId, d, files, choices).finally(() => {
    offFile();
    offProgress();
  });
  void done.then((answer) => {
    if (!cancelling) offerRetry(env, d, files, choices, answer);
  });
  return { taskId, done };
}

// The files a retry sends again: all of them after a failed send, only the
// ones that did not go through after a partial one.
export function filesToRetry(files: readonly string[], answer: SendAnswer): string[] {
  if (answer.status === "failed") return [...files];
  if (answer.status !== "partial") return [];
  const failed = new Set((answer.outcomes ?? []).filter((o) => !o.ok).map((o) => o.source_path));
  return files.filter((p) => failed.has(p));
}

// A send that did not go through offers to send the same files again, to the
// same destination with the same choices.
function offerRetry(
  env: SendEnv,
  d: FtpDestination,
  files: readonly string[],
  choices: SendChoices,
  answer: SendAnswer,
): void {
  const again = filesToRetry(files, answer);
  if (again.length === 0) return;
  const what = again.length === 1 ? "1 file" : `${again.length} files`;
  env.toast(`${what} didn't reach ${d.name}`, "error", {
    action: { label: "Retry", onClick: () => void startSend(env, d, again, choices) },
  });
}

function end(env: SendEnv, taskId: string, texts: ResultTexts): void {
  env.tasks.updateTask(taskId, { name: texts.name });
  trace("ftp", texts.log);
  if (texts.failure === null) env.tasks.finishTask(taskId);
  else env.tasks.failTask(taskId, texts.failure);
}

async function runSend(
  env: SendEnv,
  taskId: string,
  d: FtpDestination,
  files: readonly string[],
  choices: SendChoices,
): Promise<SendAnswer> {
  rememberFolder(d, choices.folder);
  const namePattern = (choices.renamePattern ?? d.filename_pattern ?? "").trim();
  let plan: FolderPlan = { kind: "destination" };
  let answer: SendAnswer;
  try {
    const naming = await namingInput(env, files, needsMetadata(choices.folder, namePattern));
    plan = planFolders(choices.folder, d.remote_path, files, naming);
    if (plan.kind === "failed") throw plan.error;
    if (plan.kind === "folders")
      env.tasks.updateTask(taskId, { name: taskName(d.name, files.length, plan.distinct.length) });
    const names = namePattern === "" ? null : await fileNames(env, d, files, choices, plan, namePattern, naming);
    const dirs = plan.kind === "folders" ? plan.dirs : null;
    answer = await env.invoke<SendAnswer>("ftp_send", sendArgs(d, files, choices, taskId, dirs, names));
  } catch (err) {
    const error = errorText(err);
    if (plan.kind === "failed") env.toast(error, "error");
    end(env, taskId, errorTexts(error, d.name, folderText(plan, d.remote_path)));
    const failed = failedAnswer(files, error);
    env.status.finished(taskId, failed);
    return failed;
  }
  end(env, taskId, resultTexts(answer, files.length, d.name, folderText(plan, d.remote_path)));
  if (answer.local_copy_error) env.toast(`Sent, but ${answer.local_copy_error}`, "error");
  env.status.finished(taskId, answer);
  return answer;
}

async function fileNames(
  env: SendEnv,
  d: FtpDestination,
  files: readonly string[],
  choices: SendChoices,
  plan: FolderPlan,
  pattern: string,
  naming: NamingInput,
): Promise<string[] | null> {
  let start = d.filename_seq_start ?? 1;
  if (hasSequence(pattern)) {
    const remoteDirs = plan.kind === "folders" ? plan.distinct : files.map(() => d.remote_path);
    const args: Record<string, unknown> = { destinationId: d.id, remoteDirs, count: files.length };
    if (choices.restartAt !== null) args.restartAt = Math.max(0, choices.restartAt);
    try {
      const first = await env.invoke<number>("ftp_reserve_seq", args);
      if (typeof first === "number" && Number.isFinite(first)) start = first;
    } catch (err) {
      env.toast(`Couldn't reserve sequence numbers, so this send may reuse names: ${errorText(err)}`, "error");
    }
  }
  const out = planNames(pattern, start, files, naming);
  if ("error" in out) {
    env.toast(out.error, "error");
    return null;
  }
  return out.names;
}
