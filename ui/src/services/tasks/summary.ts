// The texts of the task tray and of the activity panel's task header.
import type { Task } from "./taskStore";

export type TrayState = "running" | "error" | "success";

export function taskCounts(tasks: readonly Task[]) {
  let running = 0;
  let queued = 0;
  let failed = 0;
  for (const t of tasks) {
    if (t.status === "running") running++;
    else if (t.status === "queued") queued++;
    else if (t.status === "error") failed++;
  }
  return { running, queued, failed };
}

export function traySummary(tasks: readonly Task[]): {
  text: string;
  state: TrayState;
} {
  const { running, queued, failed } = taskCounts(tasks);
  let text: string;
  if (running > 0) {
    text = `${running} ${running === 1 ? "task" : "tasks"} running`;
    if (queued > 0) text += ` · ${queued} waiting`;
  } else if (queued > 0) {
    text = `${queued} waiting`;
  } else if (failed > 0) {
    text = `${failed} failed`;
  } else {
    text = "Done";
  }
  const measured = tasks.filter(
    (t) => t.status === "running" && typeof t.progress === "number",
  );
  if (measured.length > 0) {
    const mean =
      measured.reduce((sum, t) => sum + (t.progress as number), 0) /
      measured.length;
    const p = Math.min(100, Math.max(0, Math.round(mean * 100)));
    text += ` · ${p}%`;
  }
  const state: TrayState =
    running > 0 || queued > 0 ? "running" : failed > 0 ? "error" : "success";
  return { text, state };
}

export function railTaskHeader(tasks: readonly Task[]): string {
  const { running, queued } = taskCounts(tasks);
  if (running > 0)
    return queued > 0
      ? `${running} running · ${queued} waiting`
      : `${running} running`;
  if (queued > 0) return `${queued} waiting`;
  return String(tasks.length);
}
