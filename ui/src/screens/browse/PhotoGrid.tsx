// The virtual grid: only the visible rows and five above and below are built.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { Card } from "./pairs";
import { pairLabel } from "./pairs";

export const GRID_GAP = 8;
const DEFAULT_ROW_HEIGHT = 180;
const OVERSCAN_ROWS = 5;

export interface VisibleRange {
  first: number; // card indices, visible ones only
  last: number;
  direction: 1 | -1;
}

export function visibleRows(
  scrollTop: number,
  viewport: number,
  rowHeight: number,
  rows: number,
): { firstRow: number; lastRow: number } {
  const step = rowHeight + GRID_GAP;
  const firstRow = Math.max(0, Math.floor(scrollTop / step));
  const lastRow = Math.min(rows - 1, Math.floor((scrollTop + viewport) / step));
  return { firstRow, lastRow };
}

export function PhotoGrid({
  cards,
  columns,
  selected,
  splitPairs,
  thumbs,
  onCardClick,
  onVisible,
  onBackgroundClick,
}: {
  cards: readonly Card[];
  columns: number;
  selected: ReadonlySet<string>;
  splitPairs: boolean;
  thumbs: ReadonlyMap<string, string | null>;
  onCardClick: (path: string, e: React.MouseEvent) => void;
  onVisible: (range: VisibleRange) => void;
  onBackgroundClick: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(800);
  const [rowHeight, setRowHeight] = useState(DEFAULT_ROW_HEIGHT);
  const lastTop = useRef(0);
  const direction = useRef<1 | -1>(1);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setViewport(el.clientHeight || 800);
    measure();
    const ro =
      typeof ResizeObserver !== "undefined"
        ? new ResizeObserver(measure)
        : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, []);

  const rows = Math.ceil(cards.length / columns);
  const { firstRow, lastRow } = visibleRows(
    scrollTop,
    viewport,
    rowHeight,
    rows,
  );
  const from = Math.max(0, firstRow - OVERSCAN_ROWS);
  const to = Math.min(rows - 1, lastRow + OVERSCAN_ROWS);
  const step = rowHeight + GRID_GAP;

  useEffect(() => {
    if (cards.length === 0) return;
    onVisible({
      first: firstRow * columns,
      last: Math.min(cards.length - 1, (lastRow + 1) * columns - 1),
      direction: direction.current,
    });
  }, [firstRow, lastRow, columns, cards, onVisible]);

  useLayoutEffect(() => {
    const card = ref.current?.querySelector<HTMLElement>(".photo-card");
    if (card && card.offsetHeight > 0 && card.offsetHeight !== rowHeight)
      setRowHeight(card.offsetHeight);
  });

  const built: Card[][] = [];
  for (let r = from; r <= to; r++)
    built.push(cards.slice(r * columns, (r + 1) * columns) as Card[]);

  return (
    <div
      className="photo-grid"
      ref={ref}
      onScroll={(e) => {
        const top = e.currentTarget.scrollTop;
        direction.current = top >= lastTop.current ? 1 : -1;
        lastTop.current = top;
        setScrollTop(top);
      }}
      onClick={(e) => {
        if (e.target === e.currentTarget) onBackgroundClick();
      }}
    >
      <div style={{ height: from * step }} />
      {built.map((row, i) => (
        <div
          key={from + i}
          className="photo-row"
          style={{
            display: "grid",
            gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`,
            gap: GRID_GAP,
            marginBottom: GRID_GAP,
          }}
        >
          {row.map((card) => {
            const path = card.file.file_path;
            const url = thumbs.get(path);
            const label = pairLabel(card, splitPairs);
            return (
              <div
                key={path}
                className={
                  "photo-card" + (selected.has(path) ? " selected" : "")
                }
                data-path={path}
                aria-selected={selected.has(path)}
                onClick={(e) => onCardClick(path, e)}
              >
                <div className="photo-thumb">
                  {url ? (
                    <img src={url} alt="" draggable={false} />
                  ) : (
                    <div className="photo-blank" />
                  )}
                </div>
                <div className="photo-name" title={card.file.file_name}>
                  {card.file.file_name}
                </div>
                {label && <span className="photo-badge">{label}</span>}
                {card.group.hasProtected && (
                  <span className="photo-lock" title="Protected">
                    🔒
                  </span>
                )}
              </div>
            );
          })}
        </div>
      ))}
      <div style={{ height: Math.max(0, rows - 1 - to) * step }} />
    </div>
  );
}
