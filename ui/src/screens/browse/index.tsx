// The Browse screen: tabs of folders and searches over a virtual grid of the
// current folder's photos, the folder navigator or search panel beside it.
// The screen holds the view's state and lays it out; loading, selection,
// keys, menu events and photo actions live in their own hooks beside it.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { invoke, listen, setFileDragData } from "../../core/bridge";
import { modalOpen, surfaceOpen } from "../../core/surfaces";
import { BrowseDialogs, type BrowseDialog } from "./BrowseDialogs";
import { BrowseFooter, GridStateLine } from "./BrowseFooter";
import { BrowseSide } from "./BrowseSide";
import { BrowseToolbar } from "./BrowseToolbar";
import {
  browseHooks,
  useMemoListing,
  OPEN_TAGWISE_KEY,
  setBrowseHooks,
  useLiveSends,
  useZipBusy,
} from "./browseHooks";
import { KEY, readBool, readChoice, readColumns, startFilters } from "./browsePrefs";
import { createNamingExpander } from "./namingExpander";
import { CardMenu } from "./CardMenu";
import { CardMeta } from "./CardMeta";
import { runCardMenuAction } from "./cardMenuActions";
import { openFolderDialog } from "../../core/nativeDialogs";
import { FindBar } from "./FindBar";
import { cullHistory } from "./cullUndo";
import {
  applyFilterId,
  contextTargets,
  targetCards,
  filesOf,
  groupCounts,
  pairsControl,
  xmpMirrorNotice,
  type PairsChoice,
} from "./operations";
import { storageGet, storageRemove, storageSet } from "../../core/storage";
import { onWindowEvent, raise } from "../../core/windowBus";
import { useToast } from "../../services/toast/ToastProvider";
import { fileNameOf, type ScannedFile } from "../../photos/scannedFile";
import { InlineRenameEditor } from "../../rename/InlineRenameEditor";
import { browseDelivery } from "./deliveryState";
import { photoMarks, viewKeeps, type PhotoMarks } from "../../delivery/sent/sentMarks";
import { createFocusStatus } from "./focusStatus";
import { takeToolbarHandoff } from "./handoffs";
import {
  filterCards,
  gridState,
  sortCards,
  type Filters,
  type Rating,
  type SortDir,
  type SortKey,
} from "./ordering";
import { buildPairGroups, cardsOf, type Card } from "./pairs";
import { lastComponent } from "./paths";
import { PhotoGrid, type CardExtras } from "./PhotoGrid";
import { SearchHeader } from "./SearchHeader";
import { EMPTY_SELECTION, type SelectionState } from "./selection";
import { SetupBanner } from "./SetupBanner";
import { CatalogGrid } from "./catalog/CatalogGrid";
import { CatalogTabHeader } from "./catalog/CatalogTabHeader";
import type { CatalogScope } from "./catalog/types";
import { NAV_KEYS } from "./navigatorLists";
import { TabBar } from "./TabBar";
import { tabMemory } from "./tabMemory";
import { useViewerHost, type ViewerActions } from "./viewerHost";
import { readCrops, type CropBox } from "./cropView";
import { useSavedEdits } from "./savedEdits";
import { useSetupBanner } from "./setupPhase";
import {
  activeTab,
  closeOtherTabs,
  closeTab,
  FOLDER_KEY,
  moveTab,
  openCatalogTab,
  persistTabs,
  scopeKey,
  restoreTabs,
  updateTab,
  type TabsState,
} from "./tabs";
import { useBrowseKeys } from "./useBrowseKeys";
import { useExternalDrop } from "./useExternalDrop";
import { useFilterActions } from "./useFilterActions";
import { useFolderListing, useListingEvents } from "./useFolderListing";
import { useFolderOpening, type Reveal } from "./useFolderOpening";
import { useFolderView } from "./useFolderView";
import { useGridSelection } from "./useGridSelection";
import { useMenuEvents } from "./useMenuEvents";
import { usePhotoActions, type LiveView } from "./usePhotoActions";
import { useThumbnails, useThumbWants } from "./useThumbnails";
import "./browse.css";

export { forgetBrowseTabs } from "./tabMemory";
export { SearchRoute, takeToolbarHandoff, type ToolbarHandoff } from "./handoffs";

