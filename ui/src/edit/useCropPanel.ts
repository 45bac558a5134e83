// The crop panel's state for the photo in the loupe: the rectangle and angle,
// the ratio, orientation and grid choices, the picture it draws and the
// photo's size, and the save, reset and remove operations the host calls.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { invoke, localFileUrl } from "../core/bridge";
import { imageVersion } from "../core/imageVersion";
import { needsRenderedPicture } from "../core/localPicture";
import { storageGet, storageSet } from "../core/storage";
import { trace } from "../core/traceLog";
import {
  FULL,
  chooseDims,
  fitAfterRotation,
  fitToRatio,
  fromCrop,
  isIdentityCrop,
  pixelRatio,
  ratioOf,
  roundAngle,
  sameCrop,
  setAngle as angleFit,
  straightenedAngle,
  straightenedMessage,
  toCrop,
  type CropInput,
  type Dims,
  type Orientation,
  type RatioChoice,
  type Rect,
} from "./cropGeometry";

export const ORIENTATION_KEY = "vyn-local.preview.cropOrientation";
export const GRID_KEY = "vyn-local.preview.cropGrid";
export type GridChoice = "thirds" | "fine" | "fine20";
export const GRID_LINES: Record<GridChoice, number> = { thirds: 3, fine: 10, fine20: 20 };

export interface CropState {
  rect: Rect;
  angle: number;
}

type Notify = (text: string, kind: "info" | "success" | "error") => void;

const fileName = (p: string) => p.slice(p.lastIndexOf("/") + 1);

