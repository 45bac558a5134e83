// The cull view: the shown photos full-window, one at a time, rated,
// labelled and protected from the keyboard at camera speed.
import { useCallback, useEffect, useRef, useState } from "react";

import { storageGet, storageSet } from "../../core/storage";
import { modalOpen, registerSurface } from "../../core/surfaces";
import { onWindowEvent } from "../../core/windowBus";
import { NOT_YET } from "../../photos/actions";
import { rotateKeyTurn, type Turn } from "../../photos/rotate";
import { useTurnRequests } from "./useTurnRequests";
import type { ScannedFile } from "../../photos/scannedFile";
import type { Rating } from "../browse/ordering";
import { cullFocusKey, type BlurStatusRow, type ManualBlurStatus } from "../browse/focusStatus";
import { afTooltip } from "./afPoints";
import { MemoButton } from "./MemoButton";
import { PhotoStage } from "./PhotoStage";
import { ZoomSlider } from "./ZoomSlider";
import { useViewer } from "./useViewer";
import { advanceAfterLabel, advanceAfterRating, labelForKey } from "./viewerLogic";
import {
  EmptyViewer,
  LabelDots,
  RatingStars,
  useRatingRequests,
  useViewerKeys,
} from "./viewerControls";
import { zoomIn, zoomLabel, zoomOut, zoomSteps } from "./zoom";
import "./viewers.css";

export const CULL_HELP =
  "1–8 color (0 clears) · Ctrl+0–5 rate · T protect · [ ] rotate · A AF points · ← → Ctrl+B Ctrl+N nav · Alt+← Alt+→ neighbor frame · + − or drag to zoom · R reset · Esc close";

export interface ViewerCallbacks {
  onRate: (path: string, rating: number) => Promise<void> | void;
  onLabel: (path: string, label: string | null) => Promise<void> | void;
  onToggleProtect: (path: string) => Promise<void> | void;
  onBlurStatus: (path: string, status: ManualBlurStatus) => void;
  onTrash: (path: string, confirm: boolean) => void;
  onOpenExternal: (path: string) => void;
  onRotate?: (path: string, turn: Turn) => void;
  onNeighbor?: (path: string, delta: number) => string | null;
  onCurrent: (path: string) => void;
  onNotice: (text: string) => void;
}

interface Props extends ViewerCallbacks {
  files: readonly ScannedFile[];
  startIndex: number;
  ratings: ReadonlyMap<string, Rating>;
  focus: ReadonlyMap<string, BlurStatusRow>;
  onClose: (lastPath: string | null) => void;
  onOpenPreview: (path: string, view: "tag" | "crop") => void;
}

function readToggle(key: string): boolean {
  return storageGet(key) !== "false";
}

const STAR_KEY = "vyn-local.cull.advanceOnStar";
const COLOR_KEY = "vyn-local.cull.advanceOnColor";
const FIT_OPTS = { fitAhead: 2, fitBehind: 0 };

