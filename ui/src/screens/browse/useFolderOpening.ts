// How folders and search tabs come to open: the other screens' hand-offs,
// the folder chooser, the window's open and reveal events, and Ctrl+F.
import { useCallback, useEffect, useRef, type Dispatch, type MutableRefObject, type SetStateAction } from "react";
import { invoke } from "../../core/bridge";
import { openFolderDialog } from "../../core/nativeDialogs";
import { storageGet, storageRemove } from "../../core/storage";
import { onWindowEvent } from "../../core/windowBus";
import { OPEN_FOLDER_KEY, REVEAL_FILES_KEY } from "../../app/notices/openWith";
import { takeBackgroundFolders } from "../../app/notices/openFolderRouter";
import type { ScannedFile } from "../../photos/scannedFile";
import type { ToastStore } from "../../services/toast/toastStore";
import { PICK_FOLDER_KEY } from "./browseHooks";
import { keepToolbarHandoffs, revealList, SEARCH_ON_MOUNT } from "./handoffs";
import { inTextField } from "./keys";
import { EMPTY_SELECTION, type SelectionState } from "./selection";
import { openFolderTab, openSearchTab, type TabsState } from "./tabs";

export type Reveal = { folder: string; files: string[] } | null;

export function useFolderOpening({
  setTabs,
  setSelection,
  showToast,
  reveal,
  folderRef,
  listRef,
}: {
  setTabs: Dispatch<SetStateAction<TabsState>>;
  setSelection: Dispatch<SetStateAction<SelectionState>>;
  showToast: ToastStore["showToast"];
  reveal: MutableRefObject<Reveal>;
  folderRef: MutableRefObject<string | null>;
  listRef: MutableRefObject<ScannedFile[]>;
}) {
  const openFolder = useCallback((path: string, background = false) => {
    void invoke("index_promote_root", { rootPath: path }).catch(() => {});
    setTabs((prev) => openFolderTab(prev, path, background));
  }, []);

  const newSearchTab = useCallback(() => {
    storageRemove(SEARCH_ON_MOUNT);
    setSelection(EMPTY_SELECTION);
    setTabs((prev) => openSearchTab(prev));
  }, []);

  // The hand-offs of other screens, in their order.
  useEffect(() => {
    if (storageGet(SEARCH_ON_MOUNT) === "1") newSearchTab();
    storageRemove(SEARCH_ON_MOUNT);
    keepToolbarHandoffs();
    const opened = storageGet(OPEN_FOLDER_KEY);
    if (opened) {
      const files = revealList(storageGet(REVEAL_FILES_KEY));
      storageRemove(REVEAL_FILES_KEY);
      if (files.length > 0) reveal.current = { folder: opened, files };
      storageRemove(OPEN_FOLDER_KEY);
      openFolder(opened);
    }
    for (const f of takeBackgroundFolders()) openFolder(f, true);
  }, [newSearchTab, openFolder]);

  // "Open folder…" without a path: the folder chooser, one at a time.
  const picking = useRef(false);
  const pickFolder = useCallback(() => {
    storageRemove(PICK_FOLDER_KEY);
    if (picking.current) return;
    picking.current = true;
    void openFolderDialog({ title: "Open folder" })
      .then(
        (p) => p && openFolder(p),
        (e) => showToast("Open Folder failed: " + String(e), "error"),
      )
      .finally(() => (picking.current = false));
  }, [openFolder, showToast]);
  useEffect(() => {
    if (storageGet(PICK_FOLDER_KEY) === "1") pickFolder();
  }, [pickFolder]);

  useEffect(
    () =>
      onWindowEvent<unknown>("vyn:open-folder", (d) => {
        if (typeof d === "string") {
          storageRemove(OPEN_FOLDER_KEY);
          openFolder(d);
        } else if (
          d &&
          typeof d === "object" &&
          (d as { background?: unknown }).background
        ) {
          for (const f of takeBackgroundFolders()) openFolder(f, true);
        } else if (d === null || d === undefined) {
          pickFolder();
        }
      }),
    [openFolder, pickFolder],
  );
  useEffect(
    () => onWindowEvent("vyn:new-search-tab", newSearchTab),
    [newSearchTab],
  );
  useEffect(
    () =>
      onWindowEvent<{ folder?: unknown; file?: unknown; files?: unknown }>(
        "vyn:reveal-in-local",
        (d) => {
          if (typeof d?.folder !== "string") return;
          const files = Array.isArray(d.files)
            ? d.files.filter((x): x is string => typeof x === "string")
            : typeof d.file === "string"
              ? [d.file]
              : [];
          storageRemove(OPEN_FOLDER_KEY);
          storageRemove(REVEAL_FILES_KEY);
          if (files.length > 0 && folderRef.current === d.folder) {
            // Already showing: select them in the list as it is.
            const listed = new Set(listRef.current.map((r) => r.file_path));
            const hit = files.filter((f) => listed.has(f));
            if (hit.length > 0)
              setSelection({
                selected: new Set(hit),
                anchor: hit[0],
                base: null,
              });
          } else if (files.length > 0) {
            reveal.current = { folder: d.folder, files };
          }
          openFolder(d.folder);
        },
      ),
    [openFolder],
  );

  // Ctrl+F here opens one search tab; the menu's own accelerator stays quiet.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.key.toLowerCase() !== "f")
        return;
      if (inTextField(e.target)) return;
      e.preventDefault();
      newSearchTab();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [newSearchTab]);

  return { openFolder, newSearchTab };
}
