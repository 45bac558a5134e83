// Selecting cards: clicks, the rubber band, arrow steps, and dropping what a
// filter hides.
import { useCallback, useEffect, useRef, type Dispatch, type SetStateAction } from "react";
import { storageSet } from "../../core/storage";
import { KEY } from "./browsePrefs";
import { clickCard, keepShown, stepSelection, type SelectionState } from "./selection";

export function useGridSelection({
  selection,
  setSelection,
  shownPaths,
  orderPaths,
  viewMode,
  columns,
}: {
  selection: SelectionState;
  setSelection: Dispatch<SetStateAction<SelectionState>>;
  shownPaths: string[];
  orderPaths: string[];
  viewMode: string;
  columns: number;
}) {
  const shownRef = useRef(shownPaths);
  shownRef.current = shownPaths;

  useEffect(() => {
    if (viewMode === "selected") return;
    setSelection((prev) => keepShown(prev, new Set(shownPaths)));
  }, [shownPaths, viewMode]);

  useEffect(() => {
    storageSet(
      KEY + "currentSelection",
      JSON.stringify([...selection.selected]),
    );
  }, [selection.selected]);

  const onCardClick = (path: string, e: React.MouseEvent) =>
    setSelection((prev) =>
      clickCard(
        prev,
        path,
        { shift: e.shiftKey, toggle: e.ctrlKey || e.metaKey },
        shownPaths,
        orderPaths,
      ),
    );

  // A rubber band replaces the selection, or adds to the one it started from.
  const marqueeBase = useRef<ReadonlySet<string> | null>(null);
  const onMarquee = useCallback((paths: string[], additive: boolean) => {
    setSelection((prev) => {
      if (marqueeBase.current === null) marqueeBase.current = prev.selected;
      const selected = new Set(additive ? marqueeBase.current : []);
      for (const p of paths) selected.add(p);
      return { selected, anchor: paths[0] ?? prev.anchor, base: null };
    });
  }, []);
  useEffect(() => {
    const end = () => (marqueeBase.current = null);
    window.addEventListener("pointerup", end);
    return () => window.removeEventListener("pointerup", end);
  }, []);

  const moveSelection = useCallback(
    (dx: number, dy: number, extend: boolean) => {
      const shown = shownRef.current;
      if (shown.length === 0) return;
      setSelection((prev) => {
        const next = stepSelection(prev, dx, dy, extend, columns, shown, orderPaths);
        const path = next.lead ?? next.anchor ?? shown[0];
        requestAnimationFrame(() => {
          const el = document.querySelector<HTMLElement>(
            `.photo-card[data-path="${CSS.escape(path)}"]`,
          );
          const grid = el?.closest<HTMLElement>(".photo-grid");
          if (!el || !grid) return;
          const r = el.getBoundingClientRect();
          const g = grid.getBoundingClientRect();
          if (r.top < g.top + 16) grid.scrollTop -= g.top + 16 - r.top;
          else if (r.bottom > g.bottom - 16) grid.scrollTop += r.bottom - (g.bottom - 16);
        });
        return next;
      });
    },
    [columns, orderPaths],
  );

  return { onCardClick, onMarquee, moveSelection };
}
