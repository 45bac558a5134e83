// The catalog tab's search bar and grid of catalogued photos, with their dialogs.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { isEditableTarget } from "../../../app/shortcuts";
import { storageGet, storageSet } from "../../../core/storage";
import { modalOpen } from "../../../core/surfaces";
import { onWindowEvent } from "../../../core/windowBus";
import { errorText } from "../../../runners/env";
import { useToast } from "../../../services/toast/ToastProvider";
import { CatalogPreviewDialog } from "./CatalogPreviewDialog";
import { copyFullRes, revealOriginal, withOriginal } from "./fullRes";
import { CatalogCard, type CardHandlers } from "./grid/CatalogCard";
import { ExportDialog, RemoveDialog, SaveSearchDialog } from "./grid/GridDialogs";
import {
  clickSelection,
  EMPTY_FIELDS,
  menuEntries,
  menuTargets,
  NEXT_PAGE_MARGIN_PX,
  NO_SELECTION,
  readSort,
  savedSearchFor,
  SORT_KEY,
  type MenuAction,
  type SearchState,
  type Selection,
} from "./grid/rules";
import { SearchBar } from "./grid/SearchBar";
import { useCatalogPages } from "./grid/useCatalogPages";
import { readSavedSearches, SAVED_SEARCHES_CHANGED, writeSavedSearches, type SavedSearch } from "./savedSearches";
import type { CatalogScope } from "./types";
import "./grid/catalogGrid.css";
import { useMenuDismiss } from "../useMenuDismiss";

export interface CatalogGridProps {
  scope: CatalogScope;
}

// Cards carry the class "catalog-card"; the scrolling element is ".catalog-grid".
export function CatalogGrid({ scope }: CatalogGridProps) {
  // A new scope starts the grid afresh: empty, page 0, its own search text.
  const key = JSON.stringify([scope.volumeId, scope.folderVolumeId, scope.folder, scope.searchText]);
  return <GridBody key={key} scope={scope} />;
}

type Dialog = { kind: "save" } | { kind: "export"; ids: number[] } | { kind: "remove"; ids: number[] } | null;

