// Toasts: short messages in a corner of the window, at most five at once.
// Progress toasts that the user dismissed stay hidden while updates of the
// same kind keep coming.
import type { ActivityLevel } from "../activity/activityLog";

export type ToastType = "info" | "success" | "warning" | "error";

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface Toast {
  id: string;
  message: string;
  type: ToastType;
  action?: ToastAction;
  progress: boolean;
}

export interface ToastOptions {
  id?: string;
  progress?: boolean;
  durationMs?: number;
  log?: boolean;
  action?: ToastAction;
}

interface Suppressed {
  type: ToastType;
  lastSeen: number;
  expires: boolean;
}

export const MAX_TOASTS = 5;
export const LONG_MESSAGE = 300;
const SUPPRESSION_TTL_MS = 10 * 60 * 1000;
const INGEST_PREFIX = "vyn-ingest-";

export function toastDuration(
  message: string,
  type: ToastType,
  options: ToastOptions,
): number {
  if (options.durationMs !== undefined) return options.durationMs;
  if (options.action) return 12_000;
  if (message.length > LONG_MESSAGE) return 15_000;
  if (type === "error") return 5_000;
  return 4_000;
}

function randomSuffix(): string {
  let s = "";
  for (let i = 0; i < 5; i++) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

// logError gets every error the user is shown (a new error toast, or a toast
// that turns into another error), so the cause is in the core's log too;
// logWarning gets the warnings the same way.
export function createToastStore(
  log: (level: ActivityLevel, message: string) => void,
  logError: (message: string) => void = () => {},
  logWarning: (message: string) => void = () => {},
) {
  let toasts: Toast[] = [];
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  const suppressed = new Map<string, Suppressed>();
  const watchers = new Set<() => void>();

  function changed(): void {
    for (const w of [...watchers]) w();
  }

  function stopTimer(id: string): void {
    const t = timers.get(id);
    if (t !== undefined) clearTimeout(t);
    timers.delete(id);
  }

  function remove(id: string): void {
    stopTimer(id);
    const next = toasts.filter((t) => t.id !== id);
    if (next.length !== toasts.length) {
      toasts = next;
      changed();
    }
  }

  function suppress(toast: Toast): void {
    if (!toast.progress) return;
    suppressed.set(toast.id, {
      type: toast.type,
      lastSeen: Date.now(),
      expires: !toast.id.startsWith(INGEST_PREFIX),
    });
  }

  function show(
    message: string,
    type: ToastType = "info",
    options: ToastOptions = {},
  ): string {
    const id = options.id ?? `${Date.now()}-${randomSuffix()}`;
    const now = Date.now();
    for (const [key, s] of suppressed) {
      if (s.expires && now - s.lastSeen > SUPPRESSION_TTL_MS)
        suppressed.delete(key);
    }
    const hidden = suppressed.get(id);
    if (hidden) {
      if (hidden.type === type) {
        hidden.lastSeen = now;
        return id;
      }
      suppressed.delete(id);
    }
    const progress = options.progress ?? id.startsWith(INGEST_PREFIX);
    const toast: Toast = {
      id,
      message,
      type,
      action: options.action,
      progress,
    };
    const index = toasts.findIndex((t) => t.id === id);
    if (index < 0 && options.log !== false) log(type, message);
    const before = index < 0 ? null : toasts[index];
    if (
      (type === "error" || type === "warning") &&
      (before?.type !== type || before.message !== message)
    )
      (type === "error" ? logError : logWarning)(message);
    if (index >= 0) {
      toasts = toasts.map((t, i) => (i === index ? toast : t));
    } else {
      if (toasts.length >= MAX_TOASTS) {
        const dropped = toasts.slice(0, toasts.length - (MAX_TOASTS - 1));
        for (const t of dropped) stopTimer(t.id);
        toasts = toasts.slice(toasts.length - (MAX_TOASTS - 1));
      }
      toasts = [...toasts, toast];
    }
    stopTimer(id);
    timers.set(
      id,
      setTimeout(
        () => {
          timers.delete(id);
          suppressed.delete(id);
          remove(id);
        },
        toastDuration(message, type, options),
      ),
    );
    changed();
    return id;
  }

  return {
    showToast: show,
    dismissToast(id: string): void {
      suppressed.delete(id);
      remove(id);
    },
    userDismissToast(id: string): void {
      const toast = toasts.find((t) => t.id === id);
      if (toast) suppress(toast);
      remove(id);
    },
    userDismissAllToasts(): void {
      for (const t of toasts) {
        suppress(t);
        stopTimer(t.id);
      }
      toasts = [];
      changed();
    },
    clearToasts(): void {
      for (const t of toasts) stopTimer(t.id);
      toasts = [];
      changed();
    },
    toasts: (): readonly Toast[] => toasts,
    subscribe(cb: () => void): () => void {
      watchers.add(cb);
      return () => watchers.delete(cb);
    },
  };
}

export type ToastStore = ReturnType<typeof createToastStore>;

// The cut of a long message: 300 characters (299 when the cut would split a
// surrogate pair), trimmed at the end, then "…".
export function cutMessage(message: string): string {
  if (message.length <= LONG_MESSAGE) return message;
  let end = LONG_MESSAGE;
  const last = message.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end--;
  return message.slice(0, end).trimEnd() + "…";
}
