// The current photo with a box on each shown face: zoom by wheel or buttons,
// pan by dragging while zoomed, and hold to see the photo full screen.
import { useEffect, useRef, useState, type PointerEvent, type WheelEvent } from "react";
import { previewUrl } from "../../../review/preview";
import { faceLabel, faceState, type Detection, type Thresholds } from "../../../jobs/workspace/rules";
import { labelPlacement } from "../../../review/labelPlacement";

const MIN_ZOOM = 1;
const MAX_ZOOM = 6;
const STEP = 1.4;



export function nextZoom(zoom: number, zoomIn: boolean): number {
  const z = zoomIn ? zoom * STEP : zoom / STEP;
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, z));
}

// The photo's size fitted whole into the pane, keeping its proportions.
export function fitInto(
  natural: { width: number; height: number },
  pane: { width: number; height: number },
): { width: number; height: number } {
  if (natural.width <= 0 || natural.height <= 0 || pane.width <= 0 || pane.height <= 0) return { width: 0, height: 0 };
  const scale = Math.min(pane.width / natural.width, pane.height / natural.height);
  return { width: Math.floor(natural.width * scale), height: Math.floor(natural.height * scale) };
}

export interface FaceBoxCanvasProps {
  filePath: string;
  faces: readonly Detection[];
  thresholds: Thresholds;
  hovered: number | null;
  onHover: (id: number | null) => void;
}

export function FaceBoxCanvas(props: FaceBoxCanvasProps) {
  const [url, setUrl] = useState<string | null>(null);
  const [zoom, setZoom] = useState(1);
  const [pan, setPan] = useState({ x: 0, y: 0 });
  const [full, setFull] = useState(false);
  const drag = useRef<{ x: number; y: number; px: number; py: number } | null>(null);
  const pane = useRef<HTMLDivElement>(null);
  const [natural, setNatural] = useState({ width: 0, height: 0 });
  const [paneSize, setPaneSize] = useState({ width: 0, height: 0 });

  useEffect(() => {
    const el = pane.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setPaneSize({ width: el.clientWidth, height: el.clientHeight }));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const fitted = fitInto(natural, paneSize);

  useEffect(() => {
    let live = true;
    setUrl(null);
    setNatural({ width: 0, height: 0 });
    setZoom(1);
    setPan({ x: 0, y: 0 });
    void previewUrl(props.filePath).then((u) => live && setUrl(u));
    return () => {
      live = false;
    };
  }, [props.filePath]);

  useEffect(() => {
    if (!full) return;
    const end = () => setFull(false);
    window.addEventListener("pointerup", end);
    window.addEventListener("blur", end);
    return () => {
      window.removeEventListener("pointerup", end);
      window.removeEventListener("blur", end);
    };
  }, [full]);

  const setZoomTo = (z: number) => {
    setZoom(z);
    if (z === 1) setPan({ x: 0, y: 0 });
  };

  const onWheel = (e: WheelEvent) => setZoomTo(nextZoom(zoom, e.deltaY < 0));

  const onPointerDown = (e: PointerEvent) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest("button")) return;
    if (zoom > 1) drag.current = { x: e.clientX, y: e.clientY, px: pan.x, py: pan.y };
    else setFull(true);
  };
  const onPointerMove = (e: PointerEvent) => {
    const d = drag.current;
    if (d) setPan({ x: d.px + e.clientX - d.x, y: d.py + e.clientY - d.y });
  };
  const onPointerUp = () => {
    drag.current = null;
  };

  return (
    <div
      className="vyn-face-canvas"
      onWheel={onWheel}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
    >
      <div className="vyn-zoom-bar vyn-row">
        <button type="button" onClick={() => setZoomTo(nextZoom(zoom, false))}>
          Zoom out
        </button>
        <span>{Math.round(zoom * 100)}%</span>
        <button type="button" onClick={() => setZoomTo(nextZoom(zoom, true))}>
          Zoom in
        </button>
        <button type="button" onClick={() => setZoomTo(1)}>
          Reset to fit
        </button>
      </div>
      <div
        ref={pane}
        className="vyn-face-stage"
        style={{ transform: `translate(${pan.x}px, ${pan.y}px) scale(${zoom})` }}
      >
        <div
          className="vyn-face-photo"
          style={fitted.width > 0 ? { width: fitted.width, height: fitted.height } : undefined}
        >
          {url && (
            <img
              src={url}
              alt=""
              draggable={false}
              onLoad={(e) =>
                setNatural({ width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight })
              }
            />
          )}
          {props.faces.map((f) => {
            const state = faceState(f, props.thresholds);
            const label =
              faceLabel(f) ||
              (f.match_confidence !== null && f.match_confidence !== undefined
                ? `face ${f.id} · ${Math.round(f.match_confidence * 100)}%`
                : `face ${f.id}`);
            return (
              <div
                key={f.id}
                className={`vyn-face-box vyn-${state}${props.hovered === f.id ? " vyn-hovered" : ""}`}
                data-face={f.id}
                style={{
                  left: `${f.bbox_x * 100}%`,
                  top: `${f.bbox_y * 100}%`,
                  width: `${f.bbox_w * 100}%`,
                  height: `${f.bbox_h * 100}%`,
                }}
                onMouseEnter={() => props.onHover(f.id)}
                onMouseLeave={() => props.onHover(null)}
              >
                <span className={`vyn-face-label${labelPlacement(f)}`}>{label}</span>
              </div>
            );
          })}
        </div>
      </div>
      {full && url && (
        <div className="vyn-face-full" role="presentation">
          <img src={url} alt="" draggable={false} />
        </div>
      )}
    </div>
  );
}
