// A task-tray card for the background cloud team sync of Tagwise.
import type { Tasks } from "./env";

export interface TeamSyncProgress {
  team?: string;
  index?: number;
  total?: number;
  stage?: string;
  done?: number;
  count?: number;
}

export interface TeamSyncSummaryText {
  error?: string;
  text?: string;
}

export interface CloudTeamWording {
  stageText(p: TeamSyncProgress): string;
  summary(payload: unknown): TeamSyncSummaryText;
}

interface TeamCounts {
  added?: number;
  updated?: number;
  failed?: number;
  error?: string | null;
  team?: string | null;
}

// Plain wording until the cloud sync code installs its own.
export const plainCloudTeamWording: CloudTeamWording = {
  stageText(p) {
    const count = Number(p.count ?? 0);
    if (p.stage === "checking" || count <= 0) return "checking Cloud";
    const shown = Math.min(Number(p.done ?? 0) + 1, count);
    const step = p.stage === "indexing" ? "indexing" : "downloading headshots";
    return `${step} ${shown} of ${count}`;
  },
  summary(payload) {
    const s = (payload ?? {}) as { teams?: TeamCounts[]; skipped?: string };
    if (typeof s.skipped === "string" && s.skipped) return { text: s.skipped };
    const teams = Array.isArray(s.teams) ? s.teams : [];
    const withError = teams.find((t) => t.error);
    if (withError) return { error: String(withError.error) };
    const sum = (k: keyof TeamCounts) =>
      teams.reduce((a, t) => a + (Number(t[k]) || 0), 0);
    const added = sum("added");
    const updated = sum("updated");
    const failed = sum("failed");
    if (failed > 0 && added + updated === 0)
      return { error: `${failed} failed` };
    return { text: `${added} added, ${updated} updated` };
  },
};

let wording: CloudTeamWording = plainCloudTeamWording;

export function setCloudTeamWording(w: CloudTeamWording | null): void {
  wording = w ?? plainCloudTeamWording;
}

export const CLOUD_TEAM_TASK = "Cloud teams for Tagwise";
export const CLOUD_TEAM_FINISH_MS = 1500;

export function teamProgressFraction(p: TeamSyncProgress): number {
  const index = Number(p.index ?? 0);
  const total = Number(p.total ?? 0);
  const count = Number(p.count ?? 0);
  const part = count > 0 ? Math.min(1, Number(p.done ?? 0) / count) : 0;
  let r = 0;
  if (p.stage === "downloading") r = part / 2;
  else if (p.stage === "indexing") r = 0.5 + part / 2;
  return Math.min(1, (index - 1 + r) / Math.max(1, total));
}

export function createCloudTeamTask(tasks: Tasks) {
  let taskId: string | null = null;
  let finishTimer: ReturnType<typeof setTimeout> | undefined;

  function onProgress(payload: unknown): void {
    if (payload === null || payload === undefined) {
      if (taskId && finishTimer === undefined) {
        const id = taskId;
        finishTimer = setTimeout(() => {
          finishTimer = undefined;
          tasks.finishTask(id);
          if (taskId === id) taskId = null;
        }, CLOUD_TEAM_FINISH_MS);
      }
      return;
    }
    const p = payload as TeamSyncProgress;
    if (!taskId) {
      if (p.stage === "checking" || !(Number(p.count ?? 0) > 0)) return;
      taskId = tasks.startTask(CLOUD_TEAM_TASK);
    }
    const total = Number(p.total ?? 0);
    let detail = `${p.team ?? ""}: ${wording.stageText(p)}`;
    if (total > 1) detail += ` (team ${p.index} of ${total})`;
    tasks.updateTask(taskId, { progress: teamProgressFraction(p), detail });
  }

  function onSynced(payload: unknown): void {
    clearTimeout(finishTimer);
    finishTimer = undefined;
    if (!taskId) return;
    const id = taskId;
    taskId = null;
    const summary = wording.summary(payload);
    if (summary.error) {
      tasks.failTask(id, summary.error);
      return;
    }
    if (summary.text) tasks.updateTask(id, { detail: summary.text, progress: 1 });
    else tasks.updateTask(id, { progress: 1 });
    tasks.finishTask(id);
  }

  return {
    onProgress,
    onSynced,
    stop(): void {
      clearTimeout(finishTimer);
    },
  };
}
