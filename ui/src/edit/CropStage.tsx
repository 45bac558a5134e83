// The crop panel's stage: the photo turned by the angle, the rectangle with
// dimmed surroundings, handles and grid, and the straighten-line overlay.
import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";

import {
  DRAW_THRESHOLD_PX,
  drawRect,
  isFullFrame,
  lineTilt,
  moveRect,
  pointerAngle,
  resizeRect,
  stageLayout,
  type Edge,
  type Rect,
} from "./cropGeometry";
import { GRID_LINES, type CropPanel } from "./useCropPanel";

const GRIP = 8;
const GRID_LINGER_MS = 800;

type Drag =
  | { kind: "draw"; x: number; y: number; started: boolean }
  | { kind: "move"; x: number; y: number; start: Rect }
  | { kind: "resize"; x: number; y: number; start: Rect; edges: Edge[] }
  | { kind: "rotate"; startPointer: number; startAngle: number }
  | { kind: "line"; x: number; y: number; tx: number; ty: number };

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

export function CropStage({ crop, picture }: { crop: CropPanel; picture: string | null }) {
  const ref = useRef<HTMLDivElement>(null);
  const box = useBox(ref);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [gridUntil, setGridUntil] = useState(0);
  const [, tick] = useState(0);
  const dims = crop.dims;
  const layout = dims && box.w > 0 ? stageLayout(box.w, box.h, dims, crop.angle) : null;

  useEffect(() => {
    if (gridUntil === 0) return;
    const t = setTimeout(() => tick((n) => n + 1), Math.max(0, gridUntil - Date.now()) + 5);
    return () => clearTimeout(t);
  }, [gridUntil]);

  const local = (e: ReactPointerEvent) => {
    const r = ref.current!.getBoundingClientRect();
    return { px: e.clientX - r.left, py: e.clientY - r.top };
  };
  const frac = (px: number, py: number) =>
    layout ? { x: (px - layout.left) / layout.width, y: (py - layout.top) / layout.height } : { x: 0, y: 0 };

  const edgesAt = (px: number, py: number): Edge[] => {
    if (!layout) return [];
    const { x, y, w, h } = crop.rect;
    const l = layout.left + x * layout.width;
    const t = layout.top + y * layout.height;
    const r = l + w * layout.width;
    const b = t + h * layout.height;
    if (px < l - GRIP || px > r + GRIP || py < t - GRIP || py > b + GRIP) return [];
    const out: Edge[] = [];
    if (Math.abs(px - l) <= GRIP) out.push("l");
    else if (Math.abs(px - r) <= GRIP) out.push("r");
    if (Math.abs(py - t) <= GRIP) out.push("t");
    else if (Math.abs(py - b) <= GRIP) out.push("b");
    return out;
  };

  const inside = (f: { x: number; y: number }) => {
    const { x, y, w, h } = crop.rect;
    return f.x >= x && f.x <= x + w && f.y >= y && f.y <= y + h;
  };

  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!layout || e.button !== 0) return;
    const { px, py } = local(e);
    ref.current?.setPointerCapture?.(e.pointerId);
    if (crop.lineTool) return setDrag({ kind: "line", x: px, y: py, tx: px, ty: py });
    const f = frac(px, py);
    const edges = edgesAt(px, py);
    if (edges.length > 0) return setDrag({ kind: "resize", x: px, y: py, start: crop.rect, edges });
    if (inside(f)) {
      if (isFullFrame(crop.rect) && crop.angle === 0) return setDrag({ kind: "draw", x: px, y: py, started: false });
      return setDrag({ kind: "move", x: px, y: py, start: crop.rect });
    }
    const cx = layout.left + layout.width / 2;
    const cy = layout.top + layout.height / 2;
    setDrag({ kind: "rotate", startPointer: pointerAngle(cx, cy, px, py), startAngle: crop.angle });
  };

  const move = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!drag || !layout) return;
    const { px, py } = local(e);
    switch (drag.kind) {
      case "line":
        return setDrag({ ...drag, tx: px, ty: py });
      case "draw": {
        if (!drag.started && Math.hypot(px - drag.x, py - drag.y) < DRAW_THRESHOLD_PX) return;
        const dx = px - drag.x;
        const dy = py - drag.y;
        const wide = Math.abs(dx) >= Math.abs(dy);
        if ((crop.orientation === "landscape") !== wide) crop.toggleOrientation();
        if (!drag.started) setDrag({ ...drag, started: true });
        crop.changeRect(drawRect(frac(drag.x, drag.y), frac(px, py), crop.ratio, crop.dims));
        return;
      }
      case "move":
        return crop.changeRect(
          moveRect(drag.start, (px - drag.x) / layout.width, (py - drag.y) / layout.height, crop.angle, crop.dims),
        );
      case "resize":
        return crop.changeRect(
          resizeRect(
            drag.start,
            drag.edges,
            (px - drag.x) / layout.width,
            (py - drag.y) / layout.height,
            crop.ratio,
            crop.angle,
            crop.dims,
          ),
        );
      case "rotate": {
        const cx = layout.left + layout.width / 2;
        const cy = layout.top + layout.height / 2;
        return crop.applyAngle(drag.startAngle + pointerAngle(cx, cy, px, py) - drag.startPointer);
      }
    }
  };

  const up = () => {
    if (drag?.kind === "line") {
      const tilt = lineTilt(drag.tx - drag.x, drag.ty - drag.y);
      if (tilt !== null) {
        crop.applyAngle(crop.angle - tilt);
        crop.setLineTool(false);
      }
    }
    setDrag(null);
    setGridUntil(Date.now() + GRID_LINGER_MS);
  };

  const gridOn = drag !== null || crop.lineTool || Date.now() < gridUntil;
  const n = GRID_LINES[crop.grid];
  const cursor = crop.lineTool || (isFullFrame(crop.rect) && crop.angle === 0) ? "crosshair" : undefined;

  return (
    <div
      ref={ref}
      className="crop-stage"
      data-testid="crop-stage"
      style={{ cursor }}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={up}
    >
      {picture && (
        <img
          className="crop-photo"
          src={picture}
          alt=""
          draggable={false}
          onLoad={(e) => crop.onNatural(e.currentTarget.naturalWidth, e.currentTarget.naturalHeight)}
          style={
            layout
              ? {
                  left: layout.left,
                  top: layout.top,
                  width: layout.width,
                  height: layout.height,
                  transform: `rotate(${crop.angle}deg)`,
                }
              : { visibility: "hidden" }
          }
        />
      )}
      {layout && (
        <>
          <CropBox layout={layout} rect={crop.rect} grid={gridOn ? n : 0} cursor={cursor} />
          {crop.angle !== 0 && !crop.lineTool && <div className="crop-angle">{crop.angle.toFixed(1)}°</div>}
        </>
      )}
      {crop.lineTool && (
        <div className="crop-line-hint">Drag along a line that should be straight — Esc to cancel</div>
      )}
      {drag?.kind === "line" && (
        <svg className="crop-line" width={box.w} height={box.h}>
          <line x1={drag.x} y1={drag.y} x2={drag.tx} y2={drag.ty} strokeDasharray="6 4" />
        </svg>
      )}
    </div>
  );
}

