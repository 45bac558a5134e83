// The filter bar: a button narrows the grid, Alt+click selects by it instead.
import { useCallback, type Dispatch, type MutableRefObject, type SetStateAction } from "react";
import { browseDelivery } from "./deliveryState";
import { altSelect, applyFilterId, type FilterButton } from "./operations";
import type { Filters, Rating } from "./ordering";
import { EMPTY_SELECTION, type SelectionState } from "./selection";
import type { LiveView } from "./usePhotoActions";

export function useFilterActions({
  live,
  ratings,
  setFilters,
  setSelection,
  setFindOpen,
  setFindMatches,
}: {
  live: MutableRefObject<LiveView>;
  ratings: Map<string, Rating>;
  setFilters: Dispatch<SetStateAction<Filters>>;
  setSelection: Dispatch<SetStateAction<SelectionState>>;
  setFindOpen: Dispatch<SetStateAction<boolean>>;
  setFindMatches: Dispatch<SetStateAction<ReadonlySet<string> | null>>;
}) {
  const onFilterButton = useCallback(
    (b: FilterButton, e: React.MouseEvent) => {
      if (e.altKey) {
        const additive = e.ctrlKey || e.metaKey || e.shiftKey;
        setSelection((prev) => {
          const selected = altSelect(live.current.cards, b, ratings, prev.selected, additive);
          const first = live.current.cards.find((c) => selected.has(c.file.file_path));
          return { selected, anchor: first?.file.file_path ?? null, base: null };
        });
        return;
      }
      const id =
        b.kind === "direct"
          ? "jpg"
          : b.kind === "raw"
            ? "raw"
            : b.kind === "rating"
              ? `rating_${b.value}`
              : b.kind === "color"
                ? `color_${b.value}`
                : b.kind;
      setFilters((f) => applyFilterId(f, id) ?? f);
    },
    [ratings],
  );

  const applyFilter = useCallback((id: string) => {
    if (id === "deselect") {
      setSelection(EMPTY_SELECTION);
      return;
    }
    if (id === "all") {
      setFindOpen(false);
      setFindMatches(null);
      browseDelivery.setSentView("all");
    }
    setFilters((f) => applyFilterId(f, id) ?? f);
  }, []);

  return { onFilterButton, applyFilter };
}
