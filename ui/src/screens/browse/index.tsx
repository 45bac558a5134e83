// The Browse screen: tabs of folders and searches over a virtual grid of the
// current folder's photos, the folder navigator or search panel beside it.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useNavigate } from "react-router";
import { invoke, listen, setFileDragData } from "../../core/bridge";
import { modalOpen, surfaceOpen } from "../../core/surfaces";
import { setColorLabel, setRating } from "../../photos/actions";
import { RAW_EXTENSIONS } from "../../photos/scannedFile";
import { BrowseDialogs, type BrowseDialog } from "./BrowseDialogs";
import { BrowseToolbar } from "./BrowseToolbar";
import {
  browseHooks,
  LATER,
  OPEN_TAGWISE_KEY,
  PICK_FOLDER_KEY,
  setBrowseHooks,
  useLiveSends,
  useZipBusy,
  type DeliverySet,
} from "./browseHooks";
import { createNamingExpander } from "./namingExpander";
import { runDrop } from "./dropFlow";
import { CardMenu, type CardMenuAction } from "./CardMenu";
import { openInExternalEditor } from "./externalEditor";
import { openFolderDialog } from "../../core/nativeDialogs";
import { FindBar } from "./FindBar";
import { browseKeyAction } from "./keys";
import { cullHistory, noteRatings, protectStep, useCullUndo, vanishedPaths, type CullStep } from "./cullUndo";
import {
  altSelect,
  applyFailures,
  applyFilterId,
  applyWritten,
  bytesOfCards,
  cardSize,
  COLOR_LABELS,
  contextTargets,
  EXTERNAL_EDITOR_LIMIT,
  failureNotice,
  filesOf,
  filesOfChoice,
  footerSize,
  groupCounts,
  pairsControl,
  protectValue,
  protectVerb,
  shortFolder,
  targetCards,
  xmpMirrorNotice,
  type FilterButton,
  type PairsChoice,
} from "./operations";
import { watchImageVersions } from "../../core/imageVersion";
import { listenWhileMounted } from "../../core/events";
import { onPhotosRotated, rotatePhotos } from "../../photos/rotate";
import { trace } from "../../core/traceLog";
import { storageGet, storageRemove, storageSet } from "../../core/storage";
import { onWindowEvent, raise } from "../../core/windowBus";
import { OPEN_FOLDER_KEY, REVEAL_FILES_KEY } from "../../app/notices/openWith";
import { takeBackgroundFolders } from "../../app/notices/openFolderRouter";
import { useToast } from "../../services/toast/ToastProvider";
import { fileNameOf, type ScannedFile } from "../../photos/scannedFile";
import { InlineRenameEditor } from "../../rename/InlineRenameEditor";
import { restoreOriginalNames } from "../../rename/inlineRename";
import { browseDelivery } from "./deliveryState";
import {
  badgeLabel,
  badgeTooltip,
  isSentView,
  photoMarks,
  viewKeeps,
  type PhotoMarks,
} from "../../delivery/sent/sentMarks";
import { tileBadge } from "./focusCheck";
import { createFocusStatus } from "./focusStatus";
import { createLandingSets } from "./landing";
import { createListLoader, type WalkSource } from "./listLoader";
import { Navigator } from "./Navigator";
import {
  filterCards,
  gridState,
  NO_FILTERS,
  sortCards,
  type Filters,
  type Rating,
  type SortDir,
  type SortKey,
} from "./ordering";
import { buildPairGroups, cardsOf, type Card } from "./pairs";
import { isAtOrUnder, lastComponent } from "./paths";
import {
  PhotoGrid,
  type CardExtras,
  type ScrollSpot,
  type VisibleRange,
} from "./PhotoGrid";
import { SearchPanel } from "./SearchPanel";
import {
  clickCard,
  EMPTY_SELECTION,
  keepShown,
  stepSelection,
  type SelectionState,
} from "./selection";
import { SetupBanner } from "./SetupBanner";
import { TabBar } from "./TabBar";
import { useViewerHost, type ViewerActions } from "./viewerHost";
import { readCrops, type CropBox } from "./cropView";
import { useSavedEdits } from "./savedEdits";
import { useSetupBanner } from "./setupPhase";
import {
  activeTab,
  closeOtherTabs,
  closeTab,
  closeTabsUnder,
  FOLDER_KEY,
  moveTab,
  openFolderTab,
  openSearchTab,
  persistTabs,
  rebaseTabs,
  restoreTabs,
  updateTab,
  type TabsState,
} from "./tabs";
import {
  createThumbLoader,
  createThumbStore,
  MAX_THUMB_URLS,
  thumbOrder,
  thumbUrl,
  trimUrlMap,
} from "./thumbs";
import {
  forgetFolderViews,
  recallFolderView,
  rememberFolderView,
} from "./viewMemory";
import "./browse.css";

const KEY = "vyn-local.browse.";
const SEARCH_ON_MOUNT = KEY + "createSearchTabOnMount";
const TOOLBAR_HANDOFF_KEYS = {
  filter: KEY + "applyFilterOnMount",
  findBar: KEY + "openFindBarOnMount",
  findReplace: KEY + "openFindReplaceOnMount",
} as const;

export type ToolbarHandoff = keyof typeof TOOLBAR_HANDOFF_KEYS;
const toolbarHandoffs = new Map<ToolbarHandoff, string>();

// The hand-offs Browse took on mount for its toolbar and the rename dialogs.
export function takeToolbarHandoff(kind: ToolbarHandoff): string | null {
  const value = toolbarHandoffs.get(kind) ?? null;
  toolbarHandoffs.delete(kind);
  return value;
}

// Kept while the application runs, so leaving and re-entering restores them.
let memoryTabs: TabsState | null = null;
const tabLists = new Map<string, ScannedFile[]>();

// Forgets the tabs kept in memory, as a new start of the application would.
export function forgetBrowseTabs(): void {
  memoryTabs = null;
  tabLists.clear();
  forgetFolderViews();
}

function readBool(key: string, fallback: boolean): boolean {
  const v = storageGet(KEY + key);
  return v === null ? fallback : v === "1" || v === "true";
}

function readChoice<T extends string>(
  key: string,
  allowed: readonly T[],
  fallback: T,
): T {
  const v = storageGet(KEY + key) as T | null;
  return v !== null && allowed.includes(v) ? v : fallback;
}

function readColumns(): number {
  const n = Number.parseInt(storageGet(KEY + "gridColumns") ?? "", 10);
  return n >= 2 && n <= 6 ? n : 4;
}

