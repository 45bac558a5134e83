// One photo drawn large: from the file where the web view can, else from the
// rendered preview, with the fit preview or thumbnail in its place until the
// picture has loaded; zoom and pan, and the AF points over it.
import { useEffect, useLayoutEffect, useRef, useState } from "react";

import { invoke, localFileUrl } from "../../core/bridge";
import { useMediaUrl } from "../../core/mediaRoute";
import { imageVersion, watchImageVersions } from "../../core/imageVersion";
import type { ScannedFile } from "../../photos/scannedFile";
import { afMessage, placeBoxes, type AfAnswer } from "./afPoints";
import { displayOf } from "./viewerLogic";
import type { PixelSize } from "./useViewer";
import { rectZoom, realFactor, type DragRect } from "./zoom";

interface Props {
  file: ScannedFile;
  placeholder: string | null;
  size: PixelSize | undefined;
  zoom: number;
  pan: { x: number; y: number };
  onPan: (pan: { x: number; y: number }) => void;
  onReal: (path: string, real: number) => void;
  afOn: boolean;
  afAnswer: AfAnswer | undefined;
  // Given, a drag at fit draws a rectangle and zooms to it, up to maxZoom.
  onZoomRect?: (zoom: number, pan: { x: number; y: number }) => void;
  maxZoom?: number;
}

function useBox(ref: React.RefObject<HTMLDivElement | null>) {
  const [box, setBox] = useState({ w: 0, h: 0 });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setBox({ w: el.clientWidth, h: el.clientHeight });
    measure();
    if (typeof ResizeObserver === "undefined") {
      window.addEventListener("resize", measure);
      return () => window.removeEventListener("resize", measure);
    }
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [ref]);
  return box;
}

