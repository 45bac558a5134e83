// A fake core for runner tests: commands answered by handlers (or held until
// the test settles them), and core events the test emits by hand.
import { createTaskStore } from "../services/tasks/taskStore";
import { createToastStore } from "../services/toast/toastStore";
import type { RunnerEnv } from "../runners/env";

export interface Call {
  name: string;
  args: Record<string, unknown>;
}

export interface Held {
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

type Handler = (args: Record<string, unknown>) => unknown;

export function createFakeCore() {
  const calls: Call[] = [];
  const handlers = new Map<string, Handler>();
  const held = new Map<string, Held[]>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();

  const invoke = <T = unknown>(
    name: string,
    args: Record<string, unknown> = {},
  ): Promise<T> => {
    calls.push({ name, args });
    const h = handlers.get(name);
    if (!h) return Promise.reject(`command ${name} not found`);
    try {
      return Promise.resolve(h(args) as T);
    } catch (err) {
      return Promise.reject(err);
    }
  };

  return {
    calls,
    invoke,
    // Answers every call of a command.
    on(name: string, handler: Handler): void {
      handlers.set(name, handler);
    },
    // Keeps every call of a command waiting until the test settles it.
    hold(name: string): Held[] {
      const list: Held[] = [];
      held.set(name, list);
      handlers.set(
        name,
        (args) =>
          new Promise((resolve, reject) => list.push({ args, resolve, reject })),
      );
      return list;
    },
    named(name: string): Record<string, unknown>[] {
      return calls.filter((c) => c.name === name).map((c) => c.args);
    },
    listen(event: string, cb: (payload: unknown) => void): () => void {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(cb);
      return () => void set.delete(cb);
    },
    emit(event: string, payload: unknown): void {
      for (const cb of [...(listeners.get(event) ?? [])]) cb(payload);
    },
  };
}

export type FakeCore = ReturnType<typeof createFakeCore>;

// A runner environment over the fake core and the page's real stores.
export function fakeRunnerEnv(core: FakeCore) {
  const tasks = createTaskStore();
  // Every toast shown, in order: the view keeps only the newest five.
  const shown: [string, string][] = [];
  const toasts = createToastStore((level, message) => void shown.push([message, level]));
  const raised: { name: string; detail: unknown }[] = [];
  const env: RunnerEnv = {
    invoke: core.invoke,
    listen: (event, cb) => core.listen(event, cb),
    tasks,
    toast: toasts.showToast,
    raise: (name, detail) => void raised.push({ name, detail }),
  };
  return {
    env,
    tasks,
    toasts,
    raised,
    shown,
    task: (name: string) => tasks.tasks().find((t) => t.name === name),
  };
}

// Lets every pending promise chain run.
export async function flush(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}
