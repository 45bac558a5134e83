// The browse sidebar's Catalog view: saved searches, all photos, drives and their folders.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "../../../core/bridge";
import { onWindowEvent } from "../../../core/windowBus";
import { Modal } from "../../../services/modal/Modal";
import { formatCount } from "../../catalog/format";
import type { CatalogFolder, CatalogStats, CatalogSubfolder, CatalogVolume } from "../../catalog/types";
import {
  readSavedSearches,
  SAVED_SEARCHES_CHANGED,
  SAVED_SEARCHES_OPEN_KEY,
  writeSavedSearches,
  type SavedSearch,
} from "./savedSearches";
import { ALL_SCOPE, sameScope, type CatalogScope } from "./types";
import "./catalogSide.css";

export const SIDEBAR_POLL_MS = 8_000;
export const ROOT_FILES = "(root files)";

export interface CatalogSidebarPanelProps {
  /** The scope of the open catalog tab, highlighted in the list. */
  active: CatalogScope | null;
  onOpen: (scope: CatalogScope) => void;
}

const INDENT_PX = 24;
const LEVEL_PX = 14;

const folderKey = (volumeId: number, path: string) => `${volumeId}\n${path}`;

export const searchScope = (s: SavedSearch): CatalogScope => ({ ...ALL_SCOPE, searchText: s.text, label: s.name });
const driveScope = (v: CatalogVolume): CatalogScope => ({ ...ALL_SCOPE, volumeId: v.id, label: v.label });
const folderScope = (volumeId: number, path: string, name: string): CatalogScope => ({
  ...ALL_SCOPE,
  folderVolumeId: volumeId,
  folder: path,
  label: name,
});

/** The name after a rename: the other entry already under that name gives way, as a save does. */
export function renamedSearches(list: SavedSearch[], from: string, to: string): SavedSearch[] {
  // Gone meanwhile: nothing is renamed, so nothing gives way.
  if (!list.some((e) => e.name === from)) return list;
  return list
    .filter((e) => e.name === from || e.name !== to)
    .map((e) => (e.name === from ? { ...e, name: to } : e));
}

const countFilter = (text: string) => ({
  text,
  volume_id: null,
  folder_volume_id: null,
  folder: null,
  limit: 0,
  offset: 0,
});

