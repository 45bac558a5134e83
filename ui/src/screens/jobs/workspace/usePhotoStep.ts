// Moving to the previous or next photo: unsaved panel edits are written
// before moving; a failed save keeps the photo.
import { useRef, type Dispatch, type RefObject, type SetStateAction } from "react";
import { trace } from "../../../core/traceLog";
import { clampPosition } from "../../../jobs/workspace/rules";
import type { PhotoMetadataHandle } from "../../../metadata/PhotoMetadataPanel";

export function usePhotoStep({
  panel,
  visibleCount,
  setPosition,
  setFocusNext,
}: {
  panel: RefObject<PhotoMetadataHandle | null>;
  visibleCount: number;
  setPosition: Dispatch<SetStateAction<number>>;
  setFocusNext: (field: string | null) => void;
}) {
  const moving = useRef(false);
  return async (delta: number, how: string) => {
    if (moving.current) return;
    const started = performance.now();
    const caret = panel.current?.focusedFieldId() ?? null;
    const dirty = panel.current?.isDirty() ?? false;
    const ctrl = how === "ctrl";
    moving.current = true;
    try {
      if (dirty) {
        const ok = await panel.current!.saveNow();
        if (ctrl) trace("workspace", `Ctrl+N/Ctrl+B save ${Math.round(performance.now() - started)}ms`);
        if (!ok) {
          if (ctrl) trace("workspace", "Ctrl+N/Ctrl+B halted — save failed");
          return;
        }
      }
      setFocusNext(ctrl ? caret : null);
      setPosition((p) => clampPosition(clampPosition(p, visibleCount) + delta, visibleCount));
      if (ctrl)
        trace(
          "workspace",
          `Ctrl+N/Ctrl+B dispatched ${Math.round(performance.now() - started)}ms (dirty=${dirty}, caret=${caret ?? "none"})`,
        );
    } finally {
      moving.current = false;
    }
  };
}