// No filters but the two kept in browser storage.
function startFilters(): Filters {
  return {
    ...NO_FILTERS,
    kindFilter: readChoice(
      "kindFilter",
      ["all", "direct", "raw"] as const,
      "all",
    ),
    protectedFilter: readChoice(
      "protectedFilter",
      ["all", "protected", "unprotected"] as const,
      "all",
    ),
  };
}

function revealList(value: string | null): string[] {
  if (!value) return [];
  try {
    const v: unknown = JSON.parse(value);
    if (Array.isArray(v))
      return v.filter((x): x is string => typeof x === "string");
    if (typeof v === "string") return [v];
  } catch {
    return [value];
  }
  return [];
}

function inTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el) return false;
  const tag = el.tagName;
  return (
    tag === "INPUT" ||
    tag === "TEXTAREA" ||
    tag === "SELECT" ||
    el.isContentEditable
  );
}

// One formatter for every card: building one per date is what costs.
let cardDateFormat: Intl.DateTimeFormat | null = null;
const cardDate = (d: Date) =>
  (cardDateFormat ??= new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" })).format(d);

const extOf = (p: string) => p.slice(p.lastIndexOf(".") + 1).toLowerCase();

function cycleTab(state: TabsState, by: number): TabsState {
  if (state.tabs.length < 2) return state;
  const at = state.tabs.findIndex((t) => t.id === state.active);
  const next = (at + by + state.tabs.length) % state.tabs.length;
  return { ...state, active: state.tabs[next].id };
}

export function BrowseScreen() {
  const { showToast } = useToast();
  const navigate = useNavigate();
  const [labelStyle] = useState(() => storageGet(KEY + "colorLabelStyle"));
  const [tabs, setTabs] = useState<TabsState>(
    () => memoryTabs ?? restoreTabs(),
  );
  const [list, setList] = useState<ScannedFile[]>([]);
  const [loading, setLoading] = useState(false);
  const [scanId, setScanId] = useState<string | null>(null);
  const [progress, setProgress] = useState<{
    done: number;
    total: number;
  } | null>(null);
  const [ratings, setRatings] = useState<Map<string, Rating>>(new Map());
  const [selection, setSelection] = useState<SelectionState>(EMPTY_SELECTION);
  const [renamingPath, setRenamingPath] = useState<string | null>(null);
  // After a rename the renamed files keep their places under their new paths.
  const replacePaths = useCallback((map: Map<string, string>) => {
    if (map.size === 0) return;
    cullHistory.rekey(map);
    const to = (p: string) => map.get(p) ?? p;
    setList((rows) =>
      rows.map((r) =>
        map.has(r.file_path)
          ? { ...r, file_path: to(r.file_path), file_name: fileNameOf(to(r.file_path)) }
          : r,
      ),
    );
    setSelection((s) => ({
      selected: new Set([...s.selected].map(to)),
      anchor: s.anchor && to(s.anchor),
      base: s.base && new Set([...s.base].map(to)),
    }));
  }, []);
  const [filters, setFilters] = useState<Filters>(startFilters);
  const [findMatches, setFindMatches] = useState<ReadonlySet<string> | null>(
    null,
  );
  const [sortKey, setSortKey] = useState<SortKey>(() =>
    readChoice(
      "sortKey",
      ["date", "mtime", "name", "size", "type", "rating", "color"],
      "date",
    ),
  );
  const [sortDir, setSortDir] = useState<SortDir>(() =>
    readChoice("sortDir", ["asc", "desc"], "asc"),
  );
  const [splitPairs, setSplitPairs] = useState(() =>
    readBool("separatePairs", false),
  );
  const [columns, setColumns] = useState(readColumns);
  const [recursive, setRecursive] = useState(
    () => storageGet(KEY + "recursive") === "true",
  );
  const [sideShown, setSideShown] = useState(true);
  const [, setVersionTick] = useState(0);
  const [focus] = useState(() =>
    createFocusStatus({ invoke: (n, a) => invoke(n, a), toast: showToast }),
  );
  const [focusRows, setFocusRows] = useState(focus.rows());
  const setup = useSetupBanner((n, a) => invoke(n, a));

  const tab = activeTab(tabs);
  const folder = tab?.kind === "folder" ? tab.folder : null;
  const listRef = useRef(list);
  listRef.current = list;
  const folderRef = useRef(folder);
  folderRef.current = folder;
  const recursiveRef = useRef(recursive);
  recursiveRef.current = recursive;
  const reveal = useRef<{ folder: string; files: string[] } | null>(null);
  const sideTicket = useRef(0);

  useEffect(() => focus.subscribe(() => setFocusRows(focus.rows())), [focus]);

  useEffect(() => {
    memoryTabs = tabs;
    persistTabs(tabs);
  }, [tabs]);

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
    for (const [kind, key] of Object.entries(TOOLBAR_HANDOFF_KEYS) as [
      ToolbarHandoff,
      string,
    ][]) {
      const value = storageGet(key);
      if (value !== null) {
        toolbarHandoffs.set(kind, value);
        storageRemove(key);
      }
    }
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

  useEffect(() => {
    if (folder) storageSet(FOLDER_KEY, folder);
  }, [folder]);

  // Thumbnails.
  const [thumbs] = useState(() =>
    createThumbStore((t, p) => thumbUrl(t, p, thumbLoader.failures(p))),
  );
  const [thumbLoader] = useState(() =>
    createThumbLoader({
      invoke: (n, a) => invoke(n, a),
      onBatch: (batch) =>
        thumbs.update((prev) => {
          const next = new Map(prev);
          for (const [p, t] of batch) next.set(p, t);
          if (next.size <= MAX_THUMB_URLS) return next;
          return trimUrlMap(
            next,
            new Set(listRef.current.map((f) => f.file_path)),
          );
        }),
    }),
  );
  useEffect(() => () => thumbLoader.stop(), [thumbLoader]);
  useEffect(() => watchImageVersions(() => setVersionTick((n) => n + 1)), []);
  useEffect(() => {
    const offs = ["browse-thumbs-invalidated", "ratings-xmp-written"].map(
      (name) =>
        listen(name, (payload) => {
          const paths = (payload as { paths?: unknown } | null)?.paths;
          if (Array.isArray(paths))
            thumbLoader.reset(paths.filter((p) => typeof p === "string"));
        }),
    );
    return () => offs.forEach((off) => off());
  }, [thumbLoader]);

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

  // Leaving a folder keeps its view; entering one restores it, or starts clean.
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
    [reload, thumbLoader, thumbs],
  );

  // Cards.
  const groups = useMemo(() => buildPairGroups(list), [list]);
  const allCards = useMemo(
    () => sortCards(cardsOf(groups, splitPairs), sortKey, sortDir, ratings),
    [groups, splitPairs, sortKey, sortDir, ratings],
  );
  // Delivery marks: the send log's, overridden by this window's running sends.
  const storedMarks = useSyncExternalStore(browseDelivery.subscribe, browseDelivery.marks);
  const sentView = useSyncExternalStore(browseDelivery.subscribeSentView, browseDelivery.sentView);
  const liveSends = useLiveSends();
  const marksOf = useMemo(() => {
    const m = new Map<string, PhotoMarks>();
    for (const c of allCards)
      m.set(
        c.file.file_path,
        photoMarks(
          splitPairs ? [c.file.file_path] : c.group.files.map((f) => f.file_path),
          storedMarks,
          liveSends,
        ),
      );
    return m;
  }, [allCards, splitPairs, storedMarks, liveSends]);
  const cards = useMemo(
    () =>
      filterCards(allCards, filters, {
        selected: selection.selected,
        ratings,
        blurOf: (p) => focusRows.get(p)?.blur_status ?? null,
        findMatches,
        keepsCard: (c) => viewKeeps(sentView, marksOf.get(c.file.file_path)?.status ?? "unmarked"),
      }),
    [allCards, filters, selection.selected, ratings, focusRows, findMatches, sentView, marksOf],
  );
  const shownPaths = useMemo(() => cards.map((c) => c.file.file_path), [cards]);
  const orderPaths = useMemo(
    () => allCards.map((c) => c.file.file_path),
    [allCards],
  );

  useEffect(() => {
    if (filters.viewMode === "selected") return;
    setSelection((prev) => keepShown(prev, new Set(shownPaths)));
  }, [shownPaths, filters.viewMode]);

  useEffect(() => {
    storageSet(
      KEY + "currentSelection",
      JSON.stringify([...selection.selected]),
    );
  }, [selection.selected]);

  // The viewers' flows are the screen's own, filled in below once defined.
  const viewerActions = useRef<ViewerActions | null>(null);
  const [arrows, setArrows] = useState<"selection" | "all">(() =>
    readBool("arrowsFollowSelection.v2", true) ? "selection" : "all",
  );
  const viewers = useViewerHost({
    arrows,
    actions: {
      trash: (p, confirm) => viewerActions.current?.trash(p, confirm),
      copy: (p) => viewerActions.current?.copy(p),
      saveAs: (p) => viewerActions.current?.saveAs(p),
      openExternal: (p) => viewerActions.current?.openExternal(p),
      closed: () => viewerActions.current?.closed(),
    },
    cards,
    selection,
    setSelection,
    ratings,
    setRatings,
    setList,
    focus,
    focusRows,
    showToast,
    reveal: (path) => setRestoreSpot({ scrollTop: 0, topPath: path, topOffset: 0 }),
  });
  const listedPaths = useMemo(() => list.map((f) => f.file_path), [list]);
  const saved = useSavedEdits(listedPaths);
  // A closed viewer may have saved edits on any photo it showed.
  useEffect(() => {
    if (!viewers.open) void saved.refresh(listedPaths);
  }, [viewers.open]); // eslint-disable-line react-hooks/exhaustive-deps

  // The photo a viewer shows counts as selected, so the menu's ratings stay on.
  const reportedSelection =
    viewers.open && viewers.viewed ? Math.max(1, selection.selected.size) : selection.selected.size;
  useEffect(() => {
    raise("vyn:menu-context", {
      folderOpen: folder !== null,
      selection: reportedSelection,
      tabs: tabs.tabs.length,
    });
  }, [folder, reportedSelection, tabs.tabs.length]);

  const onVisible = useCallback(
    (range: VisibleRange) => {
      const order = thumbOrder(
        cards.length,
        range.first,
        range.last,
        range.direction,
        columns,
        landing.landing(folderRef.current),
      );
      thumbLoader.want(
        order.map((i) => {
          const f = cards[i].file;
          return {
            path: f.file_path,
            kind: f.kind,
            version: `${f.modified_at}:${f.file_size}`,
          };
        }),
      );
    },
    [cards, columns, thumbLoader, landing],
  );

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

  // ---- Toolbar, keys and operations ----
  const hooks = browseHooks();
  const zipBusy = useZipBusy();
  const [pairs, setPairs] = useState<PairsChoice>(() =>
    readChoice("pairsChoice", ["both", "jpeg", "raw"] as const, "both"),
  );
  const [showCropped, setShowCropped] = useState(() => readBool("showCropped", true));
  const [crops, setCrops] = useState<ReadonlyMap<string, CropBox>>(new Map());
  // The saved crops of the listed photos, read again after the viewers close
  // and after a crop is cleared.
  const [cropsVersion, setCropsVersion] = useState(0);
  useEffect(() => {
    const filePaths = list.map((f) => f.file_path);
    if (filePaths.length === 0) return setCrops(new Map());
    let live = true;
    void readCrops(filePaths).then((m) => live && setCrops(m));
    return () => {
      live = false;
    };
  }, [list, cropsVersion]);
  const [detail, setDetail] = useState(true);
  const [tagwiseOpen, setTagwiseOpen] = useState(false);
  useEffect(() => {
    if (storageGet(OPEN_TAGWISE_KEY) === "1") setTagwiseOpen(true);
    storageRemove(OPEN_TAGWISE_KEY);
  }, []);
  const [homeDir, setHomeDir] = useState<string | null>(null);
  const [dialog, setDialog] = useState<BrowseDialog | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; targets: Card[] } | null>(null);
  const [findOpen, setFindOpen] = useState(false);
  const effectivePairs: PairsChoice = splitPairs ? "both" : pairs;
  const ratingsRef = useRef(ratings);
  ratingsRef.current = ratings;
  useEffect(() => {
    if (browseHooks().expandPattern) return;
    setBrowseHooks({
      expandPattern: createNamingExpander({
        invoke: (n, a) => invoke(n, a),
        photo: (p) => listRef.current.find((f) => f.file_path === p),
        rating: (p) => ratingsRef.current.get(p),
      }),
    });
  }, []);

  useEffect(() => {
    void invoke<string>("browse_home_dir").then(
      (h) => setHomeDir(typeof h === "string" ? h : null),
      () => {},
    );
  }, []);

  const targets = useMemo(
    () => targetCards(cards, selection.selected, selection.anchor),
    [cards, selection],
  );
  const targetsRef = useRef(targets);
  targetsRef.current = targets;
  const live = useRef({ cards, splitPairs, effectivePairs, filters });
  live.current = { cards, splitPairs, effectivePairs, filters };

  const refreshRatings = useCallback(async (paths: string[]) => {
    type Row = { file_path: string; rating: number | null; color_label: string | null };
    const rows = await invoke<Row[]>("ratings_get_batch", { paths }).catch(() => null);
    if (!Array.isArray(rows)) return;
    setRatings((prev) => {
      const next = new Map(prev);
      for (const p of paths) next.delete(p);
      for (const r of rows)
        next.set(r.file_path, { rating: r.rating ?? 0, label: r.color_label ?? null });
      return next;
    });
  }, []);

  const paint = useCallback((paths: string[], change: (r: Rating) => Rating) => {
    setRatings((prev) => {
      const next = new Map(prev);
      for (const p of paths) next.set(p, change(prev.get(p) ?? { rating: 0, label: null }));
      return next;
    });
  }, []);

  const setRatingOf = useCallback(
    async (list: Card[], rating: number) => {
      const paths = list.map((c) => c.file.file_path);
      if (paths.length === 0) return;
      // Painted at once; the re-read afterwards has the last word.
      paint(paths, (r) => ({ ...r, rating }));
      try {
        await cullHistory.record(
          () => noteRatings(invoke, "rating", paths, rating),
          () => setRating(paths, rating),
        );
      } catch (e) {
        showToast((e as Error).message, "error");
      }
      await refreshRatings(paths);
    },
    [refreshRatings, showToast, paint],
  );

  const setColorOf = useCallback(
    async (list: Card[], colorLabel: string | null) => {
      const paths = list.map((c) => c.file.file_path);
      if (paths.length === 0) return;
      paint(paths, (r) => ({ ...r, label: colorLabel }));
      try {
        await cullHistory.record(
          () => noteRatings(invoke, "label", paths, colorLabel),
          () => setColorLabel(paths, colorLabel),
        );
      } catch (e) {
        showToast((e as Error).message, "error");
      }
      await refreshRatings(paths);
    },
    [refreshRatings, showToast, paint],
  );

  const toggleProtect = useCallback(
    async (list: Card[]) => {
      if (list.length === 0) return;
      const value = protectValue(list);
      const verb = protectVerb(value);
      const reps = list.map((c) => c.group.representative.file_path);
      let answer: unknown;
      try {
        answer = await invoke("metadata_apply", {
          filePaths: reps,
          fields: [{ tag: "XMP-photomech:Tagged", value, list: false }],
        });
      } catch (e) {
        showToast(`Couldn't ${verb}: ${String(e)}`, "error");
        return;
      }
      const failures = applyFailures(answer);
      const failed = new Set(failures.map((f) => f.path));
      const written = applyWritten(answer);
      const changed = new Set<string>();
      for (const c of list)
        if (written.has(c.group.representative.file_path))
          for (const f of c.group.files) if (!failed.has(f.file_path)) changed.add(f.file_path);
      if (changed.size > 0) {
        const next = listRef.current.map((f) =>
          changed.has(f.file_path) ? { ...f, protected: value === "Yes" } : f,
        );
        listRef.current = next;
        setList(next);
      }
      cullHistory.push(
        protectStep(
          list
            .filter((c) => written.has(c.group.representative.file_path))
            .map((c) => ({
              path: c.group.representative.file_path,
              members: c.group.files.map((f) => f.file_path).filter((p) => !failed.has(p)),
              wasProtected: c.group.hasProtected,
            })),
          value === "Yes",
        ),
      );
      const notice = failureNotice(`Couldn't ${verb}`, failures);
      if (notice) showToast(notice, "error");
    },
    [showToast],
  );

  // Undo and redo put each photo's value back on screen as they wrote it.
  const cullApplied = useCallback(
    (step: CullStep, side: "before" | "after") => {
      if (step.kind !== "protect") {
        void refreshRatings(step.entries.map((e) => e.path));
        return;
      }
      const flag = new Map<string, boolean>();
      for (const e of step.entries)
        for (const p of e.members ?? [e.path]) flag.set(p, e[side] === true);
      const next = listRef.current.map((f) =>
        flag.has(f.file_path) ? { ...f, protected: flag.get(f.file_path)! } : f,
      );
      listRef.current = next;
      setList(next);
    },
    [refreshRatings],
  );
  useCullUndo({
    invoke: (n, a) => invoke(n, a),
    toast: showToast,
    blocked: () => dialog !== null,
    applied: cullApplied,
  });

  useEffect(() => {
    const deps = { invoke: <T,>(n: string, a: Record<string, unknown>) => invoke<T>(n, a), showToast };
    setBrowseHooks({ rotate: (paths, turn) => rotatePhotos(paths, turn, deps) });
    return listenWhileMounted("photos-rotated", ({ payload }) => void onPhotosRotated(payload, deps));
  }, [showToast]);

  const rotate = useCallback(
    (list: Card[], turn: "left" | "right" | "half") => {
      const run = browseHooks().rotate;
      if (!run) showToast("Rotate: " + LATER, "info");
      else void run(filesOf(list, live.current.splitPairs), turn);
    },
    [showToast],
  );

  const revealAnchor = useCallback(() => {
    const path = selection.anchor ?? live.current.cards[0]?.file.file_path;
    if (!path) return;
    void invoke("shell_reveal_in_finder", { path }).catch((e) =>
      showToast("Reveal failed: " + String(e), "error"),
    );
  }, [selection.anchor, showToast]);

  const openExternal = useCallback(
    async (list: Card[]) => {
      if (list.length === 0) return;
      if (list.length > EXTERNAL_EDITOR_LIMIT) {
        showToast(
          `That's ${list.length} photos — narrow the selection to 100 or fewer to open them in another app`,
          "info",
        );
        return;
      }
      const answer = await openInExternalEditor(filesOf(list, live.current.splitPairs));
      if (!answer.ok) showToast(answer.reason, "info");
    },
    [showToast],
  );

  const openTrash = useCallback((list: Card[], skip: boolean) => {
    if (list.length === 0) return;
    const paths = filesOf(list, live.current.splitPairs);
    const locked = new Set(
      listRef.current.filter((f) => f.protected).map((f) => f.file_path),
    );
    setDialog({
      kind: "trash",
      photoCount: list.length,
      paths,
      protectedPaths: paths.filter((p) => locked.has(p)),
      skip,
    });
  }, []);

  const dropLeaving = useCallback((paths: string[]) => {
    cullHistory.forget(paths);
    const gone = new Set(paths);
    const shown = live.current.cards;
    const firstGone = shown.findIndex((c) => gone.has(c.file.file_path));
    const nextCard =
      shown.slice(firstGone + 1).find((c) => !gone.has(c.file.file_path)) ??
      [...shown.slice(0, Math.max(0, firstGone))].reverse().find((c) => !gone.has(c.file.file_path));
    const next = listRef.current.filter((f) => !gone.has(f.file_path));
    listRef.current = next;
    setList(next);
    const keep = nextCard?.file.file_path ?? null;
    setSelection(keep ? { selected: new Set([keep]), anchor: keep, base: null } : EMPTY_SELECTION);
  }, []);

  const deliverySet = useCallback((list: Card[]): DeliverySet => {
    const { splitPairs: split, effectivePairs: choice } = live.current;
    return {
      files: filesOfChoice(list, split, choice),
      jpeg: filesOfChoice(list, split, "jpeg").filter((p) => !RAW_EXTENSIONS.has(extOf(p))),
      raw: filesOfChoice(list, split, "raw").filter((p) => RAW_EXTENSIONS.has(extOf(p))),
      pairs: choice,
      byChoice: {
        both: filesOfChoice(list, split, "both"),
        jpeg: filesOfChoice(list, split, "jpeg"),
        raw: filesOfChoice(list, split, "raw"),
      },
      pairCount: split ? 0 : list.filter((c) => c.group.hasRaw && c.group.hasDirect).length,
    };
  }, []);

  const startTransfer = useCallback((list: Card[], mode: "copy" | "move") => {
    if (list.length === 0) return;
    setDialog({ kind: "transfer", mode, cards: list });
  }, []);

  const openSaveAs = useCallback((list: Card[]) => {
    if (list.length === 0) return;
    setDialog({ kind: "save-as", files: filesOfChoice(list, live.current.splitPairs, live.current.effectivePairs) });
  }, []);

  const cardsOfPath = (path: string) => live.current.cards.filter((c) => c.file.file_path === path);
  viewerActions.current = {
    trash: (path, confirm) => openTrash(cardsOfPath(path), !confirm),
    copy: (path) => startTransfer(cardsOfPath(path), "copy"),
    saveAs: (path) => openSaveAs(cardsOfPath(path)),
    openExternal: (path) => void openExternal(cardsOfPath(path)),
    closed: () => setCropsVersion((n) => n + 1),
  };

  const openSend = useCallback(
    (list: Card[], kind: "ftp" | "zip" | "cloud") => {
      if (list.length === 0) return;
      setDialog({ kind, set: deliverySet(list) });
    },
    [deliverySet],
  );

  const editMetadata = useCallback(
    (list: Card[]) => {
      storageSet(
        KEY + "currentSelection",
        JSON.stringify(list.map((c) => c.group.representative.file_path)),
      );
      navigate("/metadata");
    },
    [navigate],
  );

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

  const moveSelection = useCallback(
    (dx: number, dy: number, extend: boolean) => {
      const shown = live.current.cards.map((c) => c.file.file_path);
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

  // C opens the preview with the crop tool, E with the edit tool; on a RAW,
  // view, video or audio file C opens it plainly and E the external editor.
  const viewerWithTool = useCallback(
    (tool: "crop" | "edit") => {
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
    },
    [selection.anchor, openExternal, viewers],
  );

  const blocked = () => viewers.open || surfaceOpen() || modalOpen() || dialog !== null;

  // Keys: only what the menu does not carry as an accelerator, taken with
  // preventDefault; Backspace and Delete arrive already default-prevented.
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

  // The native menu's window events.
  useEffect(() => {
    const when =
      <T,>(fn: (d: T) => void) =>
      (d: T) => {
        if (!blocked()) fn(d);
      };
    const t = () => targetsRef.current;
    const offs = [
      onWindowEvent("vyn:toggle-navigator", when(() => setSideShown((v) => !v))),
      onWindowEvent("vyn:toggle-tagwise", when(() => setTagwiseOpen((v) => !v))),
      onWindowEvent("vyn:toggle-separate-pairs", when(() => setSplitPairs((v) => !v))),
      onWindowEvent<unknown>(
        "vyn:set-rating",
        when((d) => {
          const n = Number(d);
          if (Number.isInteger(n) && n >= 0 && n <= 5) void setRatingOf(t(), n);
        }),
      ),
      onWindowEvent<unknown>(
        "vyn:set-color",
        when((d) => {
          if (d === null || COLOR_LABELS.some((l) => l.name === d))
            void setColorOf(t(), d as string | null);
        }),
      ),
      onWindowEvent<unknown>(
        "vyn:rotate",
        when((d) => {
          if (d === "left" || d === "right" || d === "half") rotate(t(), d);
        }),
      ),
      onWindowEvent("vyn:toggle-protect", when(() => void toggleProtect(t()))),
      onWindowEvent("vyn:reveal-in-finder", when(revealAnchor)),
      onWindowEvent(
        "vyn:send-to-subjects",
        when(() =>
          navigate("/subjects", {
            state: { sendHeadshots: t().map((c) => c.group.representative.file_path) },
          }),
        ),
      ),
      onWindowEvent("vyn:close-tab", when(() => setTabs((prev) => (prev.active ? closeTab(prev, prev.active) : prev)))),
      onWindowEvent("vyn:next-tab", when(() => setTabs((prev) => cycleTab(prev, 1)))),
      onWindowEvent("vyn:prev-tab", when(() => setTabs((prev) => cycleTab(prev, -1)))),
      onWindowEvent(
        "vyn:rename",
        when(() => {
          if (t().length > 0)
            setDialog({ kind: "rename", photos: t().flatMap((c) => c.group.files) });
        }),
      ),
      onWindowEvent("vyn:send-to-ftp", when(() => openSend(t(), "ftp"))),
      onWindowEvent("vyn:send-to-cloud", when(() => openSend(t(), "cloud"))),
      onWindowEvent("vyn:export-zip", when(() => openSend(t(), "zip"))),
      onWindowEvent("vyn:copy-to-folder", when(() => startTransfer(t(), "copy"))),
      onWindowEvent("vyn:move-to-folder", when(() => startTransfer(t(), "move"))),
      onWindowEvent("vyn:save-as", when(() => openSaveAs(t()))),
      onWindowEvent<{ photos?: unknown } | null>(
        "vyn:adjust-capture-time",
        when((d) => {
          // The frame's dialog takes the event once it carries the photos.
          if (d && Array.isArray(d.photos)) return;
          const photos = t()
            .flatMap((c) => c.group.files)
            .map((f) => ({
              path: f.file_path,
              captureMs: f.capture_at === null ? null : f.capture_at * 1000,
              modifiedMs: f.modified_at * 1000,
            }));
          if (photos.length > 0) raise("vyn:adjust-capture-time", { photos });
        }),
      ),
      onWindowEvent("vyn:capture-times-changed", () => void reload("reload", false)),
      onWindowEvent<unknown>(
        "vyn:apply-filter",
        when((d) => {
          const stored = storageGet(TOOLBAR_HANDOFF_KEYS.filter);
          storageRemove(TOOLBAR_HANDOFF_KEYS.filter);
          const id = typeof d === "string" ? d : stored;
          if (id) applyFilter(id);
        }),
      ),
      onWindowEvent("vyn:find-open", when(() => setFindOpen(true))),
      onWindowEvent(
        "vyn:find-replace-open",
        when(() =>
          setDialog({
            kind: "find-replace",
            selection: t().map((c) => c.file),
          }),
        ),
      ),
    ];
    return () => offs.forEach((off) => off());
  });

  // Files dragged in from the file manager: the shell gives their paths and
  // the point, the navigator row under it is the target.
  const [dropRow, setDropRow] = useState<string | null>(null);
  useEffect(() => {
    let over: string | null = null;
    const rowAt = (point: unknown) => {
      const p = point as { x?: unknown; y?: unknown } | undefined;
      if (typeof p?.x !== "number" || typeof p?.y !== "number") return null;
      const el = document
        .elementFromPoint(p.x, p.y)
        ?.closest<HTMLElement>(".browse-side [data-vyn-drop-path]");
      return el?.dataset.vynDropPath ?? null;
    };
    return listen("window-drag-drop", (payload) => {
      const d = payload as { type?: unknown; point?: unknown; paths?: unknown } | null;
      if (d?.type === "over" || d?.type === "enter") {
        over = rowAt(d.point);
        setDropRow(over);
      } else if (d?.type === "leave") {
        over = null;
        setDropRow(null);
      } else if (d?.type === "drop") {
        const target = rowAt(d.point) ?? over;
        over = null;
        setDropRow(null);
        if (!target || modalOpen()) return;
        const paths = Array.isArray(d.paths)
          ? d.paths.filter((x): x is string => typeof x === "string")
          : [];
        void runDrop(paths, target, {
          invoke: (n, a) => invoke(n, a),
          toast: (t, type) => showToast(t, type),
          currentFolder: () => folderRef.current,
          reload: () => void reload("reload", false),
        });
      }
    });
  }, [showToast, reload]);

  // The hand-offs taken on mount: a filter id, the Find bar, Find & replace.
  useEffect(() => {
    const filter = takeToolbarHandoff("filter");
    if (filter) applyFilter(filter);
    if (takeToolbarHandoff("findBar") !== null) setFindOpen(true);
    if (takeToolbarHandoff("findReplace") !== null)
      setDialog({ kind: "find-replace", selection: [] });
  }, [applyFilter]);

  useEffect(
    () =>
      listen("ratings-xmp-written", (payload) => {
        const notice = xmpMirrorNotice(payload);
        if (notice) showToast(notice, "error");
      }),
    [showToast],
  );

  const counts = useMemo(() => {
    const c = groupCounts(allCards);
    return { ...c, selected: selection.selected.size };
  }, [allCards, selection.selected.size]);
  const narrowed = cards.length < allCards.length || findMatches !== null;
  const targetFileCount = useMemo(() => filesOf(targets, splitPairs).length, [targets, splitPairs]);
  const selectedCards = useMemo(
    () => cards.filter((c) => selection.selected.has(c.file.file_path)),
    [cards, selection.selected],
  );

  // Kept while its inputs stay, so a batch of thumbnails redraws only the cards it fills.
  const renderCardMeta = useCallback(
    (card: Card) => {
      const r = ratings.get(card.file.file_path);
      const label = COLOR_LABELS.find((l) => l.name === r?.label);
      const d = new Date(card.file.modified_at * 1000);
      const blur = tileBadge(focusRows.get(card.file.file_path)?.blur_status);
      const delivery = marksOf.get(card.file.file_path);
      const deliveryLabel = delivery ? badgeLabel(delivery.status) : null;
      return (
        <div className="photo-meta">
          {delivery && deliveryLabel && (
            <span
              className="photo-sent-badge"
              data-delivery={delivery.status}
              aria-label={deliveryLabel}
              title={badgeTooltip(delivery)}
            >
              ✈
            </span>
          )}
          {(saved.edits.crops.has(card.file.file_path) ||
            saved.edits.adjustments.has(card.file.file_path)) && (
            <span
              className="photo-edited"
              title="Has a saved crop or adjustments — applied on export and send"
            >
              ✎
            </span>
          )}
          {detail && (
            <span className="photo-size">
              {cardSize(card.file.file_size)} ·{" "}
              {cardDate(d)}
            </span>
          )}
          {label && (
            <span
              className={labelStyle === "bar" ? "photo-label-bar" : "photo-label-dot"}
              data-label={label.name}
              title={label.display}
              style={{ background: label.color }}
            />
          )}
          {(r?.rating ?? 0) > 0 && (
            <span className="photo-stars" data-rating={r!.rating}>
              {"★".repeat(r!.rating)}
            </span>
          )}
          {blur && (
            <span className="photo-focus-badge" data-focus={blur.text} title={blur.title}>
              {blur.text}
            </span>
          )}
        </div>
      );
    },
    [ratings, focusRows, marksOf, saved.edits, detail, labelStyle],
  );
  const cardExtras: CardExtras = {
    render: renderCardMeta,
    onContextMenu: (path, x, y) =>
      setMenu({ x, y, targets: contextTargets(cards, selection.selected, path) }),
    onDragStart: (path, e) => {
      const list = selection.selected.has(path)
        ? filesOf(selectedCards, splitPairs)
        : filesOf(cards.filter((c) => c.file.file_path === path), splitPairs);
      setFileDragData(e.dataTransfer, list);
    },
  };

  const onMenuAction = (a: CardMenuAction, list: Card[]) => {
    switch (a.kind) {
      case "preview": {
        const path = list[0]?.file.file_path;
        if (path) viewers.openViewer("preview", "tag", path);
        break;
      }
      case "rate":
        void setRatingOf(list, a.rating);
        break;
      case "color":
        void setColorOf(list, a.label);
        break;
      case "protect":
        void toggleProtect(list);
        break;
      case "rotate":
        rotate(list, a.turn);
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
        startTransfer(list, "move");
        break;
      case "copy":
        startTransfer(list, "copy");
        break;
      case "save-as":
        openSaveAs(list);
        break;
      case "cloud":
        openSend(list, "cloud");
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
        editMetadata(list);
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
        openTrash(list, false);
        break;
    }
  };

  const state = gridState(cards.length, list.length, loading);
  const searchTab = tab?.kind === "search" ? tab : null;
  const panelShown = sideShown && searchTab !== null && searchTab.panelOpen;

  return (
    <div className="browse-screen" data-screen="Browse">
      {sideShown && (
        <aside className="browse-side">
          {searchTab ? (
            panelShown ? (
              <SearchPanel
                key={searchTab.id}
                tabId={searchTab.id}
                query={searchTab.query}
                onQuery={(query) =>
                  setTabs((prev) =>
                    updateTab(prev, searchTab.id, (t) =>
                      t.kind === "search" ? { ...t, query } : t,
                    ),
                  )
                }
                onResults={(results) =>
                  setTabs((prev) =>
                    updateTab(prev, searchTab.id, (t) =>
                      t.kind === "search" ? { ...t, results } : t,
                    ),
                  )
                }
                onClose={() =>
                  setTabs((prev) =>
                    updateTab(prev, searchTab.id, (t) =>
                      t.kind === "search" ? { ...t, panelOpen: false } : t,
                    ),
                  )
                }
              />
            ) : null
          ) : tab?.kind === "catalog" ? (
            <div className="browse-catalog-nav" />
          ) : (
            <Navigator
              current={folder}
              externalDropPath={dropRow}
              onSelectFolder={(p) => openFolder(p)}
              onFolderDeleted={(p) =>
                setTabs((prev) => closeTabsUnder(prev, p))
              }
              onBindRosters={(p) => raise("vyn:bind-rosters-open", p)}
              onFolderRenamed={(from, to) => {
                let taken = false;
                setTabs((prev) => {
                  const next = rebaseTabs(prev, from, to);
                  taken = next !== prev;
                  return next;
                });
                return taken;
              }}
            />
          )}
        </aside>
      )}
      <main className="browse-main">
        <TabBar
          tabs={tabs.tabs}
          active={tabs.active}
          leading={
            <button
              type="button"
              className="browse-side-toggle"
              title={
                searchTab
                  ? sideShown
                    ? "Hide search panel"
                    : "Show search panel"
                  : sideShown
                    ? "Hide folder list"
                    : "Show folder list"
              }
              onClick={() => setSideShown((v) => !v)}
            >
              ☰
            </button>
          }
          onActivate={(id) => setTabs((prev) => ({ ...prev, active: id }))}
          onClose={(id) => setTabs((prev) => closeTab(prev, id))}
          onMove={(id, to) => setTabs((prev) => moveTab(prev, id, to))}
          onCloseOthers={() =>
            setTabs((prev) =>
              prev.active ? closeOtherTabs(prev, prev.active) : prev,
            )
          }
          onCloseAll={() => setTabs({ tabs: [], active: null })}
          onNewTab={() =>
            void openFolderDialog({ title: "Open folder in new tab" }).then(
              (p) => p && openFolder(p),
              (e) => showToast("Open Folder failed: " + String(e), "error"),
            )
          }
        />
        {tab?.kind !== "catalog" && (
          <BrowseToolbar
            folder={folder}
            folderName={folder ? lastComponent(folder) || folder : null}
            searchLine={
              searchTab ? (
                <SearchHeader
                  name={searchTab.query.name.trim()}
                  count={searchTab.results.length}
                  panelOpen={panelShown}
                  onShow={() => {
                    setSideShown(true);
                    setTabs((prev) =>
                      updateTab(prev, searchTab.id, (t) =>
                        t.kind === "search" ? { ...t, panelOpen: true } : t,
                      ),
                    );
                  }}
                />
              ) : undefined
            }
            loading={loading}
            recursive={recursive}
            onRecursive={(on) => {
              storageSet(KEY + "recursive", String(on));
              recursiveRef.current = on;
              setRecursive(on);
              if (folderRef.current) void reload("reload", false);
            }}
            pairsShown={pairsControl(allCards, splitPairs)}
            pairs={effectivePairs}
            onPairs={(choice) => {
              storageSet(KEY + "pairsChoice", choice);
              setPairs(choice);
            }}
            targetFiles={targetFileCount}
            exporting={zipBusy}
            onFtp={() => openSend(targets, "ftp")}
            onZip={() => openSend(targets, "zip")}
            onTrash={() => openTrash(targets, false)}
            onCodes={() => raise("vyn:bind-rosters-open", folder)}
            onReview={() => {
              const path =
                selection.anchor ?? cards[0]?.file.file_path ?? null;
              if (path) viewers.openViewer("preview", "tag", path);
            }}
            tagwiseOpen={tagwiseOpen}
            onTagwise={() => setTagwiseOpen((v) => !v)}
            onHelp={() => raise("vyn:help-open")}
            counts={counts}
            shown={cards.length}
            total={counts.all}
            filters={filters}
            narrowed={narrowed}
            onFilterButton={onFilterButton}
            onPaintRating={(r, on) =>
              setFilters((f) =>
                f.ratingFilters.has(r) === on
                  ? f
                  : (applyFilterId(f, `rating_${r}`) ?? f),
              )
            }
            onPaintColor={(l, on) =>
              setFilters((f) =>
                f.colorFilters.has(l) === on
                  ? f
                  : (applyFilterId(f, `color_${l}`) ?? f),
              )
            }
            onAll={() => applyFilter("all")}
            onSelectedOnly={() => applyFilter("selected")}
            onClearAll={() => applyFilter("all")}
            splitPairs={splitPairs}
            onSplitPairs={() => setSplitPairs((v) => !v)}
            arrows={arrows}
            onArrows={() =>
              setArrows((a) => {
                const next = a === "all" ? "selection" : "all";
                storageSet(KEY + "arrowsFollowSelection.v2", next === "selection" ? "1" : "0");
                return next;
              })
            }
            cropsShown={crops.size > 0}
            showCropped={showCropped}
            onShowCropped={() =>
              setShowCropped((v) => {
                storageSet(KEY + "showCropped", v ? "0" : "1");
                return !v;
              })
            }
            onFind={() => setFindOpen(true)}
            detail={detail}
            onDetail={() => setDetail((d) => !d)}
            columns={columns}
            onColumns={(c) => {
              storageSet(KEY + "gridColumns", String(c));
              setColumns(c);
            }}
            sortKey={sortKey}
            sortDir={sortDir}
            onSort={(k) => {
              storageSet(KEY + "sortKey", k);
              setSortKey(k);
            }}
            onSortDir={() =>
              setSortDir((d) => {
                const next = d === "asc" ? "desc" : "asc";
                storageSet(KEY + "sortDir", next);
                return next;
              })
            }
            focusCheck={{
              files: list,
              focus,
              filter: filters.blurFilter,
              onFilter: (blurFilter) => setFilters((f) => ({ ...f, blurFilter })),
              selected: [...selection.selected],
              shown: shownPaths,
            }}
            sentView={{
              statuses: allCards.map((c) => marksOf.get(c.file.file_path)?.status ?? "unmarked"),
              view: sentView,
              setView: browseDelivery.setSentView,
              sendRunning: liveSends.running,
              folderPaths: tab?.kind === "folder" ? list.map((f) => f.file_path) : null,
              listingInFlight: list.some((f) => liveSends.inFlight.has(f.file_path)),
              onReset: (paths) => {
                browseDelivery.forget(paths);
                void browseDelivery.reload();
              },
            }}
          />
        )}
        {findOpen && folder && (
          <FindBar
            files={allCards.flatMap((c) => c.group.files)}
            onMatches={setFindMatches}
            onReplace={(seed) =>
              setDialog({
                kind: "find-replace",
                selection: targets.map((c) => c.file),
                seed,
              })
            }
            onClose={() => {
              setFindOpen(false);
              setFindMatches(null);
            }}
          />
        )}
        {tab?.kind === "catalog" ? (
          <div className="browse-catalog" />
        ) : state === "grid" ? (
          <PhotoGrid
            cards={cards}
            columns={columns}
            selected={selection.selected}
            splitPairs={splitPairs}
            thumbs={thumbs}
            crops={crops}
            showCropped={showCropped}
            onCardClick={onCardClick}
            onVisible={onVisible}
            onBackgroundClick={() => setSelection(EMPTY_SELECTION)}
            onMarquee={onMarquee}
            restore={restoreSpot}
            onSpot={(spot) => (spotRef.current = spot)}
            cardExtras={cardExtras}
            renamingPath={renamingPath}
            onNameDoubleClick={(card) => setRenamingPath(card.file.file_path)}
            renderRename={(card) => (
              <InlineRenameEditor
                capture={card.group}
                edited={card.file}
                onClose={() => setRenamingPath(null)}
                onRenamed={replacePaths}
              />
            )}
          />
        ) : (
          <div className="browse-state" data-state={state}>
            {state === "empty" &&
              (folder
                ? "No supported images in this folder."
                : searchTab
                  ? searchTab.query.name.trim()
                    ? "No matches for this query."
                    : "Type a name in the sidebar to search."
                  : "Pick a folder from the navigator on the left to browse its photos.")}
            {(state === "loading" || state === "blank") &&
              "Loading photos…" +
                (progress
                  ? progress.total > 0
                    ? ` ${progress.done.toLocaleString("en-US")} of ${progress.total.toLocaleString("en-US")} files`
                    : ` ${progress.done.toLocaleString("en-US")} files found`
                  : "")}
            {state === "filtered" && (
              <>
                {`This folder has ${counts.all} photo${counts.all === 1 ? "" : "s"} — `}
                {findMatches !== null
                  ? "none match the current Find or filters."
                  : "the active filters are hiding all of them."}{" "}
                <button type="button" onClick={() => applyFilter("all")}>
                  Clear filters — show all {counts.all}
                </button>
              </>
            )}
          </div>
        )}
        <footer className="browse-footer">
          <span data-role="selected-count">
            Selected {selection.selected.size} of {cards.length}
            {narrowed ? ` (${allCards.length} total)` : ""}
          </span>
          <span>
            {" "}
            · {footerSize(bytesOfCards(cards, splitPairs))} visible /{" "}
            {footerSize(bytesOfCards(selectedCards, splitPairs))} selected
          </span>
          <button type="button" onClick={() => setSelection(EMPTY_SELECTION)}>
            Clear
          </button>
          <button
            type="button"
            onClick={() => {
              const all = cards.map((c) => c.file.file_path);
              setSelection({
                selected: new Set(all),
                anchor: all[0] ?? null,
                base: null,
              });
            }}
          >
            Select all visible
          </button>
          {folder && (
            <span className="browse-footer-path" title={folder}>
              {shortFolder(folder, homeDir)}
            </span>
          )}
        </footer>
        {/* Watched folders are watched while Browse is open, whatever folder it shows. */}
        {hooks.WatchFolderCards && <hooks.WatchFolderCards folder={folder ?? ""} />}
        {setup.phase === "banner" && (
          <SetupBanner onRefresh={setup.refresh} onComplete={setup.complete} />
        )}
        {dialog && (
          <BrowseDialogs
            dialog={dialog}
            splitPairs={splitPairs}
            pairs={effectivePairs}
            folder={folder}
            onOpenFolder={(p) => openFolder(p, true)}
            onReload={() => void reload("reload", false)}
            onLeaving={dropLeaving}
            listed={allCards.map((c) => c.file)}
            groupOf={(p) =>
              allCards.find((c) => c.group.files.some((f) => f.file_path === p))?.group.files.map(
                (f) => f.file_path,
              ) ?? [p]
            }
            ratings={ratings}
            onRenamed={replacePaths}
            onClose={() => setDialog(null)}
          />
        )}
        {menu && (
          <CardMenu
            x={menu.x}
            y={menu.y}
            targets={menu.targets}
            ratings={ratings}
            onAction={(a) => onMenuAction(a, menu.targets)}
            onClose={() => setMenu(null)}
          />
        )}
      </main>
      {tagwiseOpen && folder && (
        <BrowseDialogs
          dialog={{
            kind: "tagwise",
            folder,
            representatives: selectedCards.map((c) => c.group.representative.file_path),
            shownCount: cards.length,
            recursive,
          }}
          splitPairs={splitPairs}
          pairs={effectivePairs}
          folder={folder}
          onOpenFolder={(p) => openFolder(p, true)}
          onReload={() => void reload("reload", false)}
          onLeaving={dropLeaving}
          listed={[]}
          groupOf={(p) => [p]}
          ratings={ratings}
          onRenamed={replacePaths}
          onClose={() => setTagwiseOpen(false)}
        />
      )}
      {viewers.element}
    </div>
  );
}

function SearchHeader({
  name,
  count,
  panelOpen,
  onShow,
}: {
  name: string;
  count: number;
  panelOpen: boolean;
  onShow: () => void;
}) {
  const text = name
    ? `Search results: ${name} (${count})` +
      (panelOpen ? "" : " — click to edit filters")
    : panelOpen
      ? "New search — type a name in the sidebar"
      : "New search — click to open filters";
  if (panelOpen) return <div className="browse-search-line">{text}</div>;
  return (
    <button
      type="button"
      className="browse-search-line"
      title="Show search filters"
      onClick={onShow}
    >
      {text}
    </button>
  );
}

// "/search": asks Browse for a new search tab and takes its place.
export function SearchRoute() {
  const navigate = useNavigate();
  useEffect(() => {
    storageSet(SEARCH_ON_MOUNT, "1");
    navigate("/browse", { replace: true });
  }, [navigate]);
  return null;
}
