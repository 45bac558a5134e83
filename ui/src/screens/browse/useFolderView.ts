// Leaving a folder keeps its view; entering one restores it, or starts clean.
import { useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { isSentView } from "../../delivery/sent/sentMarks";
import { startFilters } from "./browsePrefs";
import { browseDelivery } from "./deliveryState";
import type { Filters } from "./ordering";
import type { ScrollSpot } from "./PhotoGrid";
import type { SelectionState } from "./selection";
import { recallFolderView, rememberFolderView } from "./viewMemory";

export function useFolderView({
  folder,
  filters,
  setFilters,
  selection,
}: {
  folder: string | null;
  filters: Filters;
  setFilters: Dispatch<SetStateAction<Filters>>;
  selection: SelectionState;
}) {
  const viewRef = useRef({ filters, selection });
  viewRef.current = { filters, selection };
  const spotRef = useRef<ScrollSpot | null>(null);
  const [restoreSpot, setRestoreSpot] = useState<ScrollSpot | null>(null);
  useEffect(() => {
    if (!folder) return;
    const kept = recallFolderView(folder);
    setFilters(kept ? kept.filters : startFilters());
    spotRef.current = null;
    setRestoreSpot(
      kept?.scroll ?? { scrollTop: 0, topPath: null, topOffset: 0 },
    );
    browseDelivery.setSentView(kept && isSentView(kept.sentView) ? kept.sentView : "all");
    return () => {
      const { filters: f, selection: s } = viewRef.current;
      rememberFolderView(folder, {
        filters: f,
        sentView: browseDelivery.sentView(),
        selected: [...s.selected],
        anchor: s.anchor,
        scroll: spotRef.current,
      });
    };
  }, [folder]);
  return { spotRef, restoreSpot, setRestoreSpot };
}