export function useCropPanel(path: string, notify: Notify) {
  const [src, setSrc] = useState<string | null>(null);
  const [shownPreview, setShownPreview] = useState(false);
  const [dims, setDims] = useState<Dims>(null);
  const [rect, setRect] = useState<Rect>(FULL);
  const [angle, setAngleState] = useState(0);
  const [choice, setChoiceState] = useState<RatioChoice>("original");
  const [custom, setCustom] = useState({ w: "8", h: "10" });
  const [orientation, setOrientationState] = useState<Orientation>(() =>
    storageGet(ORIENTATION_KEY) === "portrait" ? "portrait" : "landscape",
  );
  const [grid, setGridState] = useState<GridChoice>(() => {
    const g = storageGet(GRID_KEY);
    return g === "fine" || g === "fine20" ? g : "thirds";
  });
  const [opened, setOpened] = useState<CropState>({ rect: FULL, angle: 0 });
  const [saved, setSaved] = useState<CropState>({ rect: FULL, angle: 0 });
  const [stored, setStored] = useState(false);
  const [seeded, setSeeded] = useState(false);
  const [lineTool, setLineTool] = useState(false);
  const [finding, setFinding] = useState(false);
  const [snapshot, setSnapshot] = useState<CropState | null>(null);
  const base = useRef<Rect | null>(null);
  const skipRefit = useRef(true);
  const live = useRef({ rect, angle, saved, dims });
  live.current = { rect, angle, saved, dims };

  // The displayed picture: a rendered preview for formats the web view cannot draw.
  useEffect(() => {
    let on = true;
    const v = "?v=" + imageVersion(path);
    if (!needsRenderedPicture(path)) {
      setShownPreview(false);
      setSrc(localFileUrl(path) + v);
      return;
    }
    invoke<string>("browse_preview", { filePath: path }).then(
      (p) => on && (setShownPreview(true), setSrc(localFileUrl(p) + v)),
      () => on && (setShownPreview(false), setSrc(localFileUrl(path) + v)),
    );
    return () => {
      on = false;
    };
  }, [path]);

  const onNatural = useCallback(
    (w: number, h: number) => {
      if (!(w > 0) || !(h > 0)) return;
      const natural = { w, h };
      if (!shownPreview) return setDims(natural);
      type Row = { width: number | null; height: number | null };
      invoke<Row[]>("photo_dimensions_batch", { paths: [path] }).then(
        (rows) => {
          const r = Array.isArray(rows) ? rows[0] : null;
          const own = r && r.width && r.height ? { w: r.width, h: r.height } : null;
          setDims(chooseDims(natural, own));
        },
        () => setDims(natural),
      );
    },
    [path, shownPreview],
  );

  const seed = useCallback(
    (c: CropInput | null) => {
      skipRefit.current = true;
      base.current = null;
      setSnapshot(null);
      if (c) {
        const s = fromCrop(c);
        setRect(s.rect);
        setAngleState(s.angle);
        setOpened(s);
        setSaved(s);
        setStored(true);
        setChoiceState("free");
        trace("crop", `seed ${fileName(path)} from record`);
      } else {
        setRect(FULL);
        setAngleState(0);
        setOpened({ rect: FULL, angle: 0 });
        setSaved({ rect: FULL, angle: 0 });
        setStored(false);
        setChoiceState("original");
        trace("crop", `seed ${fileName(path)} full frame`);
      }
      setSeeded(true);
    },
    [path],
  );

  useEffect(() => {
    let on = true;
    invoke<CropInput | null>("crops_get", { filePath: path }).then(
      (c) => on && seed(c && typeof c === "object" ? c : null),
      (err) => {
        trace("crop", `load failed: ${String(err)}`);
        if (on) seed(null);
      },
    );
    return () => {
      on = false;
    };
  }, [path, seed]);

  const ratio = useMemo(() => ratioOf(choice, orientation, dims, custom), [choice, orientation, dims, custom]);

  // A ratio change reshapes the rectangle; the first one after seeding does not.
  useEffect(() => {
    if (!seeded) return;
    if (skipRefit.current) {
      if (dims) skipRefit.current = false;
      return;
    }
    if (ratio === null) return;
    base.current = null;
    setRect((r) => fitAfterRotation(fitToRatio(r, ratio, dims), live.current.angle, dims));
  }, [ratio, dims, seeded]);

  const endRun = () => (base.current = null);

  const changeRect = useCallback((r: Rect) => {
    base.current = null;
    setRect(r);
  }, []);

  const applyAngle = useCallback((value: number) => {
    const { rect: r, dims: d } = live.current;
    if (!base.current) base.current = r;
    const next = angleFit(value, base.current, d);
    setAngleState(next.angle);
    setRect(next.rect);
  }, []);

  const choose = useCallback((c: RatioChoice) => {
    endRun();
    skipRefit.current = false;
    setChoiceState(c);
  }, []);

  const toggleOrientation = useCallback(() => {
    const next: Orientation = orientation === "landscape" ? "portrait" : "landscape";
    storageSet(ORIENTATION_KEY, next);
    skipRefit.current = false;
    endRun();
    setOrientationState(next);
    if (ratio === null) {
      const { rect: r, dims: d, angle: a } = live.current;
      setRect(fitAfterRotation(fitToRatio(r, 1 / pixelRatio(r, d), d), a, d));
    }
  }, [orientation, ratio]);

  const setGrid = useCallback((g: GridChoice) => {
    storageSet(GRID_KEY, g);
    setGridState(g);
  }, []);

  const liveCrop = useCallback((): CropInput => toCrop(live.current.rect, live.current.angle), []);

  const dirty = useCallback(() => {
    const { rect: r, angle: a, saved: s } = live.current;
    return !sameCrop({ rect: r, angle: a }, s);
  }, []);

  // Answers whether anything was written.
  const save = useCallback(async (): Promise<boolean> => {
    const { rect: r, angle: a, saved: s } = live.current;
    if (sameCrop({ rect: r, angle: a }, s)) return false;
    const crop = toCrop(r, a);
    try {
      if (isIdentityCrop(crop)) await invoke("crops_clear", { filePath: path });
      else await invoke("crops_set", { filePath: path, crop });
    } catch (err) {
      trace("crop", `save FAILED: ${path} — ${String(err)}`);
      notify("Saving crop failed: " + String(err), "error");
      return false;
    }
    setSaved({ rect: r, angle: a });
    setStored(!isIdentityCrop(crop));
    trace("crop", `${isIdentityCrop(crop) ? "cleared" : "saved"}: ${path}`);
    return true;
  }, [path, notify]);

  const apply = useCallback(async () => {
    if (await save()) notify("Crop applied", "success");
  }, [save, notify]);

  const reset = useCallback(() => {
    endRun();
    skipRefit.current = true;
    setChoiceState("free");
    setRect(opened.rect);
    setAngleState(opened.angle);
  }, [opened]);

  const restore = useCallback((c: CropInput) => {
    endRun();
    const s = fromCrop(c);
    setRect(s.rect);
    setAngleState(s.angle);
  }, []);

  const remove = useCallback(async () => {
    try {
      await invoke("crops_clear", { filePath: path });
    } catch (err) {
      notify("Clear failed: " + String(err), "error");
      return;
    }
    endRun();
    const full = { rect: FULL, angle: 0 };
    setRect(FULL);
    setAngleState(0);
    setOpened(full);
    setSaved(full);
    setStored(false);
    trace("crop", `cleared: ${path}`);
    notify("Crop cleared", "success");
  }, [path, notify]);

  const autoStraighten = useCallback(async () => {
    if (snapshot) {
      endRun();
      setRect(snapshot.rect);
      setAngleState(snapshot.angle);
      setSnapshot(null);
      notify("Straighten undone", "info");
      return;
    }
    setFinding(true);
    try {
      const tilt = await invoke<number | null>("crop_auto_straighten", { filePath: path });
      if (typeof tilt !== "number") {
        notify("No level line found — straighten by hand", "error");
        return;
      }
      const { rect: r, angle: a, dims: d } = live.current;
      setSnapshot({ rect: r, angle: a });
      endRun();
      base.current = r;
      const next = angleFit(straightenedAngle(a, tilt), r, d);
      setAngleState(next.angle);
      setRect(next.rect);
      notify(straightenedMessage(tilt), "success");
    } catch (err) {
      notify("Auto-straighten failed: " + String(err), "error");
    } finally {
      setFinding(false);
    }
  }, [path, snapshot, notify]);

  return {
    src,
    dims,
    onNatural,
    rect,
    angle,
    ratio,
    choice,
    custom,
    orientation,
    grid,
    stored,
    lineTool,
    finding,
    snapshot,
    changeRect,
    applyAngle,
    nudgeAngle: (d: number) => applyAngle(roundAngle(live.current.angle + d)),
    choose,
    setCustom: (c: { w: string; h: string }) => {
      skipRefit.current = false;
      setCustom(c);
    },
    toggleOrientation,
    setGrid,
    setLineTool,
    liveCrop,
    dirty,
    save,
    apply,
    reset,
    restore,
    remove,
    autoStraighten,
  };
}

export type CropPanel = ReturnType<typeof useCropPanel>;
