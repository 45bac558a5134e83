// Loading the shown tab's photos: the folder walk, its stars and colour
// labels, and the walks that follow window focus, ingest and new mounts.
import { useCallback, useEffect, useRef, useState, type Dispatch, type MutableRefObject, type SetStateAction } from "react";
import { invoke, listen } from "../../core/bridge";
import { trace } from "../../core/traceLog";
import { onWindowEvent, raise } from "../../core/windowBus";
import type { ScannedFile } from "../../photos/scannedFile";
import type { ToastStore } from "../../services/toast/toastStore";
import { cullHistory, vanishedPaths } from "./cullUndo";
import { browseDelivery } from "./deliveryState";
import type { createFocusStatus } from "./focusStatus";
import { createLandingSets } from "./landing";
import { createListLoader, type WalkSource } from "./listLoader";
import type { Rating } from "./ordering";
import { isAtOrUnder, lastComponent } from "./paths";
import { EMPTY_SELECTION, type SelectionState } from "./selection";
import { tabLists } from "./tabMemory";
import { rebaseTabs, type TabsState, type activeTab } from "./tabs";
import type { Thumbnails } from "./useThumbnails";
import type { Reveal } from "./useFolderOpening";
import { recallFolderView } from "./viewMemory";

type ShowToast = ToastStore["showToast"];

