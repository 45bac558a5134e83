// The grid's thumbnails: four requests at a time, results handed over in
// batches, failures retried on a schedule with the retry count in the URL.
import { localFileUrl } from "../../core/bridge";
import { imageVersion } from "../../core/imageVersion";

export const THUMB_WORKERS = 4;
export const THUMB_BATCH_MS = 120;
export const RETRY_BATCH_MS = 40;
export const SLOW_RETRY_MS = 8000;
export const MAX_THUMB_URLS = 8000;

// When the n-th failure of a path is tried again: soon for the first three,
// after 8 s up to the twelfth, then never.
export function retryDelay(failures: number): number | null {
  if (failures <= 3) return RETRY_BATCH_MS;
  if (failures <= 12) return SLOW_RETRY_MS;
  return null;
}

export function thumbUrl(
  thumbPath: string,
  photoPath: string,
  retries: number,
): string {
  let url = localFileUrl(thumbPath) + "?v=" + imageVersion(photoPath);
  if (retries > 0) url += "&r=" + retries;
  return url;
}

// Past the limit only the listed paths' URLs are kept.
export function trimUrlMap<V>(
  urls: Map<string, V>,
  listed: ReadonlySet<string>,
): Map<string, V> {
  if (urls.size <= MAX_THUMB_URLS) return urls;
  const kept = new Map<string, V>();
  for (const [path, url] of urls) if (listed.has(path)) kept.set(path, url);
  return kept;
}

// What the grid reads: the thumbnail URLs by photo path, the same map until
// the next change.
export interface ThumbUrls {
  subscribe: (onChange: () => void) => () => void;
  urls: () => ReadonlyMap<string, string | null>;
}

// The thumbnail files by photo path, kept outside the screen's state so a
// batch redraws the grid and the cards it fills, not the whole screen.
export function createThumbStore(
  urlOf: (thumb: string, photoPath: string) => string,
) {
  let files = new Map<string, string | null>();
  let urls: Map<string, string | null> | null = null;
  const listeners = new Set<() => void>();
  return {
    files: (): ReadonlyMap<string, string | null> => files,
    update(
      change: (prev: Map<string, string | null>) => Map<string, string | null>,
    ): void {
      const next = change(files);
      if (next === files) return;
      files = next;
      urls = null;
      for (const notify of [...listeners]) notify();
    },
    subscribe(onChange: () => void): () => void {
      listeners.add(onChange);
      return () => void listeners.delete(onChange);
    },
    urls(): ReadonlyMap<string, string | null> {
      if (urls === null) {
        urls = new Map();
        for (const [p, t] of files) urls.set(p, t ? urlOf(t, p) : null);
      }
      return urls;
    },
  };
}

export interface ThumbJob {
  path: string;
  kind: string;
  version: string; // modified_at and file_size: a change fetches again
}

// Card indices in loading order: the visible ones; unless an ingest is
// landing, then max(6 × columns, 3 × visible) cards in the scrolling
// direction, then as many again alternately outward (behind, then beyond).
export function thumbOrder(
  count: number,
  first: number,
  last: number,
  direction: 1 | -1,
  columns: number,
  landing: boolean,
): number[] {
  const out: number[] = [];
  first = Math.max(0, first);
  last = Math.min(count - 1, last);
  for (let i = first; i <= last; i++) out.push(i);
  if (landing || out.length === 0) return out;
  const extra = Math.max(6 * columns, 3 * out.length);
  const inside = (i: number) => i >= 0 && i < count;
  let ahead = direction === 1 ? last + 1 : first - 1;
  let behind = direction === 1 ? first - 1 : last + 1;
  for (let n = 0; n < extra && inside(ahead); n++, ahead += direction)
    out.push(ahead);
  for (let n = 0; n < extra && (inside(ahead) || inside(behind));) {
    if (inside(behind)) {
      out.push(behind);
      behind -= direction;
      n++;
    }
    if (n < extra && inside(ahead)) {
      out.push(ahead);
      ahead += direction;
      n++;
    }
  }
  return out;
}

export interface ThumbLoaderEnv {
  invoke: <T>(name: string, args: Record<string, unknown>) => Promise<T>;
  // Thumbnail file paths by photo path; null for a photo that has none.
  onBatch: (thumbs: Map<string, string | null>) => void;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (id: unknown) => void;
}

export function createThumbLoader(env: ThumbLoaderEnv) {
  const setTimer = env.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer =
    env.clearTimer ??
    ((id) => clearTimeout(id as ReturnType<typeof setTimeout>));
  let wanted: ThumbJob[] = [];
  const done = new Map<string, string>(); // path -> version fetched
  const running = new Set<string>();
  const failures = new Map<string, number>();
  const waitingRetry = new Set<string>();
  let pending = new Map<string, string | null>();
  let batchTimer: unknown = null;
  let stopped = false;

  function deliver(path: string, url: string | null) {
    pending.set(path, url);
    if (batchTimer === null) {
      batchTimer = setTimer(() => {
        batchTimer = null;
        const out = pending;
        pending = new Map();
        if (!stopped) env.onBatch(out);
      }, THUMB_BATCH_MS);
    }
  }

  async function fetchOne(job: ThumbJob): Promise<void> {
    running.add(job.path);
    try {
      let thumb: string;
      try {
        thumb = await env.invoke<string>("browse_thumbnail", {
          filePath: job.path,
        });
      } catch (err) {
        // The core grabs video posters itself: "no-thumbnail:video" means the
        // video has no picture to show, so the card keeps its kind's tile.
        const text = String(err);
        if (
          text.includes("no-thumbnail:view") ||
          text.includes("no-thumbnail:video")
        ) {
          done.set(job.path, job.version);
          deliver(job.path, null);
          return;
        }
        throw err;
      }
      done.set(job.path, job.version);
      deliver(job.path, thumb);
    } catch {
      const n = (failures.get(job.path) ?? 0) + 1;
      failures.set(job.path, n);
      const delay = retryDelay(n);
      if (delay === null) {
        done.set(job.path, job.version);
      } else {
        waitingRetry.add(job.path);
        setTimer(() => {
          waitingRetry.delete(job.path);
          pump();
        }, delay);
      }
    } finally {
      running.delete(job.path);
      pump();
    }
  }

  function pump() {
    if (stopped) return;
    for (const job of wanted) {
      if (running.size >= THUMB_WORKERS) return;
      if (job.kind === "audio") continue;
      if (running.has(job.path) || waitingRetry.has(job.path)) continue;
      if (done.get(job.path) === job.version) continue;
      void fetchOne(job);
    }
  }

  return {
    // The cards to load, most wanted first; replaces the previous wish list.
    want(jobs: ThumbJob[]): void {
      wanted = jobs;
      pump();
    },
    // Fetches these paths again (thumbnails invalidated, photos rotated).
    reset(paths: readonly string[]): void {
      for (const p of paths) {
        done.delete(p);
        failures.delete(p);
      }
      pump();
    },
    failures: (path: string) => failures.get(path) ?? 0,
    stop(): void {
      stopped = true;
      if (batchTimer !== null) clearTimer(batchTimer);
    },
  };
}
