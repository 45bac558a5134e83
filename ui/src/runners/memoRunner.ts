// The memo runner: transcription of one folder's voice memos at a time.
import { progressText, RateSampler } from "../services/tasks/estimate";
import { createSnapshot, errorText, type RunnerEnv } from "./env";

export interface MemoRunState {
  isRunning: boolean;
  completedVersion: number;
}

interface SweepFailure {
  path?: unknown;
  error?: unknown;
}

const fileName = (path: string) => path.slice(path.lastIndexOf("/") + 1);

// "1 memo failed — B.wav: why"; with more, the first few names.
export function sweepFailureText(label: string, failed: number, failures: unknown): string {
  const head = `Memo transcription · ${label}: ${failed} ${failed === 1 ? "memo" : "memos"} failed`;
  const named = (Array.isArray(failures) ? (failures as SweepFailure[]) : []).filter(
    (f): f is { path: string; error?: unknown } => typeof f?.path === "string" && f.path !== "",
  );
  if (named.length === 0) return head;
  if (failed === 1) {
    const why = typeof named[0].error === "string" && named[0].error !== "" ? `: ${named[0].error}` : "";
    return `${head} — ${fileName(named[0].path)}${why}`;
  }
  const shown = named.slice(0, 3).map((f) => fileName(f.path));
  const more = failed - shown.length;
  return `${head} — ${shown.join(", ")}${more > 0 ? ` and ${more} more` : ""}`;
}

export function createMemoRunner(env: RunnerEnv) {
  let running: { taskId: string; sampler: RateSampler } | null = null;
  let ended: Promise<void> | null = null;
  let completedVersion = 0;
  const state = createSnapshot<MemoRunState>({
    isRunning: false,
    completedVersion: 0,
  });

  async function runFolder(
    folder: string,
    label: string,
    paths?: string[] | null,
    options: { queue?: boolean } = {},
  ): Promise<void> {
    if (options.queue) {
      while (ended) await ended;
    } else if (running) {
      env.toast(
        "Memo transcription is already running — watch the tasks tray.",
        "info",
      );
      return;
    }
    let settle!: () => void;
    ended = new Promise<void>((r) => (settle = r));
    const taskId = env.tasks.startTask(`Transcribing memos · ${label}`, {
      onCancel: () => void env.invoke("memo_transcribe_cancel").catch(() => {}),
    });
    running = { taskId, sampler: new RateSampler() };
    state.set({ isRunning: true, completedVersion });
    try {
      const args: Record<string, unknown> = { folder, recursive: false };
      if (paths && paths.length > 0) args.paths = paths;
      const result = await env.invoke<{ failed?: number; failures?: unknown }>(
        "memo_transcribe_folder",
        args,
      );
      env.tasks.finishTask(taskId);
      const failed = Number(result?.failed ?? 0);
      if (failed > 0)
        env.toast(sweepFailureText(label, failed, result?.failures), "error");
    } catch (err) {
      const text = errorText(err);
      env.tasks.failTask(taskId, text);
      if (!text.startsWith("unavailable"))
        env.toast(`Memo transcription failed · ${label}: ${text}`, "error");
    } finally {
      running = null;
      ended = null;
      completedVersion++;
      state.set({ isRunning: false, completedVersion });
      settle();
    }
  }

  function onProgress(payload: unknown): void {
    const p = payload as { done?: number; total?: number };
    if (!running) return;
    const total = Number(p?.total ?? 0);
    const done = Number(p?.done ?? 0);
    if (!(total > 0)) return;
    running.sampler.push(done);
    env.tasks.updateTask(running.taskId, {
      progress: done / total,
      detail: progressText(done, total, "memos", running.sampler.rate()),
    });
  }

  return {
    runFolder,
    state,
    attach: (): (() => void) =>
      env.listen("memo-transcribe-progress", onProgress),
  };
}

export type MemoRunner = ReturnType<typeof createMemoRunner>;