export function useFolderListing({
  tab,
  folder,
  list,
  setList,
  listRef,
  folderRef,
  recursiveRef,
  setLoading,
  setScanId,
  setRatings,
  setSelection,
  reveal,
  focus,
  showToast,
}: {
  tab: ReturnType<typeof activeTab>;
  folder: string | null;
  list: ScannedFile[];
  setList: Dispatch<SetStateAction<ScannedFile[]>>;
  listRef: MutableRefObject<ScannedFile[]>;
  folderRef: MutableRefObject<string | null>;
  recursiveRef: MutableRefObject<boolean>;
  setLoading: Dispatch<SetStateAction<boolean>>;
  setScanId: Dispatch<SetStateAction<string | null>>;
  setRatings: Dispatch<SetStateAction<Map<string, Rating>>>;
  setSelection: Dispatch<SetStateAction<SelectionState>>;
  reveal: MutableRefObject<Reveal>;
  focus: ReturnType<typeof createFocusStatus>;
  showToast: ShowToast;
}) {
  const sideTicket = useRef(0);
  const loadSideData = useCallback(
    async (rows: ScannedFile[]) => {
      const mine = ++sideTicket.current;
      const paths = rows.map((r) => r.file_path);
      void focus.load(paths);
      type Row = {
        file_path: string;
        rating: number | null;
        color_label: string | null;
      };
      const merge = (answer: Row[]) => {
        if (mine !== sideTicket.current || !Array.isArray(answer)) return;
        setRatings((prev) => {
          const next = new Map(prev);
          for (const r of answer)
            next.set(r.file_path, {
              rating: r.rating ?? 0,
              label: r.color_label ?? null,
            });
          return next;
        });
      };
      setRatings(new Map());
      if (paths.length === 0) return;
      const started = performance.now();
      const carrying = new Set<string>();
      const count = (answer: Row[]) => {
        if (Array.isArray(answer))
          for (const r of answer)
            if ((r.rating ?? 0) > 0 || r.color_label) carrying.add(r.file_path);
        return answer;
      };
      await invoke<Row[]>("ratings_get_batch", { paths }).then(
        (a) => merge(count(a)),
        () => {},
      );
      for (let i = 0; i < paths.length; i += 500) {
        if (mine !== sideTicket.current) return;
        const ok = await invoke<Row[]>("ratings_import_from_xmp", {
          paths: paths.slice(i, i + 500),
        }).then(
          (a) => (merge(count(a)), true),
          (err) => {
            trace("ratings", `import failed (${String(err)}) — falling back to DB`);
            return false;
          },
        );
        if (!ok) {
          await invoke<Row[]>("ratings_get_batch", { paths }).then(
            (a) => merge(count(a)),
            (err) => showToast(`Ratings load failed: ${String(err)}`, "error"),
          );
          break;
        }
      }
      if (mine !== sideTicket.current) return;
      const ms = Math.round(performance.now() - started);
      trace(
        "ratings",
        `${carrying.size} of ${paths.length} paths carry a rating or colour (read in ${ms}ms)` +
          (carrying.size === 0 ? " — every star/colour will read as unset" : ""),
      );
    },
    [focus, showToast],
  );

  const [landing] = useState(() =>
    createLandingSets((f) =>
      invoke<ScannedFile[]>("browse_list_photos", {
        folder: f,
        recursive: false,
      }),
    ),
  );

  const [loader] = useState(() =>
    createListLoader({
      landed: (rows, shown) => landing.filter(rows, shown),
      invoke: (n, a) => invoke(n, a),
      currentFolder: () => folderRef.current,
      recursive: () => recursiveRef.current,
      shown: () => listRef.current,
      paint: (rows) => {
        listRef.current = rows;
        setList(rows);
      },
      setLoading,
      setScanId,
      showError: (text) => showToast(text, "error"),
    }),
  );

  const reload = useCallback(
    async (source: WalkSource, quiet: boolean) => {
      const shownFolder = folderRef.current;
      const shownPaths = listRef.current.map((f) => f.file_path);
      const result = await loader.load(source, quiet);
      // Photos a reload of the same folder no longer finds leave the undo history.
      if (result.outcome === "painted" && shownFolder && folderRef.current === shownFolder)
        cullHistory.forget(
          vanishedPaths(shownPaths, listRef.current.map((f) => f.file_path), shownFolder, recursiveRef.current),
        );
      if (
        quiet ||
        (result.outcome !== "painted" && result.outcome !== "no-change")
      )
        return;
      const rows = listRef.current;
      const wanted = reveal.current;
      if (wanted && folderRef.current && wanted.folder === folderRef.current) {
        reveal.current = null;
        const listed = new Set(rows.map((r) => r.file_path));
        const hit = wanted.files.filter((f) => listed.has(f));
        setSelection(
          hit.length > 0
            ? { selected: new Set(hit), anchor: hit[0], base: null }
            : EMPTY_SELECTION,
        );
      } else {
        const kept = folderRef.current
          ? recallFolderView(folderRef.current)
          : null;
        const listed = new Set(rows.map((r) => r.file_path));
        const selected = (kept?.selected ?? []).filter((p) => listed.has(p));
        setSelection(
          selected.length > 0
            ? { selected: new Set(selected), anchor: kept!.anchor, base: null }
            : EMPTY_SELECTION,
        );
      }
      void loadSideData(rows);
    },
    [loader, loadSideData],
  );

  // A full reload whenever the active tab or its folder changes.
  useEffect(() => {
    if (tab?.kind === "search") {
      loader.invalidate();
      setLoading(false);
      setList(tab.results);
      return;
    }
    if (!folder) {
      loader.invalidate();
      setList([]);
      setSelection(EMPTY_SELECTION);
      return;
    }
    const kept = tab ? tabLists.get(tab.id) : undefined;
    if (kept && kept.length > 0 && isAtOrUnder(kept[0].file_path, folder)) {
      listRef.current = kept;
      setList(kept);
    }
    void reload("reload", false);
    // Search results are painted by their own effect below.
  }, [tab?.id, folder, reload, loader]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (tab?.kind === "search") setList(tab.results);
  }, [tab]);

  useEffect(() => {
    if (tab && tab.kind === "folder") tabLists.set(tab.id, list);
  }, [tab, list]);

  useEffect(() => {
    if (tab?.kind !== "search") browseDelivery.listChanged(list);
  }, [list, tab?.kind]);

  return { loadSideData, landing, reload };
}

