// The grid's thumbnails: loaded in batches for the cards in view, dropped
// when the engine says a photo changed.
import { useCallback, useEffect, useState, type MutableRefObject } from "react";
import { invoke, listen } from "../../core/bridge";
import { watchImageVersions } from "../../core/imageVersion";
import type { ScannedFile } from "../../photos/scannedFile";
import type { createLandingSets } from "./landing";
import type { Card } from "./pairs";
import type { VisibleRange } from "./PhotoGrid";
import {
  createThumbLoader,
  createThumbStore,
  MAX_THUMB_URLS,
  thumbOrder,
  thumbUrl,
  trimUrlMap,
} from "./thumbs";

export function useThumbnails(listRef: MutableRefObject<ScannedFile[]>) {
  // Held outside the screen's state: the grid subscribes to it, so a batch of
  // thumbnails redraws the cards it fills, not the whole screen.
  const [thumbs] = useState(() =>
    createThumbStore((t, p) => thumbUrl(t, p, thumbLoader.failures(p))),
  );
  const [, setVersionTick] = useState(0);
  const [thumbLoader] = useState(() =>
    createThumbLoader({
      invoke: (n, a) => invoke(n, a),
      onBatch: (batch) =>
        thumbs.update((prev) => {
          const next = new Map(prev);
          for (const [p, t] of batch) next.set(p, t);
          if (next.size <= MAX_THUMB_URLS) return next;
          return trimUrlMap(
            next,
            new Set(listRef.current.map((f) => f.file_path)),
          );
        }),
    }),
  );
  useEffect(() => () => thumbLoader.stop(), [thumbLoader]);
  useEffect(() => watchImageVersions(() => setVersionTick((n) => n + 1)), []);
  useEffect(() => {
    const offs = ["browse-thumbs-invalidated", "ratings-xmp-written"].map(
      (name) =>
        listen(name, (payload) => {
          const paths = (payload as { paths?: unknown } | null)?.paths;
          if (Array.isArray(paths))
            thumbLoader.reset(paths.filter((p) => typeof p === "string"));
        }),
    );
    return () => offs.forEach((off) => off());
  }, [thumbLoader]);
  return { thumbs, thumbLoader };
}

export type Thumbnails = ReturnType<typeof useThumbnails>;

// Which thumbnails the shown cards want, nearest the visible rows first.
export function useThumbWants({
  thumbnails: { thumbLoader },
  cards,
  columns,
  landing,
  folderRef,
}: {
  thumbnails: Thumbnails;
  cards: Card[];
  columns: number;
  landing: ReturnType<typeof createLandingSets>;
  folderRef: MutableRefObject<string | null>;
}) {
  const onVisible = useCallback(
    (range: VisibleRange) => {
      const order = thumbOrder(
        cards.length,
        range.first,
        range.last,
        range.direction,
        columns,
        landing.landing(folderRef.current),
      );
      thumbLoader.want(
        order.map((i) => {
          const f = cards[i].file;
          return {
            path: f.file_path,
            kind: f.kind,
            version: `${f.modified_at}:${f.file_size}`,
          };
        }),
      );
    },
    [cards, columns, thumbLoader, landing],
  );
  return { onVisible };
}
