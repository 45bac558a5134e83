// The rail's slider rows, tone-curve editor and histogram strip.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";

import { limitValue, nudge, parseValueBox, shownValue, type CurvePoint, type Slider } from "./adjustValues";
import {
  commitCurve,
  editablePoints,
  hitPoint,
  innerCount,
  insertPoint,
  moveTo,
  nudgePoint,
  removePoint,
  sampleCurve,
} from "./curveEdit";
import type { Histogram } from "./previewLoop";

function context2d(canvas: HTMLCanvasElement | null): CanvasRenderingContext2D | null {
  try {
    return canvas?.getContext("2d") ?? null;
  } catch {
    return null;
  }
}

const TRACKS: Partial<Record<string, string>> = {
  temp: "linear-gradient(to right, #2f6fd6, #d8d8d8, #f2b53a)",
  tint: "linear-gradient(to right, #3fbf5a, #d8d8d8, #d94fd0)",
};

export function SliderRow({
  slider,
  value,
  onChange,
  onHover,
}: {
  slider: Slider;
  value: number;
  onChange: (v: number) => void;
  onHover: (key: string | null) => void;
}) {
  const [text, setText] = useState<string | null>(null);
  const shown = shownValue(slider, value);
  const apply = () => {
    if (text !== null) {
      const v = parseValueBox(slider, text);
      if (v !== null) onChange(v);
    }
    setText(null);
  };
  const onKey = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      apply();
      e.currentTarget.blur();
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      setText(null);
      e.currentTarget.blur();
    } else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
      e.preventDefault();
      onChange(nudge(slider, value, e.key === "ArrowUp", e.shiftKey));
      setText(null);
    }
  };
  const lo = slider.min;
  const span = slider.max - slider.min;
  const at = (v: number) => ((v - lo) / span) * 100;
  const fill =
    TRACKS[slider.key] ??
    `linear-gradient(to right, transparent ${Math.min(at(0), at(value))}%, var(--vyn-accent, #3b82f6) ${Math.min(at(0), at(value))}%, var(--vyn-accent, #3b82f6) ${Math.max(at(0), at(value))}%, transparent ${Math.max(at(0), at(value))}%)`;
  return (
    <div
      className="edit-slider"
      data-key={slider.key}
      onPointerEnter={() => onHover(slider.key)}
      onPointerLeave={() => onHover(null)}
    >
      <label
        title={`${slider.label} — double-click to reset · hover and press ↑/↓ to nudge (Shift for bigger steps)`}
        onDoubleClick={() => onChange(0)}
      >
        {slider.label}
      </label>
      <input
        type="range"
        aria-label={slider.label}
        min={slider.min}
        max={slider.max}
        step={slider.step}
        value={value}
        style={{ background: fill }}
        onDoubleClick={() => onChange(0)}
        onChange={(e) => onChange(limitValue(slider, Number(e.target.value)))}
      />
      <input
        type="text"
        className={value === 0 ? "edit-value zero" : "edit-value"}
        aria-label={`${slider.label} value`}
        title="Click to type a value · Enter applies, Esc cancels"
        value={text ?? shown}
        onFocus={(e) => {
          setText(shown);
          e.currentTarget.select();
        }}
        onChange={(e) => setText(e.target.value)}
        onBlur={(e) => {
          // Escape reaches the box only through the window, which marks it.
          if (e.currentTarget.dataset.cancelled) {
            delete e.currentTarget.dataset.cancelled;
            setText(null);
          } else apply();
        }}
        onKeyDown={onKey}
      />
    </div>
  );
}

