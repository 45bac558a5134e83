// New photos in the destinations' watched folders, offered for sending once
// they stop growing; nothing is sent without the user.
import { createSnapshot, type Invoke, type ListenCore } from "../runners/env";
import type { ScannedFile } from "../photos/scannedFile";
import type { FtpDestination } from "./sendPlan";

// A file counts as written when two listings this far apart see one size.
export const SETTLE_MS = 1200;

export interface WatchQueue {
  destinationId: number;
  destinationName: string;
  folder: string;
  paths: readonly string[];
}

interface Watched {
  folder: string;
  destinations: { id: number; name: string }[];
  seen: Set<string>;
  // Size of each new file and when that size was first seen.
  pending: Map<string, { size: number; at: number }>;
  timer: ReturnType<typeof setTimeout> | null;
  listing: boolean;
  again: boolean;
  // Set once the files already there are known and the folder subscribed.
  ready: boolean;
}

const folderKey = (p: string) => (p.length > 1 ? p.replace(/\/+$/, "") : p);

export interface WatchEnv {
  invoke: Invoke;
  listen: ListenCore;
  now?: () => number;
}

export function createWatchQueue(env: WatchEnv) {
  const queues = createSnapshot<readonly WatchQueue[]>([]);
  const now = env.now ?? (() => Date.now());
  let watched = new Map<string, Watched>();
  let generation = 0;
  let offEvent: (() => void) | null = null;

  const list = (folder: string) =>
    env.invoke<ScannedFile[]>("browse_list_photos", { folder, recursive: false });

  function enqueue(w: Watched, paths: string[]): void {
    if (paths.length === 0) return;
    const next = [...queues.get()];
    for (const d of w.destinations) {
      const at = next.findIndex((q) => q.destinationId === d.id && q.folder === w.folder);
      if (at < 0) next.push({ destinationId: d.id, destinationName: d.name, folder: w.folder, paths });
      else next[at] = { ...next[at], paths: [...next[at].paths, ...paths.filter((p) => !next[at].paths.includes(p))] };
    }
    queues.set(next);
  }

  async function relist(w: Watched, mine: number): Promise<void> {
    if (w.listing) {
      w.again = true;
      return;
    }
    if (w.timer !== null) clearTimeout(w.timer);
    w.timer = null;
    w.listing = true;
    try {
      const files = await list(w.folder);
      if (mine !== generation) return;
      const t = now();
      const settled: string[] = [];
      const listed = new Set<string>();
      for (const f of Array.isArray(files) ? files : []) {
        listed.add(f.file_path);
        if (w.seen.has(f.file_path)) {
          w.pending.delete(f.file_path);
          continue;
        }
        const before = w.pending.get(f.file_path);
        if (before && before.size === f.file_size && t - before.at >= SETTLE_MS) {
          w.pending.delete(f.file_path);
          w.seen.add(f.file_path);
          settled.push(f.file_path);
        } else if (!before || before.size !== f.file_size) {
          w.pending.set(f.file_path, { size: f.file_size, at: t });
        }
      }
      for (const p of [...w.pending.keys()]) if (!listed.has(p)) w.pending.delete(p);
      enqueue(w, settled);
    } catch {
      // The next change or look tries again.
    } finally {
      w.listing = false;
    }
    if (mine !== generation) return;
    if (w.again) {
      w.again = false;
      void relist(w, mine);
    } else if (w.pending.size > 0) {
      w.timer = setTimeout(() => void relist(w, mine), SETTLE_MS);
    }
  }

  async function start(): Promise<void> {
    const mine = ++generation;
    const rows = await env.invoke<FtpDestination[]>("ftp_destinations_list").catch(() => []);
    if (mine !== generation) return;
    const next = new Map<string, Watched>();
    for (const d of Array.isArray(rows) ? rows : []) {
      const folder = (d.watch_folder ?? "").trim();
      if (folder === "") continue;
      const w: Watched = next.get(folderKey(folder)) ?? {
        folder,
        destinations: [],
        seen: new Set<string>(),
        pending: new Map(),
        timer: null,
        listing: false,
        again: false,
        ready: false,
      };
      w.destinations.push({ id: d.id, name: d.name });
      next.set(folderKey(folder), w);
    }
    watched = next;
    offEvent = env.listen("dir-changed", (payload) => {
      const path = (payload as { path?: unknown } | null)?.path;
      const w = typeof path === "string" ? watched.get(folderKey(path)) : undefined;
      if (w?.ready) void relist(w, mine);
    });
    for (const w of next.values()) {
      // Files already there when the watch began are never offered.
      const files = await list(w.folder).catch(() => []);
      if (mine !== generation) return;
      for (const f of Array.isArray(files) ? files : []) w.seen.add(f.file_path);
      w.ready = true;
      void env.invoke("dir_watch_subscribe", { path: w.folder }).catch(() => {});
    }
  }

  function stop(): void {
    generation++;
    offEvent?.();
    offEvent = null;
    for (const w of watched.values()) {
      if (w.timer !== null) clearTimeout(w.timer);
      // Subscriptions are counted by the core: only ours may be given back.
      if (w.ready) void env.invoke("dir_watch_unsubscribe", { path: w.folder }).catch(() => {});
    }
    watched = new Map();
  }

  // Review & send and Dismiss both take these paths off the queue.
  function take(destinationId: number, folder: string, paths: readonly string[]): void {
    const gone = new Set(paths);
    queues.set(
      queues
        .get()
        .map((q) =>
          q.destinationId === destinationId && q.folder === folder
            ? { ...q, paths: q.paths.filter((p) => !gone.has(p)) }
            : q,
        )
        .filter((q) => q.paths.length > 0),
    );
  }

  return { queues: queues.get, subscribe: queues.subscribe, start, stop, take };
}

export type WatchQueueStore = ReturnType<typeof createWatchQueue>;
