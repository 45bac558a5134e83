// The grid's own keys: only what the menu does not carry as an accelerator,
// taken with preventDefault; Backspace and Delete arrive already default-prevented.
import { useEffect, type Dispatch, type MutableRefObject, type SetStateAction } from "react";
import type { BrowseDialog } from "./BrowseDialogs";
import { browseKeyAction, inTextField } from "./keys";
import type { Card } from "./pairs";
import { EMPTY_SELECTION, type SelectionState } from "./selection";
import type { PhotoActions, LiveView } from "./usePhotoActions";
import type { useViewerHost } from "./viewerHost";

export function useBrowseKeys({
  blocked,
  live,
  targetsRef,
  selection,
  setSelection,
  setDialog,
  moveSelection,
  applyFilter,
  actions,
  viewers,
}: {
  blocked: () => boolean;
  live: MutableRefObject<LiveView>;
  targetsRef: MutableRefObject<Card[]>;
  selection: SelectionState;
  setSelection: Dispatch<SetStateAction<SelectionState>>;
  setDialog: Dispatch<SetStateAction<BrowseDialog | null>>;
  moveSelection: (dx: number, dy: number, extend: boolean) => void;
  applyFilter: (id: string) => void;
  actions: PhotoActions;
  viewers: ReturnType<typeof useViewerHost>;
}) {
  const { openExternal, toggleProtect, setColorOf, rotate, openTrash } = actions;

  // C opens the preview with the crop tool, E with the edit tool; on a RAW,
  // view, video or audio file C opens it plainly and E the external editor.
  const viewerWithTool = (tool: "crop" | "edit") => {
    const card =
      live.current.cards.find((c) => c.file.file_path === selection.anchor) ??
      live.current.cards[0];
    if (!card) return;
    if (card.file.kind !== "direct") {
      if (tool === "edit") void openExternal([card]);
      else viewers.openViewer("preview", "tag", card.file.file_path);
      return;
    }
    viewers.openViewer("preview", tool, card.file.file_path);
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (inTextField(e.target)) return;
      const action = browseKeyAction(e);
      if (!action) return;
      // Space, F, Enter and I open the viewers through their own host.
      if (
        action.kind === "cull-toggle" ||
        action.kind === "cull-open" ||
        (action.kind === "preview" && action.tool === null)
      )
        return;
      if (blocked()) return;
      e.preventDefault();
      const list = targetsRef.current;
      switch (action.kind) {
        case "select-all": {
          const all = live.current.cards.map((c) => c.file.file_path);
          setSelection({ selected: new Set(all), anchor: all[0] ?? null, base: null });
          break;
        }
        case "clear-selection":
          setSelection(EMPTY_SELECTION);
          break;
        case "move":
          moveSelection(action.dx, action.dy, action.extend);
          break;
        case "preview":
          if (action.tool) viewerWithTool(action.tool);
          break;
        case "external-editor":
          void openExternal(list);
          break;
        case "protect":
          void toggleProtect(list);
          break;
        case "tag-people":
          if (list.length > 0) setDialog({ kind: "tag-people", cards: list });
          break;
        case "color":
          void setColorOf(list, action.label);
          break;
        case "rotate":
          rotate(list, action.turn);
          break;
        case "color-filter":
          applyFilter(action.label === null ? "color_all" : `color_${action.label}`);
          break;
        case "rating-filter":
          applyFilter(`rating_${action.rating}`);
          break;
        case "rename":
          if (list.length > 0) setDialog({ kind: "rename", photos: list.flatMap((c) => c.group.files) });
          break;
        case "trash":
          openTrash(list, !action.confirm);
          break;
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });
}
