// The tab bar: click to show, drag to reorder, and a list of every tab once
// they no longer fit.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { tabLabel, type BrowseTab } from "./tabs";

const DRAG_START_PX = 5;
const EDGE_PX = 28;
const EDGE_SCROLL_PX = 14;

// Where a dragged tab lands: before the first tab whose middle is right of x.
export function dropIndex(middles: readonly number[], x: number): number {
  const at = middles.findIndex((m) => x < m);
  return at < 0 ? middles.length : at;
}

function tabs_(n: number): string {
  return `${n} tab${n === 1 ? "" : "s"}`;
}

export function overflowTitle(hidden: number): string {
  return `${tabs_(hidden)} out of view — click to pick from all tabs`;
}

export function TabBar({
  tabs,
  active,
  leading,
  onActivate,
  onClose,
  onMove,
  onCloseOthers,
  onCloseAll,
  onNewTab,
}: {
  tabs: readonly BrowseTab[];
  active: string | null;
  leading: ReactNode;
  onActivate: (id: string) => void;
  onClose: (id: string) => void;
  onMove: (id: string, to: number) => void;
  onCloseOthers: () => void;
  onCloseAll: () => void;
  // The "+" button: a folder picked for a tab of its own.
  onNewTab: () => void;
}) {
  const bar = useRef<HTMLDivElement>(null);
  const dragged = useRef(false);
  const [hidden, setHidden] = useState(0);
  const [listOpen, setListOpen] = useState(false);
  const [menu, setMenu] = useState<{ id: string; x: number; y: number } | null>(null);
  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    window.addEventListener("pointerdown", close);
    return () => window.removeEventListener("pointerdown", close);
  }, [menu]);

  // Tabs less than half visible count as overflowing.
  useLayoutEffect(() => {
    const el = bar.current;
    if (!el) return;
    const count = () => {
      const box = el.getBoundingClientRect();
      let n = 0;
      el.querySelectorAll<HTMLElement>(".browse-tab").forEach((t) => {
        const r = t.getBoundingClientRect();
        const seen = Math.min(r.right, box.right) - Math.max(r.left, box.left);
        if (r.width > 0 && seen < r.width / 2) n++;
      });
      setHidden(n);
    };
    count();
    el.addEventListener("scroll", count);
    const ro =
      typeof ResizeObserver !== "undefined" ? new ResizeObserver(count) : null;
    ro?.observe(el);
    return () => {
      el.removeEventListener("scroll", count);
      ro?.disconnect();
    };
  }, [tabs]);

  const startDrag = (id: string, e: React.PointerEvent) => {
    if (e.button !== 0) return;
    const el = bar.current;
    if (!el) return;
    const x0 = e.clientX;
    const y0 = e.clientY;
    let moving = false;
    dragged.current = false;
    const move = (ev: PointerEvent) => {
      if (
        !moving &&
        Math.hypot(ev.clientX - x0, ev.clientY - y0) < DRAG_START_PX
      )
        return;
      moving = true;
      const box = el.getBoundingClientRect();
      if (ev.clientX < box.left + EDGE_PX) el.scrollLeft -= EDGE_SCROLL_PX;
      else if (ev.clientX > box.right - EDGE_PX)
        el.scrollLeft += EDGE_SCROLL_PX;
    };
    const up = (ev: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      if (!moving) return;
      dragged.current = true;
      const others = [
        ...el.querySelectorAll<HTMLElement>(".browse-tab"),
      ].filter((t) => t.dataset.tabId !== id);
      const middles = others.map((t) => {
        const r = t.getBoundingClientRect();
        return r.left + r.width / 2;
      });
      onMove(id, dropIndex(middles, ev.clientX));
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  return (
    <div className="browse-tabbar">
      {leading}
      <div className="browse-tabs" role="tablist" ref={bar}>
        {tabs.map((t) => (
          <div
            key={t.id}
            role="tab"
            data-tab-id={t.id}
            aria-selected={t.id === active}
            className={"browse-tab" + (t.id === active ? " active" : "")}
            data-kind={t.kind}
            title={t.kind === "folder" ? t.folder : tabLabel(t)}
            onPointerDown={(e) => startDrag(t.id, e)}
            onClick={() => {
              // The click that ends a drag only drops the tab.
              if (dragged.current) dragged.current = false;
              else onActivate(t.id);
            }}
            onAuxClick={(e) => e.button === 1 && onClose(t.id)}
            onContextMenu={(e) => {
              e.preventDefault();
              setMenu({ id: t.id, x: e.clientX, y: e.clientY });
            }}
          >
            <span>{tabLabel(t)}</span>
            <button
              type="button"
              aria-label="Close tab"
              title="Close tab (Ctrl+W)"
              onPointerDown={(e) => e.stopPropagation()}
              onClick={(e) => {
                e.stopPropagation();
                onClose(t.id);
              }}
            >
              ×
            </button>
          </div>
        ))}
      </div>
      <button
        type="button"
        className="browse-tab-new"
        title="Open folder in new tab (Ctrl+O)"
        onClick={onNewTab}
      >
        +
      </button>
      {hidden > 0 && (
        <div className="browse-tab-overflow">
          <button type="button" title={overflowTitle(hidden)} onClick={() => setListOpen((v) => !v)}>
            {`+${hidden} ▾`}
          </button>
          {listOpen && (
            <div className="nav-menu" role="menu">
              <div className="nav-menu-title">{tabs_(tabs.length)}</div>
              {tabs.map((t) => (
                <button
                  key={t.id}
                  type="button"
                  role="menuitem"
                  onClick={() => {
                    setListOpen(false);
                    onActivate(t.id);
                  }}
                >
                  {(t.id === active ? "● " : "") + tabLabel(t)}
                </button>
              ))}
            </div>
          )}
        </div>
      )}
      {menu && (
        <div
          className="nav-menu browse-tab-menu"
          role="menu"
          style={{ position: "fixed", left: menu.x, top: menu.y }}
          onPointerDown={(e) => e.stopPropagation()}
        >
          {(
            [
              ["Close Tab", false, () => onClose(menu.id)],
              [
                "Close Other Tabs",
                tabs.length < 2,
                () => {
                  onActivate(menu.id);
                  onCloseOthers();
                },
              ],
              ["Close All Tabs", false, onCloseAll],
            ] as const
          ).map(([label, disabled, act]) => (
            <button
              key={label}
              type="button"
              role="menuitem"
              disabled={disabled}
              onClick={() => {
                setMenu(null);
                act();
              }}
            >
              {label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
