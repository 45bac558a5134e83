// Tile pictures of photo grids: the small rendering of `browse_thumbnail`
// (WebKitGTK draws neither TIFF nor HEIC, and full-size files in a grid cost
// memory), requested only for tiles near the viewport and a few at a time,
// so a job of thousands of photos never asks for thousands of renders at once.
import { useEffect, useState, type RefObject } from "react";
import { localFileUrl } from "./bridge";
import { imageVersion, watchImageVersions } from "./imageVersion";
import { invoke } from "./invoke";

export const THUMBS_IN_FLIGHT = 4;
// Tiles this far outside the viewport already ask, so a scroll finds them ready.
const NEAR_VIEWPORT = "400px";

type Answer = { url: string } | { failed: true };

interface Waiting {
  key: string;
  path: string;
  done: Set<(a: Answer) => void>;
}

const answers = new Map<string, Answer>();
const waiting: Waiting[] = [];
const running = new Map<string, Set<(a: Answer) => void>>();

function cacheKey(path: string): string {
  return `${imageVersion(path)}:${path}`;
}

function pump(): void {
  while (running.size < THUMBS_IN_FLIGHT && waiting.length > 0) {
    const job = waiting.shift()!;
    running.set(job.key, job.done);
    const version = imageVersion(job.path);
    void invoke<string>("browse_thumbnail", { filePath: job.path }).then(
      (thumb) => {
        const url = localFileUrl(thumb) + (version > 0 ? `?v=${version}` : "");
        finish(job.key, { url });
      },
      () => finish(job.key, { failed: true }),
    );
  }
}

function finish(key: string, answer: Answer): void {
  answers.set(key, answer);
  const done = running.get(key);
  running.delete(key);
  for (const cb of done ?? []) cb(answer);
  pump();
}

// Asks for one photo's tile picture; the returned function withdraws the
// request while it still waits its turn.
export function requestThumbnail(path: string, done: (a: Answer) => void): () => void {
  const key = cacheKey(path);
  const known = answers.get(key);
  if (known) {
    done(known);
    return () => {};
  }
  const inFlight = running.get(key);
  if (inFlight) {
    inFlight.add(done);
    return () => inFlight.delete(done);
  }
  let job = waiting.find((w) => w.key === key);
  if (!job) {
    job = { key, path, done: new Set() };
    waiting.push(job);
  }
  job.done.add(done);
  const mine = job;
  pump();
  return () => {
    mine.done.delete(done);
    if (mine.done.size === 0) {
      const i = waiting.indexOf(mine);
      if (i >= 0) waiting.splice(i, 1);
    }
  };
}

// For tests: forget every answer and waiting request.
export function resetThumbnails(): void {
  answers.clear();
  waiting.length = 0;
  running.clear();
}

export function thumbnailsWaiting(): number {
  return waiting.length;
}

function useNearViewport(ref: RefObject<Element | null>): boolean {
  const [near, setNear] = useState(() => typeof IntersectionObserver === "undefined");
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof IntersectionObserver === "undefined") return;
    const seen = new IntersectionObserver(
      (entries) => setNear(entries.some((e) => e.isIntersecting)),
      { rootMargin: NEAR_VIEWPORT },
    );
    seen.observe(el);
    return () => seen.disconnect();
  }, [ref]);
  return near;
}

// The address of a tile's picture once rendered; null while waiting or when
// the photo has none (the tile then shows no image).
export function useTileThumbnail(path: string, tile: RefObject<Element | null>): string | null {
  const near = useNearViewport(tile);
  const [version, setVersion] = useState(() => imageVersion(path));
  const [answer, setAnswer] = useState<Answer | null>(null);
  useEffect(
    () =>
      watchImageVersions(() => {
        setVersion(imageVersion(path));
      }),
    [path],
  );
  useEffect(() => {
    if (!near) return;
    let live = true;
    const withdraw = requestThumbnail(path, (a) => live && setAnswer(a));
    return () => {
      live = false;
      withdraw();
    };
  }, [path, near, version]);
  return answer && "url" in answer ? answer.url : null;
}
