// What a page-wide runner needs from the page. The providers hand in the real
// bridge, task tray and toasts; tests hand in fakes of the first and the real
// stores of the other two.
import type { TaskStore } from "../services/tasks/taskStore";
import type { ToastStore } from "../services/toast/toastStore";

export type Invoke = <T = unknown>(
  name: string,
  args?: Record<string, unknown>,
) => Promise<T>;

// Core events: the handler gets the payload; the result stops listening.
export type ListenCore = (
  event: string,
  handler: (payload: unknown) => void,
) => () => void;

export type Tasks = Pick<
  TaskStore,
  | "startTask"
  | "beginTask"
  | "updateTask"
  | "finishTask"
  | "failTask"
  | "dismissTask"
>;

export type ShowToast = ToastStore["showToast"];

export interface RunnerEnv {
  invoke: Invoke;
  listen: ListenCore;
  tasks: Tasks;
  toast: ShowToast;
  raise: (name: string, detail?: unknown) => void;
}

export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

// A small observable snapshot for useSyncExternalStore.
export function createSnapshot<S>(initial: S) {
  let value = initial;
  const watchers = new Set<() => void>();
  return {
    get: (): S => value,
    set(next: S): void {
      value = next;
      for (const w of [...watchers]) w();
    },
    subscribe(cb: () => void): () => void {
      watchers.add(cb);
      return () => void watchers.delete(cb);
    },
  };
}
