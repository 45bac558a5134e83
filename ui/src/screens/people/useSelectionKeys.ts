// Selection keys, outside text fields and dialogs: Ctrl+A, Ctrl+Shift+A and
// Esc, which clears the selection or, with none, leaves the screen.
import { useEffect, type Dispatch, type SetStateAction } from "react";
import { isEditableTarget } from "../../app/shortcuts";
import { modalOpen } from "../../core/surfaces";
import { NO_SELECTION, type Selection } from "../../people/model";

export function useSelectionKeys({
  selection,
  setSelection,
  visibleIds,
  closeToBrowse,
}: {
  selection: Selection;
  setSelection: Dispatch<SetStateAction<Selection>>;
  visibleIds: number[];
  closeToBrowse: () => void;
}) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isEditableTarget(e.target) || modalOpen()) return;
      const primary = e.ctrlKey || e.metaKey;
      if (primary && !e.altKey && e.key.toLowerCase() === "a") {
        e.preventDefault();
        if (e.shiftKey) setSelection(NO_SELECTION);
        else if (visibleIds.length > 0) setSelection((s) => ({ ids: new Set(visibleIds), anchor: s.anchor }));
        return;
      }
      if (e.key === "Escape" && !primary && !e.altKey && !e.shiftKey) {
        e.preventDefault();
        if (selection.ids.size > 0) setSelection(NO_SELECTION);
        else closeToBrowse();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });
}