export function CatalogSidebarPanel({ active, onOpen }: CatalogSidebarPanelProps) {
  const [volumes, setVolumes] = useState<CatalogVolume[] | null>(null);
  const [folders, setFolders] = useState<CatalogFolder[]>([]);
  const [stats, setStats] = useState<CatalogStats | null>(null);
  const [searches, setSearches] = useState<SavedSearch[]>([]);
  const [searchesOpen, setSearchesOpen] = useState(true);
  const [counts, setCounts] = useState<ReadonlyMap<string, number>>(new Map());
  const [ingests, setIngests] = useState(0);
  const [openDrives, setOpenDrives] = useState<ReadonlySet<number>>(new Set());
  const [openFolders, setOpenFolders] = useState<ReadonlySet<string>>(new Set());
  const [children, setChildren] = useState<ReadonlyMap<string, CatalogSubfolder[]>>(new Map());
  const [menu, setMenu] = useState<{ search: SavedSearch; x: number; y: number } | null>(null);
  const [renaming, setRenaming] = useState<SavedSearch | null>(null);
  const openFoldersRef = useRef(openFolders);
  openFoldersRef.current = openFolders;
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  // Loads overlap (poll and events): an answer older than the one shown is dropped.
  const started = useRef(0);
  const shown = useRef(0);
  const load = useCallback(async () => {
    const generation = ++started.current;
    const [v, f, s, saved] = await Promise.allSettled([
      invoke<CatalogVolume[]>("catalog_volumes"),
      invoke<CatalogFolder[]>("catalog_folders"),
      invoke<CatalogStats>("catalog_stats"),
      readSavedSearches(),
    ]);
    if (!live.current || generation < shown.current) return;
    shown.current = generation;
    // Whatever failed keeps what is shown.
    if (v.status === "fulfilled" && Array.isArray(v.value)) setVolumes(v.value);
    if (f.status === "fulfilled" && Array.isArray(f.value)) setFolders(f.value);
    if (s.status === "fulfilled" && s.value) setStats(s.value);
    if (saved.status === "fulfilled") setSearches(saved.value);
  }, []);

  useEffect(() => {
    void load();
    const timer = setInterval(() => void load(), SIDEBAR_POLL_MS);
    const off = onWindowEvent(SAVED_SEARCHES_CHANGED, () => void load());
    return () => {
      clearInterval(timer);
      off();
    };
  }, [load]);

  useEffect(() => {
    void invoke<string | null>("settings_get", { key: SAVED_SEARCHES_OPEN_KEY }).then(
      (v) => live.current && setSearchesOpen(v !== "0"),
      () => {},
    );
  }, []);

  // A folder's listings overlap (opened, then an ingest): only the latest one's answer is taken.
  const childLoads = useRef(new Map<string, number>());
  const loadChildren = useCallback(async (key: string, volumeId: number, parent: string) => {
    const serial = (childLoads.current.get(key) ?? 0) + 1;
    childLoads.current.set(key, serial);
    try {
      const kids = await invoke<CatalogSubfolder[]>("catalog_subfolders", { volumeId, parent });
      if (!live.current || childLoads.current.get(key) !== serial) return;
      setChildren((m) => new Map(m).set(key, Array.isArray(kids) ? kids : []));
    } catch {
      // Closed again, so that opening it retries.
      if (!live.current || childLoads.current.get(key) !== serial) return;
      setOpenFolders((s) => {
        const next = new Set(s);
        next.delete(key);
        return next;
      });
    }
  }, []);

  // An ingest may have added folders and photos: the open rows list again, the searches count again.
  useEffect(
    () =>
      onWindowEvent("vyn:catalog-ingest-done", () => {
        for (const key of openFoldersRef.current) {
          const cut = key.indexOf("\n");
          void loadChildren(key, Number(key.slice(0, cut)), key.slice(cut + 1));
        }
        setIngests((n) => n + 1);
      }),
    [loadChildren],
  );

  // Counted one search after another, again when the set of texts changes or after an ingest.
  const texts = useMemo(() => [...new Set(searches.map((s) => s.text))].sort(), [searches]);
  const textsKey = texts.join("\n");
  useEffect(() => {
    let current = true;
    void (async () => {
      for (const text of texts) {
        try {
          const n = await invoke<number>("catalog_count", { filter: countFilter(text) });
          if (!current) return;
          if (typeof n === "number") setCounts((m) => new Map(m).set(text, n));
        } catch {
          if (!current) return;
        }
      }
    })();
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [textsKey, ingests]);

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    window.addEventListener("pointerdown", close);
    return () => window.removeEventListener("pointerdown", close);
  }, [menu]);

  const toggleSearches = () =>
    setSearchesOpen((open) => {
      void invoke("settings_set", { key: SAVED_SEARCHES_OPEN_KEY, value: open ? "0" : "1" }).catch(() => {});
      return !open;
    });

  const toggleDrive = (id: number) =>
    setOpenDrives((s) => {
      const next = new Set(s);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  const toggleFolder = (volumeId: number, path: string) => {
    const key = folderKey(volumeId, path);
    const opening = !openFolders.has(key);
    setOpenFolders((s) => {
      const next = new Set(s);
      if (!next.delete(key)) next.add(key);
      return next;
    });
    if (opening && !children.has(key)) void loadChildren(key, volumeId, path);
  };

  // The list as stored now, so a change made elsewhere meanwhile is kept; failures are ignored.
  const removeSearch = async (name: string) => {
    try {
      const list = await readSavedSearches();
      await writeSavedSearches(list.filter((e) => e.name !== name));
    } catch {
      // ignored
    }
  };
  const renameSearch = async (from: string, to: string) => {
    try {
      const list = await readSavedSearches();
      await writeSavedSearches(renamedSearches(list, from, to));
    } catch {
      // ignored
    }
  };

  const row = (scope: CatalogScope) =>
    "cat-side-row" + (active !== null && sameScope(active, scope) ? " active" : "");

  const folderRows = (volumeId: number, list: { path: string; name: string; count: number; canOpen: boolean }[], level: number) =>
    list.map((f) => {
      const key = folderKey(volumeId, f.path);
      const open = f.canOpen && openFolders.has(key);
      const kids = children.get(key);
      const scope = folderScope(volumeId, f.path, f.name);
      const noteStyle = { paddingLeft: INDENT_PX + LEVEL_PX * (level + 1) };
      return (
        <div key={key}>
          <div
            role="button"
            tabIndex={0}
            className={row(scope) + " cat-side-folder"}
            style={{ paddingLeft: INDENT_PX + LEVEL_PX * level }}
            title={`${f.path || ROOT_FILES} · ${formatCount(f.count)} photos`}
            onClick={() => onOpen(scope)}
          >
            {f.canOpen ? (
              <button
                type="button"
                className="cat-side-toggle"
                aria-expanded={open}
                title={open ? "Collapse" : "Show subfolders"}
                onClick={(e) => {
                  e.stopPropagation();
                  toggleFolder(volumeId, f.path);
                }}
              >
                {open ? "▾" : "▸"}
              </button>
            ) : (
              <span className="cat-side-toggle-space" />
            )}
            <span className="cat-side-name">{f.name}</span>
            <span className="nav-count">{formatCount(f.count)}</span>
          </div>
          {open &&
            (kids === undefined ? (
              <div className="nav-note" style={noteStyle}>
                Loading…
              </div>
            ) : kids.length === 0 ? (
              <div className="nav-note" style={noteStyle}>
                No subfolders
              </div>
            ) : (
              folderRows(
                volumeId,
                kids.map((k) => ({ path: k.path, name: k.name, count: k.asset_count, canOpen: k.has_children })),
                level + 1,
              )
            ))}
        </div>
      );
    });

  return (
    <div className="cat-side">
      <div className="cat-side-head">
        <span className="cat-side-title">Catalog</span>
        {stats && <span className="nav-count">{formatCount(stats.asset_count)} photos</span>}
      </div>
      <div className="nav-note">Offline archive — browses cached previews, drives can be unplugged.</div>
      {volumes === null ? (
        <div className="nav-note">Loading catalog…</div>
      ) : volumes.length === 0 ? (
        <div className="nav-note">Nothing cataloged yet — add folders on the Catalog page.</div>
      ) : (
        <>
          {searches.length > 0 && (
            <div className="cat-side-searches">
              <button
                type="button"
                className="nav-section-head"
                aria-expanded={searchesOpen}
                title={searchesOpen ? "Collapse saved searches" : "Show saved searches"}
                onClick={toggleSearches}
              >
                Saved searches
                {!searchesOpen && <span className="nav-count">{searches.length}</span>}
              </button>
              {searchesOpen &&
                searches.map((s, i) => {
                  const count = counts.get(s.text);
                  return (
                    <div
                      // A hand-edited setting may repeat a name.
                      key={`${i}\n${s.name}`}
                      role="button"
                      tabIndex={0}
                      className={row(searchScope(s)) + " cat-side-search"}
                      title={`Search catalog for "${s.text}"`}
                      onClick={() => onOpen(searchScope(s))}
                      onContextMenu={(e) => {
                        e.preventDefault();
                        setMenu({ search: s, x: e.clientX, y: e.clientY });
                      }}
                    >
                      <span className="cat-side-name">{s.name}</span>
                      {count !== undefined && <span className="nav-count">{formatCount(count)}</span>}
                    </div>
                  );
                })}
            </div>
          )}
          <div
            role="button"
            tabIndex={0}
            className={row(ALL_SCOPE) + " cat-side-all"}
            onClick={() => onOpen(ALL_SCOPE)}
          >
            <span className="cat-side-name">All cataloged photos</span>
          </div>
          {volumes.map((v) => {
            const open = openDrives.has(v.id);
            const top = folders.filter((f) => f.volume_id === v.id);
            return (
              <div key={v.id} className="cat-side-drive-block">
                <div
                  role="button"
                  tabIndex={0}
                  className={row(driveScope(v)) + " cat-side-drive"}
                  title={
                    v.is_online
                      ? `${v.label} — connected, full-res available`
                      : `${v.label} — offline, previews only`
                  }
                  onClick={() => onOpen(driveScope(v))}
                >
                  <button
                    type="button"
                    className="cat-side-toggle"
                    aria-expanded={open}
                    title={open ? "Collapse" : "Expand folders"}
                    onClick={(e) => {
                      e.stopPropagation();
                      toggleDrive(v.id);
                    }}
                  >
                    {open ? "▾" : "▸"}
                  </button>
                  <span className={"cat-side-dot" + (v.is_online ? " online" : "")} />
                  <span className="cat-side-name">{v.label}</span>
                  {!v.is_online && <span className="cat-side-offline">offline</span>}
                </div>
                {open &&
                  (top.length === 0 ? (
                    <div className="nav-note" style={{ paddingLeft: INDENT_PX }}>
                      No folders cataloged yet.
                    </div>
                  ) : (
                    folderRows(
                      v.id,
                      top.map((f) => ({
                        path: f.folder,
                        name: f.folder || ROOT_FILES,
                        count: f.asset_count,
                        canOpen: f.folder !== "",
                      })),
                      0,
                    )
                  ))}
              </div>
            );
          })}
        </>
      )}
      {menu && (
        <div
          className="nav-menu"
          role="menu"
          style={{ position: "fixed", left: menu.x, top: menu.y }}
          onPointerDown={(e) => e.stopPropagation()}
        >
          <div className="nav-menu-title">{menu.search.name}</div>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setRenaming(menu.search);
              setMenu(null);
            }}
          >
            Rename…
          </button>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              void removeSearch(menu.search.name);
              setMenu(null);
            }}
          >
            Remove Saved Search
          </button>
        </div>
      )}
      {renaming && (
        <RenameDialog
          search={renaming}
          onClose={() => setRenaming(null)}
          onRename={(name) => {
            setRenaming(null);
            if (name !== renaming.name) void renameSearch(renaming.name, name);
          }}
        />
      )}
    </div>
  );
}

function RenameDialog({
  search,
  onClose,
  onRename,
}: {
  search: SavedSearch;
  onClose: () => void;
  onRename: (name: string) => void;
}) {
  const [name, setName] = useState(search.name);
  const trimmed = name.trim();
  const submit = () => trimmed && onRename(trimmed);
  return (
    <Modal
      title="Rename saved search"
      onClose={onClose}
      onEnter={submit}
      actions={
        <>
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" disabled={!trimmed} onClick={submit}>
            Rename
          </button>
        </>
      }
    >
      <p>{`Searches for “${search.text}”`}</p>
      <input autoFocus value={name} placeholder="New name" onChange={(e) => setName(e.target.value)} />
    </Modal>
  );
}