export function CurveEditor({
  curve,
  histogram,
  onChange,
  registerKeys,
}: {
  curve: CurvePoint[];
  histogram: Histogram | null;
  onChange: (c: CurvePoint[]) => void;
  registerKeys: (handler: ((e: KeyboardEvent) => boolean) | null) => void;
}) {
  const ref = useRef<HTMLCanvasElement>(null);
  const [selected, setSelected] = useState(-1);
  const [dragging, setDragging] = useState<CurvePoint[] | null>(null);
  const points = dragging ?? editablePoints(curve);
  const side = 200;

  useEffect(() => {
    const ctx = context2d(ref.current);
    if (!ctx) return;
    ctx.clearRect(0, 0, side, side);
    ctx.strokeStyle = "rgba(255,255,255,0.12)";
    for (let k = 1; k < 4; k++) {
      ctx.beginPath();
      ctx.moveTo((k * side) / 4, 0);
      ctx.lineTo((k * side) / 4, side);
      ctx.moveTo(0, (k * side) / 4);
      ctx.lineTo(side, (k * side) / 4);
      ctx.stroke();
    }
    if (histogram && histogram.total > 0) {
      const top = Math.max(...histogram.luma, 1);
      ctx.fillStyle = "rgba(255,255,255,0.15)";
      histogram.luma.forEach((c, i) => {
        const h = (Math.log(1 + c) / Math.log(1 + top)) * side * 0.9;
        ctx.fillRect((i * side) / 64, side - h, side / 64, h);
      });
    }
    ctx.strokeStyle = "rgba(255,255,255,0.3)";
    ctx.beginPath();
    ctx.moveTo(0, side);
    ctx.lineTo(side, 0);
    ctx.stroke();
    const samples = sampleCurve(points);
    ctx.strokeStyle = "#fff";
    ctx.beginPath();
    samples.forEach((v, j) => (j === 0 ? ctx.moveTo(0, side - v * side) : ctx.lineTo((j / 255) * side, side - v * side)));
    ctx.stroke();
    points.forEach(([x, y], i) => {
      ctx.beginPath();
      ctx.arc(x * side, (1 - y) * side, 4, 0, Math.PI * 2);
      ctx.fillStyle = "#fff";
      if (i === selected) ctx.fill();
      else ctx.stroke();
    });
  }, [points, histogram, selected]);

  const pos = (e: React.PointerEvent<HTMLCanvasElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    const scale = r.width > 0 ? side / r.width : 1;
    return { px: (e.clientX - r.left) * scale, py: (e.clientY - r.top) * scale };
  };

  const keys = useRef<(e: KeyboardEvent) => boolean>(() => false);
  keys.current = (e: KeyboardEvent) => {
    if (e.target !== ref.current || selected < 0) return false;
    const inner = selected > 0 && selected < points.length - 1;
    if ((e.key === "Delete" || e.key === "Backspace") && inner) {
      onChange(commitCurve(removePoint(points, selected)));
      setSelected(-1);
      return true;
    }
    const arrows: Record<string, [number, number]> = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] };
    if (arrows[e.key]) {
      const [dx, dy] = arrows[e.key];
      onChange(commitCurve(nudgePoint(points, selected, dx, dy, e.shiftKey)));
      return true;
    }
    if (e.key === "Escape") {
      setSelected(-1);
      return true;
    }
    return false;
  };
  useEffect(() => {
    registerKeys((e) => keys.current(e));
    return () => registerKeys(null);
  }, [registerKeys]);

  const n = innerCount(curve);
  return (
    <div className="edit-curve">
      <canvas
        ref={ref}
        width={side}
        height={side}
        tabIndex={0}
        aria-label="Tone curve"
        title="Click to add a point · drag to move · double-click or Delete to remove · arrows nudge (Shift ×10)"
        onPointerDown={(e) => {
          e.currentTarget.setPointerCapture?.(e.pointerId);
          e.currentTarget.focus();
          const { px, py } = pos(e);
          const hit = hitPoint(points, px, py, side);
          if (hit >= 0) {
            setSelected(hit);
            setDragging(points);
            return;
          }
          const added = insertPoint(points, px / side, 1 - py / side);
          setSelected(added.index);
          setDragging(added.points);
        }}
        onPointerMove={(e) => {
          if (!dragging || selected < 0) return;
          const { px, py } = pos(e);
          setDragging(moveTo(dragging, selected, px / side, 1 - py / side));
        }}
        onPointerUp={() => {
          if (dragging) onChange(commitCurve(dragging));
          setDragging(null);
        }}
        onDoubleClick={(e) => {
          const { px, py } = pos(e as unknown as React.PointerEvent<HTMLCanvasElement>);
          const hit = hitPoint(points, px, py, side);
          if (hit > 0 && hit < points.length - 1) {
            onChange(commitCurve(removePoint(points, hit)));
            setSelected(-1);
          }
        }}
      />
      <div className="edit-curve-footer">
        <span>{n === 0 ? "Linear" : `${n} point${n === 1 ? "" : "s"}`}</span>
        <button type="button" title="Back to a straight line" onClick={() => onChange([])}>
          Reset curve
        </button>
      </div>
    </div>
  );
}