function GridBody({ scope }: CatalogGridProps) {
  const { showToast } = useToast();
  const [search, setSearch] = useState<SearchState>(() => ({
    text: scope.searchText ?? "",
    fields: EMPTY_FIELDS,
    date: "any",
    from: "",
    to: "",
    sort: readSort(storageGet(SORT_KEY)),
  }));
  const scroller = useRef<HTMLDivElement>(null);
  const toTop = useCallback(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
  }, []);
  const pages = useCatalogPages(scope, search, showToast, toTop);
  const { rows } = pages;
  const order = useMemo(() => rows.map((r) => r.asset_id), [rows]);
  const [selection, setSelection] = useState<Selection>(NO_SELECTION);
  const [failed, setFailed] = useState<ReadonlySet<number>>(() => new Set());
  // The previewed photo by its id: a reload can move it to another place.
  const [previewId, setPreviewId] = useState<number | null>(null);
  const preview = previewId === null ? null : order.indexOf(previewId);
  const rowsNow = useRef(rows);
  rowsNow.current = rows;
  const setPreview = useCallback((at: number | null) => {
    setPreviewId(at === null ? null : (rowsNow.current[at]?.asset_id ?? null));
  }, []);
  const [menu, setMenu] = useState<{ x: number; y: number; ids: number[] } | null>(null);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [saved, setSaved] = useState<SavedSearch[]>([]);

  const onSearch = (next: SearchState) => {
    if (next.sort !== search.sort) storageSet(SORT_KEY, next.sort);
    setSearch(next);
  };

  useEffect(() => {
    let live = true;
    const read = () =>
      void readSavedSearches().then(
        (list) => live && setSaved(list),
        () => live && setSaved([]),
      );
    read();
    const off = onWindowEvent(SAVED_SEARCHES_CHANGED, read);
    return () => {
      live = false;
      off();
    };
  }, []);
  const starred = savedSearchFor(saved, search.text);

  const onStar = async () => {
    if (!starred) {
      setDialog({ kind: "save" });
      return;
    }
    try {
      const list = await readSavedSearches();
      await writeSavedSearches(list.filter((e) => e.name !== starred.name));
      showToast(`Removed saved search “${starred.name}”`, "success");
    } catch (err) {
      showToast(errorText(err), "error");
    }
  };

  // Read when an event comes, so every card keeps the same handlers object.
  const handlers = useRef<CardHandlers>(null!);
  handlers.current = {
    click: (id, e) => {
      const mode = e.shiftKey ? "range" : e.ctrlKey || e.metaKey ? "toggle" : "plain";
      setSelection((sel) => clickSelection(sel, id, mode, order));
    },
    doubleClick: (id) => {
      const at = order.indexOf(id);
      if (at >= 0) setPreview(at);
    },
    contextMenu: (id, e) => {
      e.preventDefault();
      setMenu({ x: e.clientX, y: e.clientY, ids: menuTargets(selection, id, order) });
    },
    thumbError: (id) => setFailed((f) => (f.has(id) ? f : new Set(f).add(id))),
  };

  const selectedIds = useMemo(() => order.filter((id) => selection.ids.has(id)), [order, selection]);
  const clearSelection = useCallback(() => setSelection(NO_SELECTION), []);

  const onMenuAction = (action: MenuAction, ids: number[]) => {
    setMenu(null);
    const first = ids[0];
    switch (action) {
      case "preview": {
        const at = order.indexOf(first);
        if (at >= 0) setPreview(at);
        break;
      }
      case "export":
        setDialog({ kind: "export", ids });
        break;
      case "copy":
        void withOriginal(first, (i) => copyFullRes(i, showToast), showToast);
        break;
      case "reveal":
        void withOriginal(first, (i) => revealOriginal(i, showToast), showToast);
        break;
      case "remove":
        setDialog({ kind: "remove", ids });
        break;
    }
  };

  // Keys of the grid, unless typing, a dialog, the menu or the preview has them.
  const keyState = useRef({ order, selection, busy: false });
  keyState.current = { order, selection, busy: menu !== null || dialog !== null || previewId !== null };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const k = keyState.current;
      if (k.busy || modalOpen() || isEditableTarget(e.target) || e.altKey) return;
      if (e.key === " " && !e.ctrlKey && !e.metaKey) {
        if (k.order.length === 0) return;
        e.preventDefault();
        const at = k.selection.anchor === null ? 0 : k.order.indexOf(k.selection.anchor);
        setPreviewId(k.order[at >= 0 ? at : 0]);
      } else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "a") {
        e.preventDefault();
        setSelection((sel) => ({ ids: new Set(k.order), anchor: sel.anchor ?? k.order[0] ?? null }));
      } else if (e.key === "Escape" && k.selection.ids.size > 0) {
        e.preventDefault();
        setSelection(NO_SELECTION);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // The marker after the last card asks for the next page within 600 px of the view.
  const marker = useRef<HTMLDivElement>(null);
  const markerNear = useRef(false);
  const { loadNext, loading, hasMore, failed: loadFailed } = pages;
  useEffect(() => {
    const el = marker.current;
    if (!el || typeof IntersectionObserver === "undefined") return;
    const io = new IntersectionObserver(
      (entries) => {
        markerNear.current = entries.some((en) => en.isIntersecting);
        if (markerNear.current) loadNext();
      },
      { root: scroller.current, rootMargin: `0px 0px ${NEXT_PAGE_MARGIN_PX}px 0px` },
    );
    io.observe(el);
    return () => io.disconnect();
  }, [loadNext]);
  // A page too short to push the marker away asks for the next one at once;
  // after a failure only the marker coming near again asks. The observer's last
  // word may predate the page just drawn (it saw the empty grid), so the
  // marker's place is measured as well.
  useEffect(() => {
    if (loading !== null || !hasMore || loadFailed || !markerNear.current) return;
    const el = marker.current;
    const box = scroller.current;
    if (el && box && el.getBoundingClientRect().top > box.getBoundingClientRect().bottom + NEXT_PAGE_MARGIN_PX) {
      markerNear.current = false;
      return;
    }
    loadNext();
  }, [loading, hasMore, loadFailed, loadNext]);

  const closePreview = useCallback(() => setPreviewId(null), []);
  // A reload that took the previewed card away closes its preview for good.
  useEffect(() => {
    if (preview !== null && preview < 0) setPreviewId(null);
  }, [preview]);
  const entries = menu ? menuEntries(menu.ids.length) : null;

  return (
    <div className="browse-catalog catalog-browser">
      <SearchBar
        search={search}
        onSearch={onSearch}
        saved={starred}
        onStar={() => void onStar()}
        selected={selectedIds.length}
        onExport={() => setDialog({ kind: "export", ids: selectedIds })}
        onRemove={() => setDialog({ kind: "remove", ids: selectedIds })}
        onClear={clearSelection}
      />
      <div className="catalog-grid" ref={scroller}>
        <div className="catalog-grid-cards">
          {rows.map((row) => (
            <CatalogCard
              key={row.asset_id}
              row={row}
              selected={selection.ids.has(row.asset_id)}
              failed={failed.has(row.asset_id)}
              handlers={handlers}
            />
          ))}
        </div>
        <div className="catalog-grid-marker" ref={marker} />
        {rows.length === 0 && pages.settled && loading === null && (
          <div className="catalog-grid-empty">Nothing here — this scope has no cataloged photos.</div>
        )}
        {loading === "next" && <div className="catalog-grid-more">Loading more…</div>}
      </div>
      {menu && entries && (
        <GridMenu x={menu.x} y={menu.y} onClose={() => setMenu(null)}>
          <div className="catalog-card-menu-heading">{entries.heading}</div>
          {entries.items.map((item) => (
            <button key={item.action} type="button" role="menuitem" onClick={() => onMenuAction(item.action, menu.ids)}>
              {item.label}
            </button>
          ))}
        </GridMenu>
      )}
      {preview !== null && preview >= 0 && (
        <CatalogPreviewDialog
          rows={rows}
          index={preview}
          hasMore={hasMore}
          onIndex={setPreview}
          onLoadMore={loadNext}
          onClose={closePreview}
          onSearchPerson={(name) => {
            setPreview(null);
            onSearch({ ...search, text: name });
          }}
          onRemove={(assetId) => {
            setPreview(null);
            setDialog({ kind: "remove", ids: [assetId] });
          }}
          thumbFailed={(id) => failed.has(id)}
          reloadKey={pages.reloads}
        />
      )}
      {dialog?.kind === "save" && (
        <SaveSearchDialog text={search.text} toast={showToast} onClose={() => setDialog(null)} />
      )}
      {dialog?.kind === "export" && (
        <ExportDialog
          ids={dialog.ids}
          scope={scope}
          toast={showToast}
          onClose={() => setDialog(null)}
          onDone={() => {
            setDialog(null);
            clearSelection();
          }}
        />
      )}
      {dialog?.kind === "remove" && (
        <RemoveDialog
          ids={dialog.ids}
          toast={showToast}
          onClose={() => setDialog(null)}
          onDone={() => {
            setDialog(null);
            clearSelection();
            pages.reloadFresh();
          }}
        />
      )}
    </div>
  );
}

function GridMenu({ x, y, onClose, children }: { x: number; y: number; onClose: () => void; children: React.ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  useMenuDismiss(onClose, ref);
  return (
    <div ref={ref} className="browse-card-menu catalog-card-menu" role="menu" style={{ left: x, top: y }}>
      {children}
    </div>
  );
}