// The walks that follow the world outside: scan progress, window focus,
// ingest chunks landing in the folder, drives mounted again.
export function useListingEvents({
  scanId,
  loading,
  setProgress,
  setTabs,
  listRef,
  folderRef,
  recursiveRef,
  thumbnails: { thumbs, thumbLoader },
  landing,
  reload,
  loadSideData,
  showToast,
}: {
  scanId: string | null;
  loading: boolean;
  setProgress: Dispatch<SetStateAction<{ done: number; total: number } | null>>;
  setTabs: Dispatch<SetStateAction<TabsState>>;
  listRef: MutableRefObject<ScannedFile[]>;
  folderRef: MutableRefObject<string | null>;
  recursiveRef: MutableRefObject<boolean>;
  thumbnails: Thumbnails;
  landing: ReturnType<typeof createLandingSets>;
  reload: (source: WalkSource, quiet: boolean) => Promise<void>;
  loadSideData: (rows: ScannedFile[]) => Promise<void>;
  showToast: ShowToast;
}) {
  useEffect(
    () =>
      listen("browse-scan-progress", (payload) => {
        const p = payload as {
          scan_id?: unknown;
          done?: number;
          total?: number;
        };
        if (scanId && p?.scan_id === scanId)
          setProgress({ done: p.done ?? 0, total: p.total ?? 0 });
      }),
    [scanId],
  );
  // Files whose names are not valid text are left out of the listing: say so.
  useEffect(
    () =>
      listen("browse-scan-unnamed", (payload) => {
        const p = payload as { scan_id?: unknown; message?: unknown };
        if (scanId && p?.scan_id === scanId && typeof p.message === "string")
          showToast(p.message, "error");
      }),
    [scanId, showToast],
  );
  useEffect(() => {
    if (!loading) setProgress(null);
  }, [loading]);

  // Window focus: follow a folder renamed in the file manager, else a quiet walk.
  useEffect(() => {
    const onFocus = async () => {
      const current = folderRef.current;
      if (!current) return;
      const moved = await invoke<string | null>("folder_follow_rename", {
        path: current,
      }).catch(() => null);
      if (typeof moved === "string" && moved && moved !== current) {
        setTabs((prev) => rebaseTabs(prev, current, moved));
        raise("vyn:folder-followed", { from: current, to: moved });
        showToast(
          "Folder renamed in the file manager: now showing " +
            (lastComponent(moved) || moved),
          "info",
        );
        return;
      }
      void reload("focus", true);
    };
    const handler = () => void onFocus();
    window.addEventListener("focus", handler);
    return () => window.removeEventListener("focus", handler);
  }, [reload, showToast]);

  // Ingest chunks into this folder: one quiet walk at a time, one more after.
  useEffect(() => {
    let running = false;
    let again = false;
    let over = false;
    const run = async (last: boolean) => {
      if (last) over = true;
      if (running) {
        again = true;
        return;
      }
      running = true;
      do {
        again = false;
        await reload("ingest-chunk", true);
      } while (again);
      running = false;
      // Once the run is over, the landed photos' stars and labels come from
      // their files, as on opening the folder (a camera's sidecar rating).
      if (over) {
        over = false;
        void loadSideData(listRef.current);
      }
    };
    return onWindowEvent<{
      folder?: unknown;
      phase?: unknown;
      ready?: unknown;
    }>("vyn:ingest-chunk", (d) => {
      if (typeof d?.folder !== "string") return;
      const target = d.folder;
      if (d.phase === "start") landing.start(target);
      else if (d.phase === "chunk" && Array.isArray(d.ready))
        landing.ready(
          target,
          d.ready.filter((p): p is string => typeof p === "string"),
        );
      else if (d.phase === "done") landing.done(target);
      const current = folderRef.current;
      if (!current || d.phase === "start") return;
      // After the last chunk the files it held back are shown too.
      if (
        target === current ||
        (recursiveRef.current && isAtOrUnder(target, current))
      )
        void run(d.phase === "done");
    });
  }, [reload, landing, loadSideData]);

  useEffect(
    () =>
      onWindowEvent<{ added?: unknown }>("vyn:mounts-changed", (d) => {
        const added = (Array.isArray(d?.added) ? d.added : []).filter(
          (p): p is string => typeof p === "string",
        );
        if (added.length === 0) return;
        // A drive mounted again may hold other files under the same paths.
        const under = (path: string) => added.some((m) => isAtOrUnder(path, m));
        for (const [id, rows] of tabLists)
          if (rows.length > 0 && under(rows[0].file_path)) tabLists.delete(id);
        const dropped = [...thumbs.files().keys()].filter(under);
        if (dropped.length > 0) {
          thumbs.update((prev) => {
            const next = new Map(prev);
            for (const p of dropped) next.delete(p);
            return next;
          });
          thumbLoader.reset(dropped);
        }
        const current = folderRef.current;
        if (current && under(current)) void reload("reload", false);
      }),
    [reload, thumbLoader],
  );
}
