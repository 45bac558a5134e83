// The state both viewers share: the walked list and the current photo, the
// pictures fetched ahead, pixel sizes, AF points and the zoom.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { invoke, localFileUrl } from "../../core/bridge";
import { listenWhileMounted } from "../../core/events";
import { imageVersion } from "../../core/imageVersion";
import { onWindowEvent } from "../../core/windowBus";
import type { ScannedFile } from "../../photos/scannedFile";
import { AF_EVENT, afShown, setAfShown, type AfAnswer } from "./afPoints";
import {
  AF_KINDS,
  createBatchPrefetch,
  createFitQueue,
  fitTargets,
  followList,
  loopOn,
  stepIndex,
  thumbTargets,
} from "./viewerLogic";
import { carryZoom } from "./zoom";

export interface PixelSize {
  width: number;
  height: number;
}

interface DimensionsAnswer {
  file_path: string;
  width: number | null;
  height: number | null;
}

export interface ViewerOptions {
  fitAhead: number;
  fitBehind: number;
}

function url(path: string, photo: string): string {
  return localFileUrl(path) + "?v=" + imageVersion(photo);
}

export function useViewer(
  files: readonly ScannedFile[],
  startIndex: number,
  opts: ViewerOptions,
) {
  const [index, setIndex] = useState(() =>
    Math.min(Math.max(startIndex, 0), Math.max(files.length - 1, 0)),
  );
  const current: ScannedFile | undefined = files[index];
  const currentRef = useRef<string | null>(current?.file_path ?? null);

  // A changed list keeps the photo, or its position; a photo asked for
  // before the list held it is shown once it does.
  const lastFiles = useRef(files);
  const wantedPath = useRef<string | null>(null);
  useEffect(() => {
    if (lastFiles.current === files) return;
    lastFiles.current = files;
    const paths = files.map((f) => f.file_path);
    const wanted = wantedPath.current ? paths.indexOf(wantedPath.current) : -1;
    wantedPath.current = null;
    setIndex((i) => (wanted >= 0 ? wanted : followList(currentRef.current, i, paths)));
  }, [files]);
  useEffect(() => {
    currentRef.current = current?.file_path ?? null;
  }, [current]);

  const [thumbs, setThumbs] = useState<Map<string, string | null>>(new Map());
  const [fits, setFits] = useState<Map<string, string | null>>(new Map());
  const [sizes, setSizes] = useState<Map<string, PixelSize>>(new Map());
  const [af, setAf] = useState<Map<string, AfAnswer>>(new Map());
  const [afOn, setAfOn] = useState(afShown);

  const askedThumbs = useRef(new Set<string>());
  const [fitQueue] = useState(() =>
    createFitQueue(
      (p) => invoke<string | null>("browse_fit_preview", { filePath: p }),
      (p, u) => setFits((m) => new Map(m).set(p, u ? url(u, p) : null)),
    ),
  );
  const [dimsPrefetch] = useState(() =>
    createBatchPrefetch<DimensionsAnswer>(
      (paths) => invoke<DimensionsAnswer[]>("photo_dimensions_batch", { paths }),
      (answers) =>
        setSizes((m) => {
          const next = new Map(m);
          for (const a of answers)
            if (a.width && a.height)
              next.set(a.file_path, { width: a.width, height: a.height });
          return next;
        }),
    ),
  );
  const [afPrefetch] = useState(() =>
    createBatchPrefetch<AfAnswer>(
      (paths) => invoke<AfAnswer[]>("photo_af_points_batch", { paths }),
      (answers) =>
        setAf((m) => {
          const next = new Map(m);
          for (const a of answers) next.set(a.file_path, a);
          return next;
        }),
      AF_KINDS,
    ),
  );

  useEffect(() => onWindowEvent<{ on?: boolean }>(AF_EVENT, (d) => setAfOn(!!d?.on)), []);

  // A turned photo's pictures and AF points were made for its old orientation.
  const [turns, setTurns] = useState(0);
  useEffect(
    () =>
      listenWhileMounted<{ paths?: unknown }>("photos-rotated", ({ payload }) => {
        const paths = Array.isArray(payload?.paths)
          ? payload.paths.filter((p): p is string => typeof p === "string")
          : [];
        if (paths.length === 0) return;
        const drop = <V,>(m: Map<string, V>) => {
          if (!paths.some((p) => m.has(p))) return m;
          const next = new Map(m);
          for (const p of paths) next.delete(p);
          return next;
        };
        for (const p of paths) {
          askedThumbs.current.delete(p);
          realRef.current.delete(p);
        }
        fitQueue.forget(paths);
        afPrefetch.forget(paths);
        setThumbs(drop);
        setFits(drop);
        setAf(drop);
        setTurns((n) => n + 1);
      }),
    [fitQueue, afPrefetch],
  );

  useEffect(() => {
    if (files.length === 0) return;
    for (const p of thumbTargets(files, index)) {
      if (askedThumbs.current.has(p)) continue;
      askedThumbs.current.add(p);
      invoke<string>("browse_thumbnail", { filePath: p }).then(
        (t) => setThumbs((m) => new Map(m).set(p, t ? url(t, p) : null)),
        () => setThumbs((m) => new Map(m).set(p, null)),
      );
    }
    fitQueue.want(fitTargets(files, index, opts.fitAhead, opts.fitBehind));
    dimsPrefetch.want(files, index);
  }, [files, index, fitQueue, dimsPrefetch, opts.fitAhead, opts.fitBehind, turns]);

  useEffect(() => {
    if (afOn && files.length > 0) afPrefetch.want(files, index);
  }, [files, index, afOn, afPrefetch, turns]);

  // Zoom as a factor of fit; moving on keeps its magnification of real size.
  const [zoom, setZoom] = useState(1);
  const [pan, setPan] = useState({ x: 0, y: 0 });
  const realRef = useRef(new Map<string, number>());
  const carried = useRef<{ factor: number; fromReal: number } | null>(null);

  const go = useCallback(
    (delta: number): boolean => {
      const next = stepIndex(index, delta, files.length, loopOn());
      if (next === null || next === index) return false;
      const real = realRef.current.get(files[index]?.file_path ?? "") ?? 1;
      carried.current = zoom > 1 ? { factor: zoom, fromReal: real } : null;
      setIndex(next);
      setPan({ x: 0, y: 0 });
      if (zoom > 1) setZoom(1);
      return true;
    },
    [index, files, zoom],
  );
  const jump = useCallback((to: number) => {
    carried.current = null;
    setIndex(to);
    setZoom(1);
    setPan({ x: 0, y: 0 });
  }, []);
  const jumpTo = useCallback(
    (path: string) => {
      const at = files.findIndex((f) => f.file_path === path);
      if (at >= 0) jump(at);
      else {
        wantedPath.current = path;
        carried.current = null;
        setZoom(1);
        setPan({ x: 0, y: 0 });
      }
    },
    [files, jump],
  );

  // Called by the stage once it knows the photo's real-size factor.
  const onReal = useCallback(
    (path: string, real: number) => {
      realRef.current.set(path, real);
      const c = carried.current;
      if (c && path === current?.file_path) {
        carried.current = null;
        setZoom(carryZoom(c.factor, c.fromReal, real));
      }
    },
    [current],
  );

  const toggleAf = useCallback(() => setAfShown(!afShown()), []);

  return useMemo(
    () => ({
      index,
      current,
      count: files.length,
      go,
      jump,
      jumpTo,
      thumbs,
      fits,
      sizes,
      af,
      afOn,
      toggleAf,
      zoom,
      setZoom,
      pan,
      setPan,
      onReal,
      real: (path: string) => realRef.current.get(path) ?? 1,
      fitPending: fitQueue.pending,
    }),
    [index, current, files.length, go, jump, jumpTo, thumbs, fits, sizes, af, afOn, toggleAf, zoom, pan, onReal, fitQueue],
  );
}

export type Viewer = ReturnType<typeof useViewer>;
