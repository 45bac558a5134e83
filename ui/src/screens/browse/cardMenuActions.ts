// What each entry of a card's context menu does to the cards it was opened on.
import type { Dispatch, SetStateAction } from "react";
import { invoke } from "../../core/bridge";
import { raise } from "../../core/windowBus";
import { restoreOriginalNames } from "../../rename/inlineRename";
import type { ToastStore } from "../../services/toast/toastStore";
import type { BrowseDialog } from "./BrowseDialogs";
import type { BrowseHooks } from "./browseHooks";
import type { CardMenuAction } from "./CardMenu";
import { filesOf } from "./operations";
import type { Card } from "./pairs";
import type { useSavedEdits } from "./savedEdits";
import type { PhotoActions } from "./usePhotoActions";
import type { useViewerHost } from "./viewerHost";

export interface CardMenuEnv {
  actions: PhotoActions;
  viewers: ReturnType<typeof useViewerHost>;
  saved: ReturnType<typeof useSavedEdits>;
  hooks: BrowseHooks;
  setDialog: Dispatch<SetStateAction<BrowseDialog | null>>;
  setCropsVersion: Dispatch<SetStateAction<number>>;
  replacePaths: (map: Map<string, string>) => void;
  showToast: ToastStore["showToast"];
}

export function runCardMenuAction(a: CardMenuAction, list: Card[], env: CardMenuEnv): void {
  const { actions, viewers, saved, hooks, setDialog, setCropsVersion, replacePaths, showToast } =
    env;
  switch (a.kind) {
    case "preview": {
      const path = list[0]?.file.file_path;
      if (path) viewers.openViewer("preview", "tag", path);
      break;
    }
    case "rate":
      void actions.setRatingOf(list, a.rating);
      break;
    case "color":
      void actions.setColorOf(list, a.label);
      break;
    case "protect":
      void actions.toggleProtect(list);
      break;
    case "rotate":
      actions.rotate(list, a.turn);
      break;
    case "rename":
      setDialog({ kind: "rename", photos: list.flatMap((c) => c.group.files) });
      break;
    case "restore-name":
      void restoreOriginalNames(
        (n, a) => invoke(n, a),
        list.map((c) => c.group),
      ).then((o) => {
        showToast(o.notice.message, o.notice.type);
        replacePaths(o.map);
      });
      break;
    case "move":
      actions.startTransfer(list, "move");
      break;
    case "copy":
      actions.startTransfer(list, "copy");
      break;
    case "save-as":
      actions.openSaveAs(list);
      break;
    case "cloud":
      actions.openSend(list, "cloud");
      break;
    case "reset-crop": {
      const paths = list.map((c) => c.file.file_path);
      const clearAll = async () => {
        for (const filePath of paths) await invoke("crops_clear", { filePath });
      };
      void clearAll()
        .finally(() => {
          setCropsVersion((n) => n + 1);
          void saved.refresh(paths);
        })
        .then(
          () =>
            showToast(
              paths.length === 1 ? "Crop cleared" : `Crop cleared on ${paths.length} photos`,
              "success",
            ),
          (e) => showToast("Clear failed: " + String(e), "error"),
        );
      break;
    }
    case "reset-edits": {
      const filePaths = list.map((c) => c.file.file_path);
      void invoke("adjust_clear_batch", { filePaths })
        .finally(() => void saved.refresh(filePaths))
        .then(
          () =>
            showToast(
              filePaths.length === 1 ? "Edits cleared" : `Edits cleared on ${filePaths.length} photos`,
              "success",
            ),
          (e) => showToast("Clear failed: " + String(e), "error"),
        );
      break;
    }
    case "paste-edits": {
      const paths = list.map((c) => c.file.file_path);
      if (hooks.pasteEdits)
        void hooks
          .pasteEdits(paths)
          .finally(() => void saved.refresh(paths))
          .then(
            (t) => t && showToast(t, "success"),
            (e) => showToast("Paste failed: " + String(e), "error"),
          );
      break;
    }
    case "tag-people":
      setDialog({ kind: "tag-people", cards: list });
      break;
    case "edit-metadata":
      actions.editMetadata(list);
      break;
    case "capture-time": {
      const photos = list
        .flatMap((c) => c.group.files)
        .map((f) => ({
          path: f.file_path,
          captureMs: f.capture_at === null ? null : f.capture_at * 1000,
          modifiedMs: f.modified_at * 1000,
        }));
      raise("vyn:adjust-capture-time", { photos });
      break;
    }
    case "find-replace":
      setDialog({ kind: "find-replace", selection: list.map((c) => c.file) });
      break;
    case "csv-import":
      setDialog({ kind: "csv-import", paths: filesOf(list, false) });
      break;
    case "reveal":
      if (list.length === 1)
        void invoke("shell_reveal_in_finder", { path: list[0].file.file_path }).catch((e) =>
          showToast("Reveal failed: " + String(e), "error"),
        );
      break;
    case "trash":
      actions.openTrash(list, false);
      break;
  }
}