export function PhotoStage(props: Props) {
  const { file, zoom, pan } = props;
  const display = displayOf(file);
  const playable = display === "video" || display === "audio";
  const mediaUrl = useMediaUrl(playable ? file.file_path : null);
  const stageRef = useRef<HTMLDivElement>(null);
  const box = useBox(stageRef);
  const [src, setSrc] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [natural, setNatural] = useState<PixelSize | null>(null);
  // A turned photo is loaded again, under its new version.
  const [version, setVersion] = useState(() => imageVersion(file.file_path));
  useEffect(() => {
    setVersion(imageVersion(file.file_path));
    return watchImageVersions(() => setVersion(imageVersion(file.file_path)));
  }, [file.file_path]);

  useEffect(() => {
    setLoaded(false);
    setFailed(false);
    setNatural(null);
    const v = "?v=" + version;
    if (display !== "preview") {
      setSrc(localFileUrl(file.file_path) + v);
      return;
    }
    setSrc(null);
    let live = true;
    invoke<string>("browse_preview", { filePath: file.file_path }).then(
      (p) => live && setSrc(localFileUrl(p) + v),
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, [file.file_path, display, version]);

  // The original's pixels, where known, else the drawn picture's.
  const pixels = props.size ?? natural;
  const dpr = window.devicePixelRatio || 1;
  const real =
    pixels && box.w > 0 ? realFactor(pixels.width, pixels.height, box.w, box.h, dpr) : 1;
  const { onReal } = props;
  useEffect(() => {
    if (pixels && box.w > 0) onReal(file.file_path, real);
  }, [file.file_path, real, pixels, box.w, onReal]);

  // The fitted size in CSS pixels: the picture's aspect, never enlarged past
  // its real size.
  const aspectOf = natural ?? pixels;
  let fitW = 0;
  let fitH = 0;
  if (aspectOf && box.w > 0 && box.h > 0) {
    const scale = Math.min(box.w / aspectOf.width, box.h / aspectOf.height);
    const realW = (pixels?.width ?? aspectOf.width) / dpr;
    const limit = Math.min(1, realW / (aspectOf.width * scale));
    fitW = aspectOf.width * scale * limit;
    fitH = aspectOf.height * scale * limit;
  }

  const drag = useRef<{ x: number; y: number; pan: { x: number; y: number } } | null>(null);
  const [band, setBand] = useState<DragRect | null>(null);
  // A point of the stage as a fraction of the fitted photo, centred in it.
  const fraction = (e: React.PointerEvent) => {
    const r = stageRef.current!.getBoundingClientRect();
    return {
      x: (e.clientX - r.left - (r.width - fitW) / 2) / fitW,
      y: (e.clientY - r.top - (r.height - fitH) / 2) / fitH,
    };
  };
  const onPointerDown = (e: React.PointerEvent) => {
    if (fitW === 0 || e.button !== 0) return;
    if (zoom > 1) {
      drag.current = { x: e.clientX, y: e.clientY, pan };
      return;
    }
    if (!props.onZoomRect) return;
    const at = fraction(e);
    if (at.x < 0 || at.x > 1 || at.y < 0 || at.y > 1) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    setBand({ x0: at.x, y0: at.y, x1: at.x, y1: at.y });
  };
  const onPointerMove = (e: React.PointerEvent) => {
    if (band) {
      const at = fraction(e);
      setBand({ ...band, x1: at.x, y1: at.y });
      return;
    }
    const d = drag.current;
    if (!d) return;
    props.onPan({
      x: d.pan.x + (e.clientX - d.x) / (fitW * zoom),
      y: d.pan.y + (e.clientY - d.y) / (fitH * zoom),
    });
  };
  const endDrag = () => {
    drag.current = null;
    if (!band) return;
    setBand(null);
    const to = rectZoom(band, props.maxZoom ?? 8);
    if (to) props.onZoomRect?.(to.zoom, to.pan);
  };

  if (display === "video" || display === "audio") {
    const Media = display === "video" ? "video" : "audio";
    return (
      <div className="viewer-stage" ref={stageRef} data-shown="media">
        <Media className="viewer-media" controls src={mediaUrl} />
      </div>
    );
  }

  const showFull = loaded && !failed;
  const transform =
    zoom > 1
      ? `translate(${pan.x * fitW * zoom}px, ${pan.y * fitH * zoom}px) scale(${zoom})`
      : undefined;
  const canvasStyle: React.CSSProperties =
    fitW > 0 ? { width: fitW, height: fitH } : { maxWidth: "100%", maxHeight: "100%" };
  const boxes =
    props.afOn && props.afAnswer?.status === "ok" && showFull && natural
      ? placeBoxes(props.afAnswer.points, natural.width, natural.height, fitW, fitH)
      : [];
  const message = props.afOn ? afMessage(props.afAnswer, false) : null;

  return (
    <div
      className="viewer-stage"
      ref={stageRef}
      data-shown={showFull ? "full" : failed ? "failed" : props.placeholder ? "placeholder" : "none"}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={endDrag}
      onPointerLeave={endDrag}
    >
      {failed && (
        <div className="viewer-failed">{file.extension.toUpperCase()} (no preview)</div>
      )}
      {!showFull && !failed && props.placeholder && (
        <img
          className="viewer-placeholder"
          alt=""
          src={props.placeholder}
          style={canvasStyle}
          onLoad={(e) => {
            if (!natural && !props.size)
              setNatural({
                width: e.currentTarget.naturalWidth,
                height: e.currentTarget.naturalHeight,
              });
          }}
        />
      )}
      {!failed && src && (
        <div
          className="viewer-canvas"
          style={{ ...canvasStyle, transform, display: showFull ? undefined : "none" }}
        >
          <img
            className="viewer-image"
            alt={file.file_name}
            src={src}
            draggable={false}
            onLoad={(e) => {
              setNatural({
                width: e.currentTarget.naturalWidth,
                height: e.currentTarget.naturalHeight,
              });
              setLoaded(true);
            }}
            onError={() => setFailed(true)}
          />
          {boxes.length > 0 && (
            <div className="viewer-af" aria-hidden="true">
              {boxes.map((b, i) => (
                <div
                  key={i}
                  className={b.inFocus ? "viewer-af-box in-focus" : "viewer-af-box"}
                  style={{
                    left: b.left,
                    top: b.top,
                    width: b.width,
                    height: b.height,
                    borderWidth: (b.inFocus ? 2 : 1) / zoom,
                    outlineWidth: b.inFocus ? 1 / zoom : undefined,
                  }}
                />
              ))}
            </div>
          )}
        </div>
      )}
      {band && fitW > 0 && (
        <div
          className="viewer-zoom-band"
          style={{
            left: `calc(50% - ${fitW / 2}px + ${Math.min(band.x0, band.x1) * fitW}px)`,
            top: `calc(50% - ${fitH / 2}px + ${Math.min(band.y0, band.y1) * fitH}px)`,
            width: Math.abs(band.x1 - band.x0) * fitW,
            height: Math.abs(band.y1 - band.y0) * fitH,
          }}
        />
      )}
      {message && <div className="viewer-af-label">{message}</div>}
    </div>
  );
}
