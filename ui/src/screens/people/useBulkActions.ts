// Several people at once: deleting the selected or every visible one, and
// dragging the selection onto a team in the rail.
import { useRef, useState, type Dispatch, type DragEvent, type SetStateAction } from "react";
import { invoke } from "../../core/invoke";
import { confirmDialog } from "../../core/nativeDialogs";
import type { ToastStore } from "../../services/toast/toastStore";
import {
  NO_SELECTION,
  SUBJECTS_DRAG_TYPE,
  bulkDeleteToast,
  dragIds,
  errorText,
  moveToast,
  plural,
  type MoveAnswer,
  type Selection,
} from "../../people/model";

export function useBulkActions({
  viewedOrgId,
  selection,
  setSelection,
  visibleIds,
  showToast,
  afterChange,
}: {
  viewedOrgId: number | null;
  selection: Selection;
  setSelection: Dispatch<SetStateAction<Selection>>;
  visibleIds: number[];
  showToast: ToastStore["showToast"];
  afterChange: () => void;
}) {
  const [deleteVisible, setDeleteVisible] = useState<{ busy: boolean } | null>(null);
  const dragging = useRef<number[]>([]);

  const deleteSelected = async () => {
    const ids = [...selection.ids];
    const n = ids.length;
    const ok = await confirmDialog(
      `Delete ${n} selected ${plural(n, "person", "people")}? Their reference faces go too. This cannot be undone.`,
    );
    if (!ok) return;
    try {
      const count = await invoke<number>("subjects_delete_bulk", { ids });
      showToast(`Deleted ${count} ${plural(count, "person", "people")}`, "success");
      setSelection(NO_SELECTION);
      afterChange();
    } catch (err) {
      showToast(`Delete failed: ${errorText(err)}`, "error");
    }
  };

  const deleteAllVisible = async () => {
    const ids = visibleIds;
    setDeleteVisible({ busy: true });
    try {
      const count = await invoke<number>("subjects_delete_bulk", { ids });
      setDeleteVisible(null);
      afterChange();
      showToast(bulkDeleteToast(count, ids.length), "success");
    } catch (err) {
      setDeleteVisible(null);
      showToast(`Bulk delete failed: ${errorText(err)}`, "error");
    }
  };

  const dropPeople = async (orgId: number, categoryId: number, subcategoryId: number | null) => {
    const ids = dragging.current;
    if (viewedOrgId === null || ids.length === 0) return;
    try {
      const answer = await invoke<MoveAnswer>("subjects_move_bulk", {
        ids,
        organizationId: orgId,
        categoryId,
        subcategoryId,
      });
      const [message, kind] = moveToast(answer, "there");
      showToast(message, kind);
      setSelection(NO_SELECTION);
      afterChange();
    } catch (err) {
      showToast(`Move failed: ${errorText(err)}`, "error");
    }
  };

  const startDrag = (e: DragEvent, id: number) => {
    const ids = dragIds(selection, id);
    dragging.current = ids;
    e.dataTransfer.setData(SUBJECTS_DRAG_TYPE, String(ids.length));
    e.dataTransfer.effectAllowed = "move";
  };

  return { deleteVisible, setDeleteVisible, deleteSelected, deleteAllVisible, dropPeople, startDrag };
}