export function BrowseScreen() {
  const { showToast } = useToast();
  const [labelStyle] = useState(() => storageGet(KEY + "colorLabelStyle"));
  const [tabs, setTabs] = useState<TabsState>(
    () => tabMemory.tabs ?? restoreTabs(),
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
  const reveal = useRef<Reveal>(null);

  useEffect(() => focus.subscribe(() => setFocusRows(focus.rows())), [focus]);

  useEffect(() => {
    tabMemory.tabs = tabs;
    persistTabs(tabs);
  }, [tabs]);

  const openCatalog = useCallback(
    (scope: CatalogScope) => setTabs((prev) => openCatalogTab(prev, scope)),
    [],
  );

  // A reveal in Local goes back to local storage; the navigator does it itself
  // when shown, else its stored choice is changed for when it is shown again.
  const navigatorShown = useRef(false);
  navigatorShown.current = sideShown && tab?.kind !== "search";
  useEffect(
    () =>
      onWindowEvent<{ folder?: unknown }>("vyn:reveal-in-local", (d) => {
        if (!navigatorShown.current && typeof d?.folder === "string" && d.folder.startsWith("/"))
          void invoke("settings_set", { key: NAV_KEYS.source, value: "local" }).catch(() => {});
      }),
    [],
  );

  const { openFolder } = useFolderOpening({
    setTabs,
    setSelection,
    showToast,
    reveal,
    folderRef,
    listRef,
  });

  useEffect(() => {
    if (folder) storageSet(FOLDER_KEY, folder);
  }, [folder]);

  const thumbnails = useThumbnails(listRef);

  const { loadSideData, landing, reload } = useFolderListing({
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
  });
  const { spotRef, restoreSpot, setRestoreSpot } = useFolderView({
    folder,
    filters,
    setFilters,
    selection,
  });
  useListingEvents({
    scanId,
    loading,
    setProgress,
    setTabs,
    listRef,
    folderRef,
    recursiveRef,
    thumbnails,
    landing,
    reload,
    loadSideData,
    showToast,
  });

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
  const shownFiles = useMemo(() => cards.flatMap((c) => c.group.files), [cards]);
  useMemoListing(shownFiles);
  const orderPaths = useMemo(
    () => allCards.map((c) => c.file.file_path),
    [allCards],
  );

  const { onCardClick, onMarquee, moveSelection } = useGridSelection({
    selection,
    setSelection,
    shownPaths,
    orderPaths,
    viewMode: filters.viewMode,
    columns,
  });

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

  const { onVisible } = useThumbWants({
    thumbnails,
    cards,
    columns,
    landing,
    folderRef,
  });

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
  // Installed by every mount: an expander of an earlier mount would read
  // that mount's listing, which no longer changes.
  useEffect(() => {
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
  const live = useRef<LiveView>({ cards, splitPairs, effectivePairs, filters });
  live.current = { cards, splitPairs, effectivePairs, filters };

  const actions = usePhotoActions({
    live,
    listRef,
    setList,
    setRatings,
    setSelection,
    setDialog,
    dialog,
    showToast,
  });
  const { openExternal, openTrash, dropLeaving, startTransfer, openSaveAs, openSend } = actions;

  const cardsOfPath = (path: string) => live.current.cards.filter((c) => c.file.file_path === path);
  viewerActions.current = {
    trash: (path, confirm) => openTrash(cardsOfPath(path), !confirm),
    copy: (path) => startTransfer(cardsOfPath(path), "copy"),
    saveAs: (path) => openSaveAs(cardsOfPath(path)),
    openExternal: (path) => void openExternal(cardsOfPath(path)),
    closed: () => setCropsVersion((n) => n + 1),
  };

  const { onFilterButton, applyFilter } = useFilterActions({
    live,
    ratings,
    setFilters,
    setSelection,
    setFindOpen,
    setFindMatches,
  });

  const blocked = () => viewers.open || surfaceOpen() || modalOpen() || dialog !== null;

  useBrowseKeys({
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
  });
  useMenuEvents({
    blocked,
    live,
    targetsRef,
    selection,
    setSideShown,
    setTagwiseOpen,
    setSplitPairs,
    setTabs,
    setDialog,
    setFindOpen,
    applyFilter,
    reload,
    actions,
    showToast,
  });
  const dropRow = useExternalDrop({ folderRef, reload, showToast });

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
    (card: Card) => (
      <CardMeta
        card={card}
        rating={ratings.get(card.file.file_path)}
        focusRows={focusRows}
        delivery={marksOf.get(card.file.file_path)}
        edits={saved.edits}
        detail={detail}
        labelStyle={labelStyle}
      />
    ),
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

  const onMenuAction = (a: Parameters<typeof runCardMenuAction>[0], list: Card[]) =>
    runCardMenuAction(a, list, {
      actions,
      viewers,
      saved,
      hooks,
      setDialog,
      setCropsVersion,
      replacePaths,
      showToast,
    });

  const state = gridState(cards.length, list.length, loading);
  const searchTab = tab?.kind === "search" ? tab : null;
  const panelShown = sideShown && searchTab !== null && searchTab.panelOpen;

  return (
    <div className="browse-screen" data-screen="Browse">
      {sideShown && (
        <BrowseSide
          tab={tab}
          folder={folder}
          panelShown={panelShown}
          dropRow={dropRow}
          setTabs={setTabs}
          openFolder={openFolder}
          openCatalog={openCatalog}
        />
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
          <div className="browse-catalog-tab">
            <CatalogTabHeader
              scope={tab}
              sideShown={sideShown}
              onToggleSide={() => setSideShown((v) => !v)}
            />
            {/* A new scope starts the grid afresh. */}
            <CatalogGrid key={scopeKey(tab)} scope={tab} />
          </div>
        ) : state === "grid" ? (
          <PhotoGrid
            cards={cards}
            columns={columns}
            selected={selection.selected}
            splitPairs={splitPairs}
            thumbs={thumbnails.thumbs}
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
          <GridStateLine
            state={state}
            folder={folder}
            searchName={searchTab ? searchTab.query.name.trim() : null}
            progress={progress}
            total={counts.all}
            found={findMatches !== null}
            onShowAll={() => applyFilter("all")}
          />
        )}
        {/* The catalog grid counts its own selection. */}
        {tab?.kind !== "catalog" && (
        <BrowseFooter
          cards={cards}
          selectedCards={selectedCards}
          selectedCount={selection.selected.size}
          allCount={allCards.length}
          narrowed={narrowed}
          splitPairs={splitPairs}
          folder={folder}
          homeDir={homeDir}
          onClear={() => setSelection(EMPTY_SELECTION)}
          onSelectAll={() => {
            const all = cards.map((c) => c.file.file_path);
            setSelection({
              selected: new Set(all),
              anchor: all[0] ?? null,
              base: null,
            });
          }}
        />
        )}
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
