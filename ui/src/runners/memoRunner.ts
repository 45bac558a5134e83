// The memo runner: transcription of one folder's voice memos at a time.
import { progressText, RateSampler } from "../services/tasks/estimate";
import { createSnapshot, errorText, type RunnerEnv } from "./env";

export interface MemoRunState {
  isRunning: boolean;
  completedVersion: number;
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
      const result = await env.invoke<{ failed?: number }>(
        "memo_transcribe_folder",
        args,
      );
      env.tasks.finishTask(taskId);
      const failed = Number(result?.failed ?? 0);
      if (failed > 0)
        env.toast(
          `Memo transcription · ${label}: ${failed} ${failed === 1 ? "memo" : "memos"} failed`,
          "error",
        );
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
