// The grid's rows: pages of 200, numbered loads where only the latest answer
// counts, and the drive poll that reloads every loaded page in one call.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../../../../core/invoke";
import { onWindowEvent } from "../../../../core/windowBus";
import { errorText } from "../../../../runners/env";
import type { ShowToast } from "../fullRes";
import type { CatalogListRow, CatalogScope } from "../types";
import { buildFilter, PAGE_SIZE, volumeSignature, VOLUME_POLL_MS, type SearchState } from "./rules";

export const PENDING_EDITS_CHANGED = "vyn:pending-edits-changed";

type LoadKind = "fresh" | "next" | "all";

export interface CatalogPages {
  rows: CatalogListRow[];
  hasMore: boolean;
  /** A load is running; `kind` tells whether it is a further page. */
  loading: LoadKind | null;
  /** No answer has come for the current scope and search yet. */
  settled: boolean;
  /** The latest load failed: the grid does not ask again by itself. */
  failed: boolean;
  /** Counts reloads of every page, so the open preview reads its detail again. */
  reloads: number;
  loadNext: () => void;
  reloadFresh: () => void;
}

export function useCatalogPages(
  scope: CatalogScope,
  search: SearchState,
  toast: ShowToast,
  onFreshRows: () => void,
): CatalogPages {
  const [rows, setRows] = useState<CatalogListRow[]>([]);
  const [hasMore, setHasMore] = useState(false);
  const [loading, setLoading] = useState<LoadKind | null>(null);
  const [settled, setSettled] = useState(false);
  const [failed, setFailed] = useState(false);
  const [reloads, setReloads] = useState(0);
  const serial = useRef(0);
  const mounted = useRef(true);
  const lastPage = useRef(0);
  // The kind of the load whose answer counts, kept at once: state lags a render.
  const running = useRef<LoadKind | null>(null);
  const live = useRef({ scope, search, hasMore, toast, onFreshRows });
  // The search the rows shown answer: after a new search failed, a further page is still theirs.
  const shownSearch = useRef<SearchState | null>(null);
  live.current = { scope, search, hasMore, toast, onFreshRows };

  const load = useCallback(async (asked: LoadKind) => {
    // A first page still on its way already reads the drives afresh and must
    // still reset the pages and the scroll.
    const kind = asked === "all" && running.current === "fresh" ? "fresh" : asked;
    const mine = ++serial.current;
    running.current = kind;
    const page = kind === "next" ? lastPage.current + 1 : 0;
    const limit = kind === "all" ? (lastPage.current + 1) * PAGE_SIZE : PAGE_SIZE;
    const { scope } = live.current;
    const search = kind === "next" ? (shownSearch.current ?? live.current.search) : live.current.search;
    setLoading(kind);
    try {
      const filter = buildFilter(scope, search, new Date(), limit, page * PAGE_SIZE);
      const answer = await invoke<CatalogListRow[]>("catalog_list", { filter });
      if (mine !== serial.current) return;
      const list = Array.isArray(answer) ? answer : [];
      setFailed(false);
      setHasMore(list.length === limit);
      if (kind === "next") {
        lastPage.current = page;
        // Photos catalogued meanwhile shift the pages: a row already shown is not shown twice.
        setRows((prev) => {
          const shown = new Set(prev.map((r) => r.asset_id));
          return prev.concat(list.filter((r) => !shown.has(r.asset_id)));
        });
      } else {
        if (kind === "fresh") lastPage.current = 0;
        shownSearch.current = search;
        setRows(list);
        if (kind === "fresh") live.current.onFreshRows();
      }
      if (kind === "all") setReloads((n) => n + 1);
    } catch (err) {
      if (mine === serial.current && mounted.current) {
        setFailed(true);
        live.current.toast(`Catalog query failed: ${errorText(err)}`, "error");
      }
    } finally {
      if (mine === serial.current) {
        running.current = null;
        setLoading(null);
        setSettled(true);
      }
    }
  }, []);

  // A new scope starts the grid afresh at once; typing waits for a pause.
  const scopeKey = JSON.stringify([scope.volumeId, scope.folderVolumeId, scope.folder, scope.searchText]);
  const searchKey = JSON.stringify([search.text, search.fields, search.date, search.from, search.to, search.sort]);
  const shownScope = useRef<string | null>(null);
  useEffect(() => {
    if (shownScope.current !== scopeKey) {
      shownScope.current = scopeKey;
      serial.current++;
      running.current = null;
      lastPage.current = 0;
      shownSearch.current = null;
      setRows([]);
      setHasMore(false);
      setSettled(false);
      void load("fresh");
      return;
    }
    const timer = setTimeout(() => void load("fresh"), 200);
    return () => clearTimeout(timer);
  }, [scopeKey, searchKey, load]);

  // A load still on its way when the grid is left toasts nothing: the grid is not shown.
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const reloadAll = useCallback(() => void load("all"), [load]);

  useEffect(() => {
    let signature: string | null = null;
    let stopped = false;
    const poll = async () => {
      try {
        const volumes = await invoke<{ id: number; is_online: boolean }[]>("catalog_volumes");
        if (stopped || !Array.isArray(volumes)) return;
        const next = volumeSignature(volumes);
        if (signature !== null && next !== signature) reloadAll();
        signature = next;
      } catch {
        // A failed poll keeps what is shown.
      }
    };
    void poll();
    const timer = setInterval(() => void poll(), VOLUME_POLL_MS);
    const off = onWindowEvent(PENDING_EDITS_CHANGED, reloadAll);
    return () => {
      stopped = true;
      clearInterval(timer);
      off();
    };
  }, [reloadAll]);

  const loadNext = useCallback(() => {
    if (live.current.hasMore && running.current === null) void load("next");
  }, [load]);
  const reloadFresh = useCallback(() => void load("fresh"), [load]);

  return { rows, hasMore, loading, settled, failed, reloads, loadNext, reloadFresh };
}
