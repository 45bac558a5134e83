// Background tasks: named long operations with progress, kept in start order.
// A finished task goes after 4 s, a failed one after 8 s unless it is sticky.

export type TaskStatus = "queued" | "running" | "success" | "error";

export interface Task {
  id: string;
  name: string;
  status: TaskStatus;
  progress?: number;
  detail?: string;
  error?: string;
  onCancel?: () => void;
  finishedAt?: number;
}

export type TaskPatch = Partial<Pick<Task, "name" | "progress" | "detail">>;

export const FINISHED_TASK_MS = 4000;
export const FAILED_TASK_MS = 8000;

function newId(): string {
  const c = globalThis.crypto;
  if (c?.randomUUID) return c.randomUUID();
  return `${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

export function createTaskStore() {
  let tasks: Task[] = [];
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  const watchers = new Set<() => void>();
  let railHosts = 0;

  function changed(): void {
    for (const w of [...watchers]) w();
  }

  function patch(id: string, fields: Partial<Task>): void {
    let found = false;
    tasks = tasks.map((t) => {
      if (t.id !== id) return t;
      found = true;
      return { ...t, ...fields };
    });
    if (found) changed();
  }

  function stopTimer(id: string): void {
    const t = timers.get(id);
    if (t !== undefined) clearTimeout(t);
    timers.delete(id);
  }

  function removeLater(id: string, ms: number): void {
    stopTimer(id);
    timers.set(
      id,
      setTimeout(() => {
        timers.delete(id);
        dismiss(id);
      }, ms),
    );
  }

  function dismiss(id: string): void {
    stopTimer(id);
    const next = tasks.filter((t) => t.id !== id);
    if (next.length !== tasks.length) {
      tasks = next;
      changed();
    }
  }

  return {
    startTask(
      name: string,
      options: { queued?: boolean; onCancel?: () => void } = {},
    ): string {
      const id = newId();
      tasks = [
        ...tasks,
        {
          id,
          name,
          status: options.queued ? "queued" : "running",
          onCancel: options.onCancel,
        },
      ];
      changed();
      return id;
    },
    beginTask(id: string, options: { onCancel?: () => void } = {}): void {
      patch(id, { status: "running", onCancel: options.onCancel });
    },
    updateTask(id: string, fields: TaskPatch): void {
      patch(id, fields);
    },
    finishTask(id: string): void {
      if (!tasks.some((t) => t.id === id)) return;
      patch(id, { status: "success", finishedAt: Date.now() });
      removeLater(id, FINISHED_TASK_MS);
    },
    failTask(
      id: string,
      error: string,
      options: { sticky?: boolean } = {},
    ): void {
      if (!tasks.some((t) => t.id === id)) return;
      patch(id, { status: "error", error, finishedAt: Date.now() });
      if (options.sticky) stopTimer(id);
      else removeLater(id, FAILED_TASK_MS);
    },
    dismissTask: dismiss,
    tasks: (): readonly Task[] => tasks,
    // The activity panel shows the tasks in its rail; the floating tray hides meanwhile.
    registerRailHost(): () => void {
      railHosts++;
      changed();
      let done = false;
      return () => {
        if (done) return;
        done = true;
        railHosts--;
        changed();
      };
    },
    railHostMounted: (): boolean => railHosts > 0,
    subscribe(cb: () => void): () => void {
      watchers.add(cb);
      return () => watchers.delete(cb);
    },
  };
}

export type TaskStore = ReturnType<typeof createTaskStore>;
