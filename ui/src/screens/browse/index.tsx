// The Browse screen: tabs of folders and searches over a virtual grid of the
// current folder's photos, the folder navigator or search panel beside it.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { invoke, listen } from "../../core/bridge";
import { watchImageVersions } from "../../core/imageVersion";
import { storageGet, storageRemove, storageSet } from "../../core/storage";
import { onWindowEvent, raise } from "../../core/windowBus";
import { OPEN_FOLDER_KEY, REVEAL_FILES_KEY } from "../../app/notices/openWith";
import { takeBackgroundFolders } from "../../app/notices/openFolderRouter";
import { useToast } from "../../services/toast/ToastProvider";
import { fileNameOf, type ScannedFile } from "../../photos/scannedFile";
import { InlineRenameEditor } from "../../rename/InlineRenameEditor";
import { browseDelivery } from "./deliveryState";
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
import { buildPairGroups, cardsOf } from "./pairs";
import { isAtOrUnder, lastComponent } from "./paths";
import { PhotoGrid, type ScrollSpot, type VisibleRange } from "./PhotoGrid";
import { posterFrame } from "./poster";
import { SearchPanel } from "./SearchPanel";
import {
  clickCard,
  EMPTY_SELECTION,
  keepShown,
  type SelectionState,
} from "./selection";
import { SetupBanner } from "./SetupBanner";
import { TabBar } from "./TabBar";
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

export function BrowseScreen() {
  const { showToast } = useToast();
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
  const [sortKey] = useState<SortKey>(() =>
    readChoice(
      "sortKey",
      ["date", "mtime", "name", "size", "type", "rating", "color"],
      "date",
    ),
  );
  const [sortDir] = useState<SortDir>(() =>
    readChoice("sortDir", ["asc", "desc"], "asc"),
  );
  const [splitPairs] = useState(() => readBool("separatePairs", false));
  const [columns] = useState(readColumns);
  const [recursive] = useState(() => storageGet(KEY + "recursive") === "true");
  const [sideShown, setSideShown] = useState(true);
  const [thumbs, setThumbs] = useState<Map<string, string | null>>(new Map());
  const thumbsRef = useRef(thumbs);
  thumbsRef.current = thumbs;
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
        }
      }),
    [openFolder],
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
  const [thumbLoader] = useState(() =>
    createThumbLoader({
      invoke: (n, a) => invoke(n, a),
      poster: posterFrame,
      onBatch: (batch) =>
        setThumbs((prev) => {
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
      await invoke<Row[]>("ratings_get_batch", { paths }).then(merge, () => {});
      for (let i = 0; i < paths.length; i += 500) {
        if (mine !== sideTicket.current) return;
        const ok = await invoke<Row[]>("ratings_import_from_xmp", {
          paths: paths.slice(i, i + 500),
        }).then(
          (a) => (merge(a), true),
          (err) => {
            console.warn(
              `ratings: import failed (${String(err)}) — falling back to DB`,
            );
            return false;
          },
        );
        if (!ok) break;
      }
    },
    [focus],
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
      const result = await loader.load(source, quiet);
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
    browseDelivery.setSentView(kept ? kept.sentView : "all");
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
    const run = async () => {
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
        void run();
    });
  }, [reload, landing]);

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
        const dropped = [...thumbsRef.current.keys()].filter(under);
        if (dropped.length > 0) {
          setThumbs((prev) => {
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

  // Cards.
  const groups = useMemo(() => buildPairGroups(list), [list]);
  const allCards = useMemo(
    () => sortCards(cardsOf(groups, splitPairs), sortKey, sortDir, ratings),
    [groups, splitPairs, sortKey, sortDir, ratings],
  );
  const cards = useMemo(
    () =>
      filterCards(allCards, filters, {
        selected: selection.selected,
        ratings,
        blurOf: (p) => focusRows.get(p)?.blur_status ?? null,
      }),
    [allCards, filters, selection.selected, ratings, focusRows],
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

  useEffect(() => {
    raise("vyn:menu-context", {
      folderOpen: folder !== null,
      selection: selection.selected.size,
      tabs: tabs.tabs.length,
    });
  }, [folder, selection.selected.size, tabs.tabs.length]);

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

  const thumbUrls = useMemo(() => {
    const out = new Map<string, string | null>();
    for (const [p, t] of thumbs)
      out.set(p, t ? thumbUrl(t, p, thumbLoader.failures(p)) : null);
    return out;
  }, [thumbs, thumbLoader]); // eslint-disable-line react-hooks/exhaustive-deps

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
                    ? "Hide sidebar"
                    : "Show sidebar"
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
        />
        {searchTab && (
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
        )}
        {tab?.kind === "catalog" ? (
          <div className="browse-catalog" />
        ) : state === "grid" ? (
          <PhotoGrid
            cards={cards}
            columns={columns}
            selected={selection.selected}
            splitPairs={splitPairs}
            thumbs={thumbUrls}
            onCardClick={onCardClick}
            onVisible={onVisible}
            onBackgroundClick={() => setSelection(EMPTY_SELECTION)}
            onMarquee={onMarquee}
            restore={restoreSpot}
            onSpot={(spot) => (spotRef.current = spot)}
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
                  ? ""
                  : "Open a folder to browse its photos.")}
            {state === "loading" && "Loading…"}
            {state === "filtered" && (
              <>
                {list.length} photos hidden by filters{" "}
                <button type="button" onClick={() => setFilters(NO_FILTERS)}>
                  Clear filters
                </button>
              </>
            )}
          </div>
        )}
        <footer className="browse-footer">
          <span>
            {cards.length} {cards.length === 1 ? "photo" : "photos"}
          </span>
          {selection.selected.size > 0 && (
            <span> · {selection.selected.size} selected</span>
          )}
          {progress && loading && (
            <span>
              {" "}
              · Scanning {progress.done}/{progress.total}
            </span>
          )}
        </footer>
        {setup.phase === "banner" && (
          <SetupBanner onRefresh={setup.refresh} onComplete={setup.complete} />
        )}
      </main>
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
