// The activity log of this session: every message the user was shown, kept
// after its toast fades, and written to the daily log file of the core.
import { invoke } from "../../core/invoke";

export type ActivityLevel = "info" | "success" | "warning" | "error";

export interface ActivityEntry {
  id: number;
  t: number;
  level: ActivityLevel;
  message: string;
}

export const ACTIVITY_LIMIT = 500;
const FLUSH_DELAY_MS = 1000;

type Append = (lines: string[]) => Promise<unknown>;

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

// "2026-03-07 14:05:09 SUCCESS message": local time, level padded to 7.
export function activityFileLine(entry: ActivityEntry): string {
  const d = new Date(entry.t);
  const date = `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
  const time = `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
  return `${date} ${time} ${entry.level.toUpperCase().padEnd(7, " ")} ${entry.message}`;
}

export function createActivityLog(append: Append) {
  let entries: ActivityEntry[] = [];
  let nextId = 1;
  let unreadErrors = 0;
  let version = 0;
  let queue: string[] = [];
  let flushTimer: ReturnType<typeof setTimeout> | null = null;
  const watchers = new Set<() => void>();

  function changed(): void {
    version++;
    for (const w of [...watchers]) w();
  }

  function flush(): void {
    flushTimer = null;
    const lines = queue;
    queue = [];
    // Lines of a failed call are lost, as the log is a courtesy.
    append(lines).catch(() => {});
  }

  return {
    add(level: ActivityLevel, message: string): void {
      const text = message.trim();
      if (!text) return;
      const entry: ActivityEntry = {
        id: nextId++,
        t: Date.now(),
        level,
        message: text,
      };
      entries = [...entries, entry];
      if (entries.length > ACTIVITY_LIMIT)
        entries = entries.slice(entries.length - ACTIVITY_LIMIT);
      if (level === "error") unreadErrors++;
      queue.push(activityFileLine(entry));
      if (flushTimer === null) flushTimer = setTimeout(flush, FLUSH_DELAY_MS);
      changed();
    },
    // Newest first.
    view() {
      return { entries: [...entries].reverse(), unreadErrors, version };
    },
    markRead(): void {
      if (unreadErrors === 0) return;
      unreadErrors = 0;
      changed();
    },
    clear(): void {
      entries = [];
      unreadErrors = 0;
      changed();
    },
    subscribe(cb: () => void): () => void {
      watchers.add(cb);
      return () => watchers.delete(cb);
    },
  };
}

export type ActivityLog = ReturnType<typeof createActivityLog>;

// The page's one log.
export const activityLog: ActivityLog = createActivityLog((lines) =>
  invoke("activity_log_append", { lines }),
);
