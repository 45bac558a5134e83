// What both viewers handle alike: the window-wide key capture, the menu's
// rating requests, and the star and color-label buttons.
import { useEffect, useRef } from "react";

import { modalOpen } from "../../core/surfaces";
import { onWindowEvent } from "../../core/windowBus";
import { COLOR_LABELS } from "../../photos/actions";
import { inTextField } from "./viewerLogic";

// handled() marks the key as taken: no default action, no one else sees it.
export type ViewerKeyHandler = (e: KeyboardEvent, handled: () => void) => void;

// onKey is read afresh on every key, so it may close over the current photo.
export function useViewerKeys(onKey: ViewerKeyHandler): void {
  const latest = useRef(onKey);
  latest.current = onKey;
  useEffect(() => {
    // Other screens' shortcuts stay quiet; what the viewer leaves unhandled
    // still goes on to the menu, which sees the key after the page.
    const listener = (e: KeyboardEvent) => {
      latest.current(e, () => {
        e.preventDefault();
        e.stopPropagation();
      });
      if (!modalOpen() && !inTextField(e.target)) e.stopPropagation();
    };
    window.addEventListener("keydown", listener, true);
    return () => window.removeEventListener("keydown", listener, true);
  }, []);
}

// The menu's rating items ("vyn:set-rating" with 0–5) rate the photo shown.
export function useRatingRequests(rate: (n: number) => Promise<void>): void {
  const latest = useRef(rate);
  latest.current = rate;
  useEffect(
    () =>
      onWindowEvent<number>("vyn:set-rating", (n) => {
        if (typeof n === "number") void latest.current(n);
      }),
    [],
  );
}

// Clicking the current rating clears it; withShortcut adds its Ctrl+n key to the title.
export function RatingStars(p: {
  stars: number;
  withShortcut: boolean;
  onRate: (n: number) => Promise<void>;
}) {
  const { stars } = p;
  return (
    <span className="viewer-stars">
      {[1, 2, 3, 4, 5].map((n) => (
        <button
          key={n}
          type="button"
          className={n <= stars ? "star on" : "star"}
          title={
            n === stars
              ? `Rated ${n} — click again to clear`
              : p.withShortcut
                ? `Rate ${n} (Ctrl+${n})`
                : `Rate ${n}`
          }
          onClick={() => void p.onRate(n === stars ? 0 : n)}
        >
          ★
        </button>
      ))}
    </span>
  );
}

// Clicking the current label clears it.
export function LabelDots(p: {
  current: string | null;
  onLabel: (label: string | null) => Promise<void>;
}) {
  const { current } = p;
  return (
    <span className="viewer-dots">
      {COLOR_LABELS.map((l, i) => (
        <button
          key={l.id}
          type="button"
          className={current === l.id ? "dot on" : "dot"}
          style={{ background: l.color }}
          title={current === l.id ? `${l.name} — click to clear` : `${l.name} (key ${i + 1})`}
          aria-label={l.name}
          onClick={() => void p.onLabel(current === l.id ? null : l.id)}
        />
      ))}
    </span>
  );
}

// The viewer with no photo left to show: only its Close button.
export function EmptyViewer(p: { className: string; label: string; onClose: () => void }) {
  return (
    <div className={p.className} role="dialog" aria-label={p.label}>
      <button type="button" className="viewer-close" onClick={p.onClose}>
        Close (Esc)
      </button>
    </div>
  );
}