function CropBox({
  layout,
  rect,
  grid,
  cursor,
}: {
  layout: ReturnType<typeof stageLayout>;
  rect: Rect;
  grid: number;
  cursor: string | undefined;
}) {
  const l = layout.left + rect.x * layout.width;
  const t = layout.top + rect.y * layout.height;
  const w = rect.w * layout.width;
  const h = rect.h * layout.height;
  const lines = [];
  for (let k = 1; k < grid; k++) {
    lines.push(<div key={`v${k}`} className="crop-grid-v" style={{ left: `${(k / grid) * 100}%` }} />);
    lines.push(<div key={`h${k}`} className="crop-grid-h" style={{ top: `${(k / grid) * 100}%` }} />);
  }
  return (
    <>
      <div className="crop-dim" style={{ left: 0, top: 0, right: 0, height: t }} />
      <div className="crop-dim" style={{ left: 0, top: t + h, right: 0, bottom: 0 }} />
      <div className="crop-dim" style={{ left: 0, top: t, width: l, height: h }} />
      <div className="crop-dim" style={{ left: l + w, top: t, right: 0, height: h }} />
      <div className="crop-rect" data-testid="crop-rect" style={{ left: l, top: t, width: w, height: h, cursor }}>
        {lines}
        {["nw", "n", "ne", "e", "se", "s", "sw", "w"].map((c) => (
          <span key={c} className={`crop-handle crop-handle-${c}`} />
        ))}
      </div>
    </>
  );
}
