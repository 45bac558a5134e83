// The virtual grid: only the visible rows and five above and below are built.
import { memo, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import type { ThumbUrls } from "./thumbs";
import { CroppedThumb, type CropBox } from "./cropView";
import type { ReactNode } from "react";
import type { Card } from "./pairs";
import { pairLabel } from "./pairs";
import { CropIcon, LockIcon } from "../../theme/icons";

export interface CardExtras {
  // The same function from draw to draw while the marks stay: a new one redraws every card.
  render: (card: Card) => React.ReactNode;
  onContextMenu?: (path: string, x: number, y: number) => void;
  onDragStart?: (path: string, e: React.DragEvent) => void;
}

// The badge of a lone file: RAW, video, audio or a view-only type.
export function kindBadge(card: Card): { text: string; title: string } | null {
  switch (card.file.kind) {
    case "raw":
      return { text: "RAW", title: "RAW file" };
    case "video":
      return {
        text: "VIDEO",
        title:
          "Video clip — copied at ingest, plays in the preview; no metadata is written to it",
      };
    case "audio":
      return {
        text: "AUDIO",
        title: "Audio recording — copied at ingest, plays in the preview",
      };
    case "view":
      return { text: card.file.extension.toUpperCase(), title: card.file.file_name };
    default:
      return null;
  }
}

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

export const GRID_PADDING = 8;
const MARQUEE_START_PX = 4;
const EDGE_PX = 36;

export interface Band {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

// The cards whose cells a rubber band crosses; coordinates are inside the
// grid's content (scrolled rows included), without its padding.
export function marqueeIndices(
  band: Band,
  width: number,
  rowStep: number,
  columns: number,
  count: number,
): number[] {
  const colStep = (width + GRID_GAP) / columns;
  const clampCol = (x: number) =>
    Math.min(columns - 1, Math.max(0, Math.floor(x / colStep)));
  const c0 = clampCol(Math.min(band.x0, band.x1));
  const c1 = clampCol(Math.max(band.x0, band.x1));
  const r0 = Math.max(0, Math.floor(Math.min(band.y0, band.y1) / rowStep));
  const r1 = Math.floor(Math.max(band.y0, band.y1) / rowStep);
  const out: number[] = [];
  for (let r = r0; r <= r1; r++)
    for (let c = c0; c <= c1; c++) {
      const i = r * columns + c;
      if (i < count) out.push(i);
    }
  return out;
}

// Where the grid was scrolled: the first photo of the top visible row, and
// how far that row sits above the top.
export interface ScrollSpot {
  scrollTop: number;
  topPath: string | null;
  topOffset: number;
}

export function scrollSpot(
  scrollTop: number,
  rowStep: number,
  columns: number,
  paths: readonly string[],
): ScrollSpot {
  const row = Math.floor(scrollTop / rowStep);
  return {
    scrollTop,
    topPath: paths[row * columns] ?? null,
    topOffset: scrollTop - row * rowStep,
  };
}

// The scroll position that puts spot.topPath's row back at its offset.
export function restoredScrollTop(
  spot: ScrollSpot,
  rowStep: number,
  columns: number,
  paths: readonly string[],
): number {
  const at = spot.topPath === null ? -1 : paths.indexOf(spot.topPath);
  if (at < 0) return spot.scrollTop;
  return Math.floor(at / columns) * rowStep + spot.topOffset;
}

// The card's handlers, read when an event comes, so a new closure from the
// screen does not draw every card again.
interface CardHandlers {
  click: (path: string, e: React.MouseEvent) => void;
  contextMenu: (path: string, e: React.MouseEvent) => void;
  dragStart: (path: string, e: React.DragEvent) => void;
  nameDoubleClick: (card: Card) => void;
}

// A card is drawn again only when its own photo, thumbnail or marks change:
// thumbnails arrive in batches and each batch would otherwise redraw them all.
const PhotoCard = memo(function PhotoCard({
  card,
  url,
  selected,
  splitPairs,
  crop,
  showCropped,
  renderExtras,
  renderRename,
  renamable,
  draggable,
  handlers,
}: {
  card: Card;
  url: string | null | undefined;
  selected: boolean;
  splitPairs: boolean;
  crop: CropBox | undefined;
  showCropped: boolean;
  renderExtras: ((card: Card) => ReactNode) | undefined;
  renderRename: ((card: Card) => ReactNode) | undefined;
  renamable: boolean;
  draggable: boolean;
  handlers: CardHandlers;
}) {
  const path = card.file.file_path;
  const label = pairLabel(card, splitPairs);
  const badge = label ? null : kindBadge(card);
  return (
    <div
      className={"photo-card" + (selected ? " selected" : "")}
      data-path={path}
      aria-selected={selected}
      onClick={(e) => handlers.click(path, e)}
      onContextMenu={(e) => handlers.contextMenu(path, e)}
      draggable={draggable}
      onDragStart={(e) => handlers.dragStart(path, e)}
    >
      <div className="photo-thumb">
        {url && crop && showCropped ? (
          <CroppedThumb url={url} crop={crop} />
        ) : url ? (
          <img src={url} alt="" draggable={false} />
        ) : (
          <div className="photo-blank" />
        )}
      </div>
      {renderRename ? (
        renderRename(card)
      ) : (
        <div
          className="photo-name"
          title={card.file.file_name + (renamable ? "\nDouble-click to rename" : "")}
          onDoubleClick={(e) => {
            e.stopPropagation();
            handlers.nameDoubleClick(card);
          }}
        >
          {card.file.file_name}
        </div>
      )}
      {label && (
        <span className="photo-badge" title="RAW + JPEG pair (one capture, two files)">
          {label}
        </span>
      )}
      {badge && (
        <span className="photo-badge" title={badge.title}>
          {badge.text}
        </span>
      )}
      {card.group.hasProtected && (
        <span
          className="photo-lock"
          title="Protected: set in the camera, or tagged with T here or in Photo Mechanic"
        >
          <LockIcon />
        </span>
      )}
      {crop && (
        <span className="photo-crop-mark" title="Cropped — will deliver with the saved crop applied">
          <CropIcon />
        </span>
      )}
      {renderExtras?.(card)}
    </div>
  );
});

export function PhotoGrid({
  cards,
  columns,
  selected,
  splitPairs,
  thumbs,
  onCardClick,
  onVisible,
  onBackgroundClick,
  onMarquee,
  restore,
  onSpot,
  cardExtras,
  crops,
  showCropped = false,
  renamingPath = null,
  onNameDoubleClick,
  renderRename,
}: {
  cards: readonly Card[];
  columns: number;
  selected: ReadonlySet<string>;
  splitPairs: boolean;
  thumbs: ThumbUrls;
  onCardClick: (path: string, e: React.MouseEvent) => void;
  onVisible: (range: VisibleRange) => void;
  onBackgroundClick: () => void;
  // The cards a rubber band selects, and whether they add to the selection.
  onMarquee: (paths: string[], additive: boolean) => void;
  // A spot to scroll back to, tried again as rows are measured until the
  // user scrolls, clicks or types.
  restore?: ScrollSpot | null;
  onSpot?: (spot: ScrollSpot) => void;
  // Rating, label, badges and the card's own handlers, drawn below the name.
  cardExtras?: CardExtras;
  // Saved crops: a crop mark on the card, and with showCropped its region.
  crops?: ReadonlyMap<string, CropBox>;
  showCropped?: boolean;
  // The card whose name is edited in place, and the editor for it.
  renamingPath?: string | null;
  onNameDoubleClick?: (card: Card) => void;
  renderRename?: (card: Card) => ReactNode;
}) {
  const urls = useSyncExternalStore(thumbs.subscribe, thumbs.urls);
  const ref = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(800);
  const [rowHeight, setRowHeight] = useState(DEFAULT_ROW_HEIGHT);
  const lastTop = useRef(0);
  const direction = useRef<1 | -1>(1);
  const [band, setBand] = useState<Band | null>(null);
  const swallowClick = useRef(false);
  const live = useRef({ cards, columns, rowHeight, onMarquee });
  live.current = { cards, columns, rowHeight, onMarquee };
  const latest = useRef({ onCardClick, cardExtras, onNameDoubleClick });
  latest.current = { onCardClick, cardExtras, onNameDoubleClick };
  const [handlers] = useState<CardHandlers>(() => ({
    click: (path, e) => latest.current.onCardClick(path, e),
    contextMenu: (path, e) => {
      const open = latest.current.cardExtras?.onContextMenu;
      if (!open) return;
      e.preventDefault();
      open(path, e.clientX, e.clientY);
    },
    dragStart: (path, e) => latest.current.cardExtras?.onDragStart?.(path, e),
    nameDoubleClick: (card) => latest.current.onNameDoubleClick?.(card),
  }));

  const startMarquee = (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const grid = ref.current;
    if (!grid) return;
    const target = (e.target as Element).closest<HTMLElement>(".photo-card");
    const modifier = e.shiftKey || e.ctrlKey || e.metaKey;
    if (target && selected.has(target.dataset.path ?? "") && !modifier) return;
    const at = (x: number, y: number) => {
      const r = grid.getBoundingClientRect();
      return {
        x: x - r.left - GRID_PADDING,
        y: y - r.top + grid.scrollTop - GRID_PADDING,
      };
    };
    const start = at(e.clientX, e.clientY);
    const startX = e.clientX;
    const startY = e.clientY;
    let active = false;
    const move = (ev: PointerEvent) => {
      if (
        !active &&
        Math.hypot(ev.clientX - startX, ev.clientY - startY) <= MARQUEE_START_PX
      )
        return;
      active = true;
      const r = grid.getBoundingClientRect();
      if (ev.clientY < r.top + EDGE_PX)
        grid.scrollTop -= (r.top + EDGE_PX - ev.clientY) / 3;
      else if (ev.clientY > r.bottom - EDGE_PX)
        grid.scrollTop += (ev.clientY - (r.bottom - EDGE_PX)) / 3;
      const end = at(ev.clientX, ev.clientY);
      const next = { x0: start.x, y0: start.y, x1: end.x, y1: end.y };
      setBand(next);
      const { cards: all, columns: cols, rowHeight: h } = live.current;
      const width = grid.clientWidth - 2 * GRID_PADDING;
      const hit = marqueeIndices(next, width, h + GRID_GAP, cols, all.length);
      live.current.onMarquee(
        hit.map((i) => all[i].file.file_path),
        modifier,
      );
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      if (active) swallowClick.current = true;
      setBand(null);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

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
    // Fractional heights, so the spacers stay in step with the built rows.
    const card = ref.current?.querySelector<HTMLElement>(".photo-card");
    const height = card?.getBoundingClientRect().height ?? 0;
    if (height > 0) {
      if (Math.abs(height - rowHeight) > 0.01) setRowHeight(height);
      else measured.current = true;
    }
  });

  const restoring = useRef<ScrollSpot | null>(restore ?? null);
  const programmatic = useRef(false);
  const measured = useRef(false);
  // Before the scroll below, so a new spot is scrolled to in the same commit.
  useLayoutEffect(() => {
    restoring.current = restore ?? null;
  }, [restore]);
  const paths = cards.map((c) => c.file.file_path);
  useLayoutEffect(() => {
    const spot = restoring.current;
    const grid = ref.current;
    if (!spot || !grid || cards.length === 0) return;
    const top = restoredScrollTop(spot, rowHeight + GRID_GAP, columns, paths);
    if (Math.abs(grid.scrollTop - top) > 0.5) {
      programmatic.current = true;
      grid.scrollTop = top;
      setScrollTop(grid.scrollTop);
    }
    // Done once the rows are measured and the photo is in the list.
    if (
      measured.current &&
      (spot.topPath === null || paths.includes(spot.topPath))
    )
      restoring.current = null;
  });
  useEffect(() => {
    const grid = ref.current;
    if (!grid) return;
    const abandon = () => (restoring.current = null);
    const events = ["wheel", "pointerdown", "keydown", "touchstart"];
    events.forEach((e) => grid.addEventListener(e, abandon));
    window.addEventListener("keydown", abandon);
    return () => {
      events.forEach((e) => grid.removeEventListener(e, abandon));
      window.removeEventListener("keydown", abandon);
    };
  }, []);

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
        if (!programmatic.current) restoring.current = null;
        programmatic.current = false;
        onSpot?.(scrollSpot(top, rowHeight + GRID_GAP, columns, paths));
      }}
      onPointerDown={startMarquee}
      onClickCapture={(e) => {
        // The click that ends a rubber band selects nothing more.
        if (swallowClick.current) {
          swallowClick.current = false;
          e.stopPropagation();
        }
      }}
      onClick={(e) => {
        if (e.target === e.currentTarget) onBackgroundClick();
      }}
    >
      {band && (
        <div
          className="photo-marquee"
          style={{
            left: Math.min(band.x0, band.x1) + GRID_PADDING,
            top: Math.min(band.y0, band.y1) + GRID_PADDING,
            width: Math.abs(band.x1 - band.x0),
            height: Math.abs(band.y1 - band.y0),
          }}
        />
      )}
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
            return (
              <PhotoCard
                key={path}
                card={card}
                url={urls.get(path)}
                selected={selected.has(path)}
                splitPairs={splitPairs}
                crop={crops?.get(path)}
                showCropped={showCropped}
                renderExtras={cardExtras?.render}
                renderRename={renamingPath === path ? renderRename : undefined}
                renamable={!!onNameDoubleClick}
                draggable={!!cardExtras?.onDragStart}
                handlers={handlers}
              />
            );
          })}
        </div>
      ))}
      <div style={{ height: Math.max(0, rows - 1 - to) * step }} />
    </div>
  );
}
