// The Tagwise run queue: identification runs one at a time, the rest in line.
// It keeps the core's Tagwise-active flag in step with the line, so the quit
// guard knows when quitting would lose work.
import { progressText, RateSampler } from "../services/tasks/estimate";
import { createSnapshot, errorText, type RunnerEnv } from "./env";

export interface TagwiseRunItem {
  label: string;
  sourceFolder?: string | null;
  createJob: () => Promise<number>;
  fillJob: (jobId: number) => Promise<void>;
}

export interface TagwiseRunsState {
  isRunning: boolean;
  waitingCount: number;
  completedVersion: number;
}

export interface TagwiseQueueEnv extends RunnerEnv {
  navigate: (path: string, state?: unknown) => void;
  currentPath: () => string;
  browseFolder: () => string | null;
}

interface Entry {
  taskId: string;
  item: TagwiseRunItem;
}

type PostDetectStamp = (jobId: number) => Promise<void>;

// The identification screens install their post-detection write of names.
let postDetectStamp: PostDetectStamp | null = null;

export function setPostDetectStamp(stamp: PostDetectStamp | null): void {
  postDetectStamp = stamp;
}

export function englishOrdinal(n: number): string {
  const mod100 = n % 100;
  if (mod100 >= 11 && mod100 <= 13) return `${n}th`;
  switch (n % 10) {
    case 1:
      return `${n}st`;
    case 2:
      return `${n}nd`;
    case 3:
      return `${n}rd`;
    default:
      return `${n}th`;
  }
}

export function waitingDetail(place: number): string {
  return place === 1
    ? "Waiting · next in line"
    : `Waiting · ${englishOrdinal(place)} in line`;
}

export function createTagwiseQueue(env: TagwiseQueueEnv) {
  const waiting: Entry[] = [];
  let active: Entry | null = null;
  let current: { jobId: number | null; taskId: string } | null = null;
  let lastSentBusy = false;
  let completedVersion = 0;
  const samplers = new Map<string, RateSampler>();
  const state = createSnapshot<TagwiseRunsState>({
    isRunning: false,
    waitingCount: 0,
    completedVersion: 0,
  });

  const busy = () => active !== null || waiting.length > 0;

  function publish(): void {
    const b = busy();
    state.set({
      isRunning: b,
      waitingCount: waiting.length,
      completedVersion,
    });
    waiting.forEach((e, i) =>
      env.tasks.updateTask(e.taskId, { detail: waitingDetail(i + 1) }),
    );
    if (b !== lastSentBusy) {
      lastSentBusy = b;
      env.invoke("set_tagwise_active", { active: b }).catch(() => {});
    }
  }

  function takeOut(entry: Entry): void {
    const i = waiting.indexOf(entry);
    if (i < 0) return;
    waiting.splice(i, 1);
    env.tasks.dismissTask(entry.taskId);
    env.toast(`Tagwise · ${entry.item.label} taken out of the line`, "info");
    publish();
  }

  function start(item: TagwiseRunItem): void {
    const queued = busy();
    let entry: Entry;
    const taskId = env.tasks.startTask(`Tagwise · ${item.label}`, {
      queued,
      onCancel: queued ? () => takeOut(entry) : undefined,
    });
    entry = { taskId, item };
    const ahead = (active ? 1 : 0) + waiting.length;
    waiting.push(entry);
    if (ahead === 1)
      env.toast(
        `Tagwise queued · ${item.label} · it starts when the run going now finishes`,
        "info",
      );
    else if (ahead > 1)
      env.toast(
        `Tagwise queued · ${item.label} · ${ahead} runs ahead of it`,
        "info",
      );
    publish();
    pump();
  }

  function pump(): void {
    if (active || waiting.length === 0) return;
    const next = waiting.shift()!;
    active = next;
    publish();
    void runOne(next).finally(() => {
      active = null;
      current = null;
      samplers.delete(next.taskId);
      completedVersion++;
      pump();
      publish();
    });
  }

  async function runOne({ taskId, item }: Entry): Promise<void> {
    env.tasks.beginTask(taskId);
    env.tasks.updateTask(taskId, { progress: 0, detail: "Starting…" });
    const run = { jobId: null as number | null, taskId };
    current = run;
    try {
      const jobId = await item.createJob();
      run.jobId = jobId;
      await item.fillJob(jobId);
      await env.invoke("processing_detect_job", { jobId });
    } catch (err) {
      if (run.jobId !== null) {
        try {
          await env.invoke("jobs_discard_unprocessed", { id: run.jobId });
        } catch (discardErr) {
          console.error("discarding the failed run's job failed:", discardErr);
        }
      }
      const text = errorText(err);
      env.tasks.failTask(taskId, text);
      env.toast(`Tagwise failed · ${item.label}: ${text}`, "error");
      return;
    }
    const jobId = run.jobId;
    try {
      await postDetectStamp?.(jobId);
    } catch (err) {
      console.error("post-detect stamp failed:", err);
    }
    env.tasks.finishTask(taskId);
    const workspace = `/jobs/${jobId}/workspace`;
    const path = env.currentPath().replace(/\/$/, "");
    const source = item.sourceFolder ?? null;
    if (path.endsWith("/browse") && source && env.browseFolder() === source) {
      env.navigate(workspace, { origin: "browse" });
      return;
    }
    env.toast(`Tagwise finished · ${item.label}`, "success", {
      action: {
        label: "Review",
        onClick: () =>
          env.navigate(workspace, { origin: "gallery", folder: source }),
      },
    });
  }

  function onDetectionProgress(payload: unknown): void {
    const p = payload as { job_id?: number; completed?: number; total?: number };
    if (!current || current.jobId === null || p?.job_id !== current.jobId)
      return;
    const total = Number(p.total ?? 0);
    const done = Number(p.completed ?? 0);
    if (!(total > 0)) return;
    let sampler = samplers.get(current.taskId);
    if (!sampler) {
      sampler = new RateSampler();
      samplers.set(current.taskId, sampler);
    }
    sampler.push(done);
    env.tasks.updateTask(current.taskId, {
      progress: done / total,
      detail: progressText(done, total, "photos", sampler.rate()),
    });
  }

  return {
    start,
    state,
    attach(): () => void {
      return env.listen("detection-progress", onDetectionProgress);
    },
  };
}

export type TagwiseQueue = ReturnType<typeof createTagwiseQueue>;