const pct = (v: number) => `${(v * 100).toFixed(1)}%`;

export function histogramTitle(h: Histogram | null): string {
  if (!h || h.total === 0) return "Histogram — waiting for the first frame";
  const [lr, lg, lb] = h.clip_lo;
  const [hr, hg, hb] = h.clip_hi;
  return (
    `Histogram of the frame as it will deliver. Shadows crushed R ${pct(lr)} G ${pct(lg)} B ${pct(lb)} · ` +
    `Highlights blown R ${pct(hr)} G ${pct(hg)} B ${pct(hb)}. Edits save when you move to another photo and apply on export or send.`
  );
}

// White when every channel clips, else each clipping channel at full strength.
export function clipColour(fractions: readonly number[]): string | null {
  const over = fractions.map((f) => f > 0.001);
  if (!over.some(Boolean)) return null;
  if (over.every(Boolean)) return "rgb(255,255,255)";
  return `rgb(${over.map((o) => (o ? 255 : 40)).join(",")})`;
}

export function HistogramStrip({ histogram }: { histogram: Histogram | null }) {
  const ref = useRef<HTMLCanvasElement>(null);
  const width = 276;
  const height = 56;
  // Drawn before the frame that shows the commit, so a new histogram is shown
  // in the same frame as the preview it came with, not in one of its own.
  useLayoutEffect(() => {
    const ctx = context2d(ref.current);
    if (!ctx) return;
    ctx.clearRect(0, 0, width, height);
    const h = histogram;
    if (!h || h.total === 0) {
      ctx.fillStyle = "rgba(255,255,255,0.15)";
      ctx.fillRect(0, height - 1, width, 1);
      return;
    }
    const bw = width / 64;
    const top = Math.sqrt(Math.max(...h.r, ...h.g, ...h.b, 1));
    ctx.globalCompositeOperation = "lighter";
    for (const [bins, colour] of [
      [h.r, "rgba(255,60,60,0.7)"],
      [h.g, "rgba(60,255,60,0.7)"],
      [h.b, "rgba(60,60,255,0.7)"],
    ] as const) {
      ctx.fillStyle = colour;
      bins.forEach((c, i) => {
        const bh = (Math.sqrt(c) / top) * height;
        ctx.fillRect(i * bw, height - bh, bw, bh);
      });
    }
    ctx.globalCompositeOperation = "source-over";
    const ltop = Math.sqrt(Math.max(...h.luma, 1));
    ctx.strokeStyle = "rgba(255,255,255,0.9)";
    ctx.beginPath();
    h.luma.forEach((c, i) => {
      const x = (i + 0.5) * bw;
      const y = height - (Math.sqrt(c) / ltop) * height;
      if (i === 0) ctx.moveTo(x, y);
      else ctx.lineTo(x, y);
    });
    ctx.stroke();
    const lo = clipColour(h.clip_lo);
    const hi = clipColour(h.clip_hi);
    if (lo) {
      ctx.fillStyle = lo;
      ctx.fillRect(2, 2, 6, 6);
    }
    if (hi) {
      ctx.fillStyle = hi;
      ctx.fillRect(width - 8, 2, 6, 6);
    }
  }, [histogram]);
  return <canvas ref={ref} className="edit-histogram" width={width} height={height} title={histogramTitle(histogram)} />;
}