export function CullView(props: Props) {
  const v = useViewer(props.files, props.startIndex, FIT_OPTS);
  const [onStar, setOnStar] = useState(() => readToggle(STAR_KEY));
  const [onColor, setOnColor] = useState(() => readToggle(COLOR_KEY));
  const file = v.current;
  const path = file?.file_path ?? null;
  const rating = path ? props.ratings.get(path) : undefined;

  const closeRef = useRef(() => {});
  closeRef.current = () => props.onClose(path);
  useEffect(() => registerSurface(() => closeRef.current()), []);
  useEffect(() => {
    if (path) props.onCurrent(path);
  }, [path]); // eslint-disable-line react-hooks/exhaustive-deps

  const rate = useCallback(
    async (n: number) => {
      if (!path) return;
      await props.onRate(path, n);
      if (advanceAfterRating("cull", n, onStar)) v.go(1);
    },
    [path, props, onStar, v],
  );
  const label = useCallback(
    async (l: string | null) => {
      if (!path) return;
      await props.onLabel(path, l);
      if (advanceAfterLabel(l, onColor)) v.go(1);
    },
    [path, props, onColor, v],
  );

  useRatingRequests(rate);
  useEffect(() => onWindowEvent("vyn:cull-toggle", () => closeRef.current()), []);
  // The keys and the native menu's rotate items turn the photo shown.
  const turnPhoto = useTurnRequests((turn) => {
    if (!path) return;
    v.setZoom(1);
    if (props.onRotate) props.onRotate(path, turn);
    else props.onNotice(NOT_YET);
  });

  const real = path ? v.real(path) : 1;
  const steps = zoomSteps(real);

  useViewerKeys((e, handled) => {
    if (modalOpen() || !path || !file) return;
    const mod = e.ctrlKey || e.metaKey;
    const key = e.key;
    // Space is the menu's Full Screen toggle, taken here before the grid
    // underneath would scroll with it.
    if (key === "Escape" || (key === " " && !mod && !e.altKey))
      return handled(), props.onClose(path);
    if (e.altKey && (key === "ArrowLeft" || key === "ArrowRight")) {
      handled();
      const to = props.onNeighbor?.(path, key === "ArrowLeft" ? -1 : 1);
      if (to) v.jumpTo(to);
      return;
    }
    if (key === "Tab") return handled(), void v.go(e.shiftKey ? -1 : 1);
    if (!mod && !e.altKey && (key === "ArrowLeft" || key === "ArrowRight"))
      return handled(), void v.go(key === "ArrowLeft" ? -1 : 1);
    if (mod && !e.shiftKey && (key === "b" || key === "n"))
      return handled(), void v.go(key === "b" ? -1 : 1);
    if (key === "[" || key === "]") {
      const turn = rotateKeyTurn(e);
      if (!turn) return;
      handled();
      turnPhoto(turn);
      return;
    }
    if (mod && key === "e") return handled(), props.onOpenExternal(path);
    if (mod && key === "Backspace") return handled(), props.onTrash(path, false);
    if (mod) return; // Ctrl+0–5 and the rest go on to the menu
    const blur = cullFocusKey(e, props.focus.get(path));
    if (blur) return handled(), props.onBlurStatus(path, blur);
    if (e.altKey) return;
    const keyed = labelForKey(key);
    if (keyed !== undefined) return handled(), void label(keyed);
    switch (key.toLowerCase()) {
      case "t":
        return handled(), void props.onToggleProtect(path);
      case "a":
        return handled(), v.toggleAf();
      case "r":
        return handled(), v.setZoom(1), v.setPan({ x: 0, y: 0 });
      case "+":
      case "=":
        return handled(), v.setZoom(zoomIn(v.zoom, steps));
      case "-":
      case "_":
      case "−": {
        handled();
        const z = zoomOut(v.zoom, steps);
        v.setZoom(z);
        if (z <= 1) v.setPan({ x: 0, y: 0 });
        return;
      }
      case "backspace":
      case "delete":
        handled();
        props.onTrash(path, true);
        return;
      case "i":
        return handled(), props.onOpenPreview(path, "tag");
      case "c":
      case "e":
        handled();
        if (file.kind === "raw" && key.toLowerCase() === "c") props.onOpenPreview(path, "tag");
        else if (file.kind === "raw") props.onOpenExternal(path);
        else props.onOpenPreview(path, "crop");
        return;
    }
  });

  if (!file || !path)
    return (
      <EmptyViewer className="viewer cull-view" label="Cull view" onClose={() => props.onClose(null)} />
    );

  const stars = rating?.rating ?? 0;
  const current = rating?.label ?? null;
  const row = props.focus.get(path);
  const blur = row?.blur_status === "flagged" || row?.blur_status === "soft" ? row : null;
  const placeholder = v.fits.get(path) ?? v.thumbs.get(path) ?? null;

  return (
    <div
      className="viewer cull-view"
      role="dialog"
      aria-label="Cull view"
      data-path={path}
      data-fit={v.fits.has(path) ? "ready" : "pending"}
      data-next-fit={
        v.fits.has(props.files[v.index + 1]?.file_path ?? "") ? "ready" : "pending"
      }
    >
      <header className="viewer-header">
        <ZoomSlider
          zoom={v.zoom}
          real={real}
          title="Zoom in 5% steps, up to 400%. Left end is Fit (+ / − step, R resets)"
          onZoom={(z) => {
            v.setZoom(z);
            if (z <= 1) v.setPan({ x: 0, y: 0 });
          }}
        />
        <span className="viewer-zoom">{zoomLabel(v.zoom, real)}</span>
        <span className="viewer-position">
          {v.index + 1} / {v.count}
        </span>
        {file.protected && (
          <span
            className="viewer-badge"
            title="Protected: set in the camera, or tagged with T here or in Photo Mechanic. Press T to unprotect"
          >
            Protected
          </span>
        )}
        {blur && (
          <span
            className="viewer-badge blur"
            title={
              blur.blur_status === "soft"
                ? "Subject faces out of focus — K keeps it (clears the flag for good), H hides it from the cull view"
                : "Flagged as blurred — K keeps it (clears the flag for good), H hides it from the cull view"
            }
          >
            {blur.blur_status === "soft" ? "SOFT" : "BLUR"}{" "}
            {Math.round((blur.blur_status === "soft" ? blur.face_score : blur.frame_score) ?? 0)}{" "}
            K keep · H hide
          </span>
        )}
        <RatingStars stars={stars} withShortcut onRate={rate} />
        <LabelDots current={current} onLabel={label} />
        {file.voice_memo && <MemoButton key={path} memo={file.voice_memo} />}
        <button
          type="button"
          className={v.afOn ? "viewer-toggle on" : "viewer-toggle"}
          title={afTooltip(v.afOn)}
          onClick={v.toggleAf}
        >
          AF points
        </button>
        <button
          type="button"
          className={onStar ? "viewer-toggle on" : "viewer-toggle"}
          title={
            onStar
              ? "Setting a star rating advances to the next photo — click to turn off"
              : "Setting a star rating stays on this photo — click to advance automatically"
          }
          onClick={() => {
            storageSet(STAR_KEY, String(!onStar));
            setOnStar(!onStar);
          }}
        >
          Star → next
        </button>
        <button
          type="button"
          className={onColor ? "viewer-toggle on" : "viewer-toggle"}
          title={
            onColor
              ? "Setting a color label advances to the next photo — click to turn off"
              : "Setting a color label stays on this photo — click to advance automatically"
          }
          onClick={() => {
            storageSet(COLOR_KEY, String(!onColor));
            setOnColor(!onColor);
          }}
        >
          Color → next
        </button>
        <span className="viewer-help">{CULL_HELP}</span>
        <button type="button" className="viewer-close" onClick={() => props.onClose(path)}>
          Close (Esc)
        </button>
      </header>
      <PhotoStage
        key={path}
        file={file}
        placeholder={placeholder}
        size={v.sizes.get(path)}
        zoom={v.zoom}
        pan={v.pan}
        onPan={v.setPan}
        onReal={v.onReal}
        afOn={v.afOn}
        afAnswer={v.af.get(path)}
        maxZoom={steps[steps.length - 1]}
        onZoomRect={(z, pan) => {
          v.setZoom(z);
          v.setPan(pan);
        }}
      />
    </div>
  );
}
