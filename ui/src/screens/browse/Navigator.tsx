// The folder navigator: favourites, recent folders and the local storage tree,
// one folder level listed at a time and watched while it is expanded.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "../../core/bridge";
import { listen } from "../../core/bridge";
import { onWindowEvent } from "../../core/windowBus";
import { BROWSE_DRAWN_MARK, markDrawn } from "../../core/drawnMark";
import { useToast } from "../../services/toast/ToastProvider";
import { Modal } from "../../services/modal/Modal";
import {
  ancestorsToReveal,
  clampSplit,
  DEFAULT_HIDDEN_HOME,
  DEFAULT_SECTIONS,
  findRoot,
  NAV_KEYS,
  processedFolders,
  processedTitle,
  pushRecent,
  readSections,
  readTextList,
  rebaseList,
  type ProcessedFolder,
  type SectionState,
} from "./navigatorLists";
import { lastComponent } from "./paths";
import { pickFolder } from "./SearchPanel";
import { FolderIcon } from "../../theme/icons";
import { CatalogSidebarPanel } from "./catalog/CatalogSidebarPanel";
import type { CatalogScope } from "./catalog/types";

export interface DirEntryInfo {
  path: string;
  name: string;
  has_children: boolean;
}

interface Mount {
  path: string;
  name: string;
}

// Centres the folder's row in the local storage list when it is out of view;
// a row not built yet is waited for (5 s at most). Answers a cancel.
export function scrollRowIntoView(
  container: HTMLElement,
  folder: string,
): () => void {
  const attempt = (): boolean => {
    const rows = [
      ...container.querySelectorAll<HTMLElement>("[data-vyn-drop-path]"),
    ].filter((r) => r.dataset.vynDropPath === folder);
    const row = rows[rows.length - 1];
    if (!row) return false;
    const box = container.getBoundingClientRect();
    const header =
      container.querySelector<HTMLElement>(".sticky")?.offsetHeight ?? 0;
    const r = row.getBoundingClientRect();
    if (r.top < box.top + header || r.bottom > box.bottom)
      container.scrollTop += r.top + r.height / 2 - (box.top + box.height / 2);
    return true;
  };
  if (attempt()) return () => {};
  const observer = new MutationObserver(() => {
    if (attempt()) stop();
  });
  const timer = setTimeout(() => stop(), 5000);
  const stop = () => {
    observer.disconnect();
    clearTimeout(timer);
  };
  observer.observe(container, { childList: true, subtree: true });
  return stop;
}

// Expanded nodes that re-list when the window regains focus.
const focusNodes = new Set<() => void>();
let focusTimer: ReturnType<typeof setTimeout> | undefined;

export function refreshOpenFolderNodes(): void {
  const queue = [...focusNodes];
  let running = 0;
  const next = () => {
    while (running < 3 && queue.length > 0) {
      const relist = queue.shift()!;
      running++;
      Promise.resolve(relist()).finally(() => {
        running--;
        next();
      });
    }
  };
  next();
}

function onWindowFocus() {
  clearTimeout(focusTimer);
  focusTimer = setTimeout(refreshOpenFolderNodes, 150);
}

function registerFocusNode(relist: () => void): () => void {
  if (focusNodes.size === 0) window.addEventListener("focus", onWindowFocus);
  focusNodes.add(relist);
  return () => {
    focusNodes.delete(relist);
    if (focusNodes.size === 0)
      window.removeEventListener("focus", onWindowFocus);
  };
}

const settingText = (key: string) =>
  invoke<string | null>("settings_get", { key }).then(
    (v) => v,
    () => undefined,
  );
const store = (key: string, value: unknown) =>
  void invoke("settings_set", {
    key,
    value: typeof value === "string" ? value : JSON.stringify(value),
  }).catch(() => {});

interface TreeCtx {
  current: string | null;
  favorites: string[];
  processed: Map<string, ProcessedFolder>;
  onOpen: (path: string) => void;
  toggleFavorite: (path: string) => void;
  onMenu: (path: string, x: number, y: number) => void;
  hiddenHome: string[];
  revealHidden: boolean;
  setRevealHidden: (v: boolean) => void;
  home: string | null;
  dropTarget: string | null;
  armDrag: (path: string, e: React.PointerEvent) => void;
}

function FolderRow({
  path,
  name,
  depth,
  ctx,
  arrow,
  expanded,
  onToggle,
  dimmed,
}: {
  path: string;
  name: string;
  depth: number;
  ctx: TreeCtx;
  arrow: boolean;
  expanded: boolean;
  onToggle?: () => void;
  dimmed?: boolean;
}) {
  const fav = ctx.favorites.includes(path);
  const processed = ctx.processed.get(path);
  return (
    <div
      className={
        "nav-row" +
        (ctx.current === path ? " current" : "") +
        (dimmed ? " dimmed" : "") +
        (ctx.dropTarget === path ? " drop-target" : "")
      }
      data-vyn-drop-path={path}
      onPointerDown={(e) => ctx.armDrag(path, e)}
      style={{ paddingLeft: 4 + depth * 12 }}
      title={`${path}\nDouble-click to open`}
      onDoubleClick={() => ctx.onOpen(path)}
      onContextMenu={(e) => {
        e.preventDefault();
        ctx.onMenu(path, e.clientX, e.clientY);
      }}
    >
      <button
        type="button"
        className="nav-arrow"
        style={{ visibility: arrow ? "visible" : "hidden" }}
        aria-label={expanded ? "Collapse" : "Expand"}
        onClick={onToggle}
      >
        {expanded ? "▾" : "▸"}
      </button>
      <span className="nav-icon" aria-hidden>
        <FolderIcon />
      </span>
      <span className="nav-name">{name}</span>
      {processed && (
        <span className="nav-processed" title={processedTitle(processed)}>
          •
        </span>
      )}
      <button
        type="button"
        className={"nav-star" + (fav ? " on" : "")}
        title={fav ? "Remove from favorites" : "Add to favorites"}
        aria-label={fav ? "Remove from favorites" : "Add to favorites"}
        onClick={() => ctx.toggleFavorite(path)}
      >
        {fav ? "★" : "☆"}
      </button>
    </div>
  );
}

export function FolderTreeNode({
  path,
  name,
  depth,
  ctx,
  expandedSet,
  setExpanded,
  flattened = false,
  parentSaysChildren = true,
}: {
  path: string;
  name: string;
  depth: number;
  ctx: TreeCtx;
  expandedSet: ReadonlySet<string>;
  setExpanded: (path: string, on: boolean) => void;
  flattened?: boolean;
  parentSaysChildren?: boolean;
}) {
  const expanded = flattened || expandedSet.has(path);
  const [children, setChildren] = useState<DirEntryInfo[] | null>(null);
  const [loading, setLoading] = useState(false);

  const relist = useCallback(
    async (quiet: boolean) => {
      if (!quiet) setLoading(true);
      const list = await invoke<DirEntryInfo[]>("browse_list_directory", {
        path,
      }).catch(() => [] as DirEntryInfo[]);
      setChildren(Array.isArray(list) ? list : []);
      setLoading(false);
    },
    [path],
  );

  useEffect(() => {
    if (expanded && children === null) void relist(false);
  }, [expanded, children, relist]);

  useEffect(() => {
    if (!expanded) return;
    void invoke("dir_watch_subscribe", { path }).catch(() => {});
    const off = listen("dir-changed", (payload) => {
      if ((payload as { path?: unknown } | null)?.path === path)
        void relist(true);
    });
    const offFocus = registerFocusNode(() => relist(true));
    return () => {
      off();
      offFocus();
      void invoke("dir_watch_unsubscribe", { path }).catch(() => {});
    };
  }, [expanded, path, relist]);

  const isHomeChild = (c: DirEntryInfo) =>
    flattened &&
    path === ctx.home &&
    ctx.hiddenHome.some((h) => h.toLowerCase() === c.name.toLowerCase());
  const visible = (children ?? []).filter(
    (c) => !isHomeChild(c) || ctx.revealHidden,
  );
  const hidden = (children ?? []).filter(isHomeChild);
  const arrow =
    parentSaysChildren &&
    !(children !== null && children.length === 0 && !loading);
  const childDepth = flattened ? depth : depth + 1;

  return (
    <>
      {!flattened && (
        <FolderRow
          path={path}
          name={name}
          depth={depth}
          ctx={ctx}
          arrow={arrow}
          expanded={expanded}
          onToggle={() => setExpanded(path, !expanded)}
        />
      )}
      {expanded && (
        <div className="nav-children">
          {loading && children === null && (
            <div
              className="nav-note"
              style={{ paddingLeft: 4 + childDepth * 12 }}
            >
              loading…
            </div>
          )}
          {children !== null && children.length === 0 && (
            <div
              className="nav-note"
              style={{ paddingLeft: 4 + childDepth * 12 }}
            >
              (no subfolders)
            </div>
          )}
          {visible.map((c) =>
            isHomeChild(c) ? (
              <div key={c.path} className="dimmed">
                <FolderTreeNode
                  path={c.path}
                  name={c.name}
                  depth={childDepth}
                  ctx={ctx}
                  expandedSet={expandedSet}
                  setExpanded={setExpanded}
                  parentSaysChildren={c.has_children}
                />
              </div>
            ) : (
              <FolderTreeNode
                key={c.path}
                path={c.path}
                name={c.name}
                depth={childDepth}
                ctx={ctx}
                expandedSet={expandedSet}
                setExpanded={setExpanded}
                parentSaysChildren={c.has_children}
              />
            ),
          )}
          {hidden.length > 0 && (
            <button
              type="button"
              className="nav-hidden-line"
              style={{ paddingLeft: 4 + childDepth * 12 }}
              title={
                ctx.revealHidden
                  ? "To keep one on the list, right-click it and choose Show in Local storage."
                  : hidden.map((h) => h.name).join(", ") +
                    ". Hidden to keep this list to your photo folders."
              }
              onClick={() => ctx.setRevealHidden(!ctx.revealHidden)}
            >
              {hidden.length} hidden · {ctx.revealHidden ? "Hide" : "Show"}
            </button>
          )}
        </div>
      )}
    </>
  );
}

type FolderDialog =
  | { kind: "new"; path: string }
  | { kind: "rename"; path: string }
  | { kind: "trash"; path: string };

export interface NavigatorProps {
  current: string | null;
  onSelectFolder: (path: string) => void;
  onFolderDeleted: (path: string) => void;
  onFolderRenamed: (from: string, to: string) => boolean;
  onBindRosters?: (folder: string) => void;
  // A drop target the browse screen's own drag points at.
  externalDropPath?: string | null;
  // The catalog tab's scope, and how to open one; without the latter the
  // pane offers no catalog view.
  catalogScope?: CatalogScope | null;
  onOpenCatalog?: (scope: CatalogScope) => void;
}

export type NavSource = "local" | "catalog";

// Any stored value other than the two sources is ignored.
export function readSource(value: unknown): NavSource | null {
  return value === "local" || value === "catalog" ? value : null;
}

export function Navigator(props: NavigatorProps) {
  const { current, onSelectFolder } = props;
  const { showToast } = useToast();
  const [home, setHome] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [favorites, setFavorites] = useState<string[]>([]);
  const [recent, setRecent] = useState<string[]>([]);
  const [sections, setSections] = useState<SectionState>(DEFAULT_SECTIONS);
  const [expanded, setExpandedList] = useState<string[]>([]);
  const [favExpanded, setFavExpandedList] = useState<string[]>([]);
  const [hiddenHome, setHiddenHome] = useState<string[]>(DEFAULT_HIDDEN_HOME);
  const [revealHidden, setRevealHidden] = useState(false);
  const [split, setSplit] = useState(1 / 3);
  const [source, setSourceState] = useState<NavSource>("local");
  const catalogOffered = props.onOpenCatalog !== undefined;
  const localShown = !catalogOffered || source === "local";
  const setSource = useCallback((next: NavSource) => {
    setSourceState(next);
    store(NAV_KEYS.source, next);
  }, []);
  const [mounts, setMounts] = useState<Mount[] | null>(null);
  const [processed, setProcessed] = useState<Map<string, ProcessedFolder>>(
    new Map(),
  );
  const [menu, setMenu] = useState<{
    path: string;
    x: number;
    y: number;
  } | null>(null);
  const [dialog, setDialog] = useState<FolderDialog | null>(null);
  const paneRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let gone = false;
    void (async () => {
      // Read together: the window's first drawing waits for all of them.
      const [h, fav, rec, exp, favExp, sec, src, ratio, hid] = await Promise.all([
        invoke<string>("browse_home_dir").catch(() => "/"),
        settingText(NAV_KEYS.favorites),
        settingText(NAV_KEYS.recent),
        settingText(NAV_KEYS.expanded),
        settingText(NAV_KEYS.favExpanded),
        settingText(NAV_KEYS.sections),
        settingText(NAV_KEYS.source),
        settingText(NAV_KEYS.split),
        settingText(NAV_KEYS.hiddenHome),
      ]);
      if (gone) return;
      setHome(typeof h === "string" ? h : "/");
      setFavorites(readTextList(fav) ?? []);
      setRecent(readTextList(rec) ?? []);
      setExpandedList(readTextList(exp) ?? []);
      setFavExpandedList(readTextList(favExp) ?? []);
      setSections(readSections(sec));
      const stored = readSource(src);
      if (stored) setSourceState(stored);
      const r =
        typeof ratio === "string" ? Number.parseFloat(ratio) : Number.NaN;
      if (Number.isFinite(r)) setSplit(clampSplit(r));
      const hiddenList = readTextList(hid);
      if (hiddenList) setHiddenHome(hiddenList);
      setLoaded(true);
    })();
    return () => {
      gone = true;
    };
  }, []);

  useEffect(() => {
    if (loaded) markDrawn(BROWSE_DRAWN_MARK);
  }, [loaded]);

  useEffect(() => {
    if (loaded && home && expanded.length === 0) {
      setExpandedList([home]);
      store(NAV_KEYS.expanded, [home]);
    }
  }, [loaded, home, expanded.length]);

  useEffect(() => {
    const read = () =>
      void invoke<Mount[]>("browse_list_mounts").then(
        (m) => setMounts(Array.isArray(m) ? m : []),
        () => setMounts((prev) => prev ?? []),
      );
    read();
    return onWindowEvent("vyn:mounts-changed", read);
  }, []);

  useEffect(() => {
    void invoke<unknown[]>("jobs_list").then(
      (jobs) =>
        Array.isArray(jobs) && setProcessed(processedFolders(jobs as never[])),
      () => {},
    );
  }, [current]);

  useEffect(() => {
    if (!current || !loaded) return;
    setRecent((prev) => {
      const next = pushRecent(prev, current);
      if (next.join("\n") !== prev.join("\n")) store(NAV_KEYS.recent, next);
      return next;
    });
  }, [current, loaded]);

  const followRename = useCallback((from: string, to: string) => {
    const apply = (set: (f: (p: string[]) => string[]) => void, key: string) =>
      set((prev) => {
        const next = rebaseList(prev, from, to);
        if (next.join("\n") !== prev.join("\n")) store(key, next);
        return next;
      });
    apply(setFavorites, NAV_KEYS.favorites);
    apply(setRecent, NAV_KEYS.recent);
    apply(setExpandedList, NAV_KEYS.expanded);
    apply(setFavExpandedList, NAV_KEYS.favExpanded);
  }, []);

  useEffect(
    () =>
      onWindowEvent<{ from?: unknown; to?: unknown }>(
        "vyn:folder-followed",
        (d) => {
          if (typeof d?.from === "string" && typeof d?.to === "string")
            followRename(d.from, d.to);
        },
      ),
    [followRename],
  );

  const roots = useMemo(
    () => [...(mounts ?? []).map((m) => m.path), ...(home ? [home] : [])],
    [mounts, home],
  );

  const pendingScroll = useRef<() => void>(() => {});
  useEffect(() => () => pendingScroll.current(), []);

  const reveal = useCallback(
    (folder: string, withSelf: boolean) => {
      pendingScroll.current();
      if (listRef.current)
        pendingScroll.current = scrollRowIntoView(listRef.current, folder);
      if (home && folder.startsWith(home + "/")) {
        const first = folder.slice(home.length + 1).split("/")[0];
        if (hiddenHome.some((h) => h.toLowerCase() === first.toLowerCase()))
          setRevealHidden(true);
      }
      const root = findRoot(folder, roots);
      if (root === null) return;
      const wanted = ancestorsToReveal(folder, root, withSelf);
      setExpandedList((prev) => {
        const missing = wanted.filter((p) => !prev.includes(p));
        if (missing.length === 0) return prev;
        const next = [...prev, ...missing];
        store(NAV_KEYS.expanded, next);
        return next;
      });
    },
    [home, hiddenHome, roots],
  );

  useEffect(() => {
    if (!current || !loaded || !home || mounts === null || !localShown) return;
    reveal(current, false);
  }, [current, loaded, home, mounts, reveal, localShown]);

  useEffect(
    () =>
      onWindowEvent<{ folder?: unknown }>("vyn:reveal-in-local", (d) => {
        if (typeof d?.folder === "string" && d.folder.startsWith("/")) {
          setSource("local");
          reveal(d.folder, true);
        }
      }),
    [reveal, setSource],
  );

  const toggleFavorite = useCallback((path: string) => {
    setFavorites((prev) => {
      const on = prev.includes(path);
      const next = on ? prev.filter((p) => p !== path) : [...prev, path];
      store(NAV_KEYS.favorites, next);
      if (!on)
        void invoke("index_promote_root", { rootPath: path }).catch(() => {});
      return next;
    });
  }, []);

  const expandedSet = useMemo(() => new Set(expanded), [expanded]);
  const favExpandedSet = useMemo(() => new Set(favExpanded), [favExpanded]);
  const setExpanded = useCallback((path: string, on: boolean) => {
    setExpandedList((prev) => {
      const next = on
        ? [...prev.filter((p) => p !== path), path]
        : prev.filter((p) => p !== path);
      store(NAV_KEYS.expanded, next);
      return next;
    });
  }, []);
  const setFavExpanded = useCallback((path: string, on: boolean) => {
    setFavExpandedList((prev) => {
      const next = on
        ? [...prev.filter((p) => p !== path), path]
        : prev.filter((p) => p !== path);
      store(NAV_KEYS.favExpanded, next);
      return next;
    });
  }, []);

  const toggleSection = (key: "fav" | "recent") =>
    setSections((prev) => {
      const next = { ...prev, [key]: !prev[key] };
      store(NAV_KEYS.sections, next);
      return next;
    });

  const [dragTarget, setDragTarget] = useState<string | null>(null);
  const moveRef = useRef<(from: string, to: string) => void>(() => {});

  // Pressing a row arms a drag; past 4 px the row under the pointer is the target.
  const armDrag = (source: string, e: React.PointerEvent) => {
    if (e.button !== 0) return;
    const x0 = e.clientX;
    const y0 = e.clientY;
    let dragging = false;
    let target: string | null = null;
    const move = (ev: PointerEvent) => {
      if (!dragging && Math.hypot(ev.clientX - x0, ev.clientY - y0) < 4) return;
      dragging = true;
      const under = document
        .elementFromPoint(ev.clientX, ev.clientY)
        ?.closest<HTMLElement>("[data-vyn-drop-path]");
      const path = under?.dataset.vynDropPath ?? null;
      target = path && path !== source ? path : null;
      setDragTarget(target);
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      setDragTarget(null);
      if (dragging && target) moveRef.current(source, target);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const ctx: TreeCtx = {
    dropTarget: props.externalDropPath ?? dragTarget,
    armDrag,
    current,
    favorites,
    processed,
    onOpen: onSelectFolder,
    toggleFavorite,
    onMenu: (path, x, y) => setMenu({ path, x, y }),
    hiddenHome,
    revealHidden,
    setRevealHidden,
    home,
  };

  const startDrag = (e: React.PointerEvent) => {
    const pane = paneRef.current;
    if (!pane) return;
    const rect = pane.getBoundingClientRect();
    let ratio = split;
    const move = (ev: PointerEvent) => {
      ratio = clampSplit((ev.clientY - rect.top) / Math.max(1, rect.height));
      setSplit(ratio);
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      store(NAV_KEYS.split, String(ratio));
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    e.preventDefault();
  };

  const homeName = home ? lastComponent(home) || "Home" : "Home";
  const sources = 1 + (mounts?.length ?? 0) + (home ? 1 : 0);
  const menuIsHomeChild =
    menu !== null &&
    home !== null &&
    menu.path.startsWith(home + "/") &&
    !menu.path.slice(home.length + 1).includes("/");

  const afterOperation = () => refreshOpenFolderNodes();

  // Handled like a rename: the browse screen and the pane's lists follow it.
  const followMove = (from: string, to: string) => {
    afterOperation();
    const taken = props.onFolderRenamed(from, to);
    followRename(from, to);
    if (!taken && current === from) onSelectFolder(to);
  };

  moveRef.current = (from: string, to: string) =>
    void invoke<string>("folder_move", { path: from, destParent: to }).then(
      (moved) => {
        showToast(`Moved to ${lastComponent(to) || to}`, "success");
        followMove(
          from,
          typeof moved === "string" ? moved : `${to}/${lastComponent(from)}`,
        );
      },
      (err) => showToast(String(err), "error"),
    );

  const moveFolder = async (path: string) => {
    try {
      const target = await pickFolder();
      if (!target || target === path) return;
      const moved = await invoke<string>("folder_move", {
        path,
        destParent: target,
      });
      showToast(`Moved to ${lastComponent(target) || target}`, "success");
      followMove(
        path,
        typeof moved === "string" ? moved : `${target}/${lastComponent(path)}`,
      );
    } catch (err) {
      showToast(String(err), "error");
    }
  };

  return (
    <div className="browse-nav" ref={paneRef} onClick={() => setMenu(null)}>
      <div className="nav-upper" style={{ height: `${split * 100}%` }}>
        <div className="nav-section">
          <button
            type="button"
            className="nav-section-head"
            onClick={() => toggleSection("fav")}
          >
            ★ Favorites <span className="nav-count">{favorites.length}</span>
          </button>
          {sections.fav &&
            (favorites.length === 0 ? (
              <div className="nav-note">Right-click any folder to add</div>
            ) : (
              favorites.map((f) => (
                <FolderTreeNode
                  key={f}
                  path={f}
                  name={lastComponent(f) || f}
                  depth={0}
                  ctx={ctx}
                  expandedSet={favExpandedSet}
                  setExpanded={setFavExpanded}
                />
              ))
            ))}
        </div>
        <div className="nav-section">
          <button
            type="button"
            className="nav-section-head"
            onClick={() => toggleSection("recent")}
          >
            Recent <span className="nav-count">{recent.length}</span>
          </button>
          {sections.recent &&
            (recent.length === 0 ? (
              <div className="nav-note">No recent folders yet</div>
            ) : (
              recent.map((r) => (
                <FolderRow
                  key={r}
                  path={r}
                  name={lastComponent(r) || r}
                  depth={0}
                  ctx={ctx}
                  arrow={false}
                  expanded={false}
                />
              ))
            ))}
        </div>
      </div>
      <div
        className="nav-handle"
        title="Drag to resize"
        onPointerDown={startDrag}
      />
      {catalogOffered && (
        <div className="nav-source" role="tablist">
          {(
            [
              ["local", "Local", "Browse drives and folders on this computer"],
              ["catalog", "Catalog", "Browse the offline archive — cached previews, drives can be unplugged"],
            ] as const
          ).map(([key, label, tip]) => (
            <button
              key={key}
              type="button"
              role="tab"
              aria-selected={source === key}
              className={source === key ? "active" : undefined}
              title={tip}
              onClick={() => setSource(key)}
            >
              {label}
            </button>
          ))}
        </div>
      )}
      {!localShown && props.onOpenCatalog && (
        <div className="nav-catalog">
          <CatalogSidebarPanel active={props.catalogScope ?? null} onOpen={props.onOpenCatalog} />
        </div>
      )}
      {localShown && (
      <div className="nav-local" ref={listRef}>
        <div className="nav-section-head sticky">
          Local storage <span className="nav-count">{sources} sources</span>
        </div>
        {loaded && (
          <>
            <FolderTreeNode
              path="/"
              name="Computer"
              depth={0}
              ctx={ctx}
              expandedSet={expandedSet}
              setExpanded={setExpanded}
            />
            {(mounts ?? []).map((m) => (
              <FolderTreeNode
                key={m.path}
                path={m.path}
                name={m.name}
                depth={0}
                ctx={ctx}
                expandedSet={expandedSet}
                setExpanded={setExpanded}
              />
            ))}
            {home && (
              <div className="nav-home" aria-label={homeName}>
                <FolderTreeNode
                  path={home}
                  name={homeName}
                  depth={0}
                  ctx={ctx}
                  expandedSet={expandedSet}
                  setExpanded={setExpanded}
                  flattened
                />
              </div>
            )}
          </>
        )}
      </div>
      )}
      {menu && (
        <div
          className="nav-menu"
          role="menu"
          style={{ left: menu.x, top: menu.y }}
          onClick={(e) => e.stopPropagation()}
        >
          <div className="nav-menu-title">
            {lastComponent(menu.path) || menu.path}
          </div>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              toggleFavorite(menu.path);
              setMenu(null);
            }}
          >
            {favorites.includes(menu.path)
              ? "Remove from favorites"
              : "Add to favorites"}
          </button>
          {menuIsHomeChild && (
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                const name = lastComponent(menu.path);
                setHiddenHome((prev) => {
                  const on = prev.some(
                    (h) => h.toLowerCase() === name.toLowerCase(),
                  );
                  const next = on
                    ? prev.filter((h) => h.toLowerCase() !== name.toLowerCase())
                    : [...prev, name];
                  store(NAV_KEYS.hiddenHome, next);
                  return next;
                });
                setMenu(null);
              }}
            >
              {hiddenHome.some(
                (h) =>
                  h.toLowerCase() === lastComponent(menu.path).toLowerCase(),
              )
                ? "Show in Local storage"
                : "Hide from Local storage"}
            </button>
          )}
          {props.onBindRosters && (
            <>
              <hr />
              <button
                type="button"
                role="menuitem"
                onClick={() => {
                  props.onBindRosters!(menu.path);
                  setMenu(null);
                }}
              >
                Set roster…
              </button>
            </>
          )}
          <hr />
          {(["new", "rename", "move", "trash"] as const).map((kind) => (
            <button
              key={kind}
              type="button"
              role="menuitem"
              onClick={() => {
                const path = menu.path;
                setMenu(null);
                if (kind === "move") void moveFolder(path);
                else setDialog({ kind, path });
              }}
            >
              {kind === "new"
                ? "New subfolder…"
                : kind === "rename"
                  ? "Rename…"
                  : kind === "move"
                    ? "Move to folder…"
                    : "Move to Trash"}
            </button>
          ))}
        </div>
      )}
      {dialog && (
        <FolderDialogView
          dialog={dialog}
          onClose={() => setDialog(null)}
          onDone={(kind, path, result) => {
            setDialog(null);
            afterOperation();
            if (kind === "new") onSelectFolder(result);
            else if (kind === "rename") {
              const taken = props.onFolderRenamed(path, result);
              followRename(path, result);
              if (!taken && current === path) onSelectFolder(result);
            } else props.onFolderDeleted(path);
          }}
          toast={showToast}
        />
      )}
    </div>
  );
}

function FolderDialogView({
  dialog,
  onClose,
  onDone,
  toast,
}: {
  dialog: FolderDialog;
  onClose: () => void;
  onDone: (kind: FolderDialog["kind"], path: string, result: string) => void;
  toast: ReturnType<typeof useToast>["showToast"];
}) {
  const name = lastComponent(dialog.path) || dialog.path;
  const [text, setText] = useState(dialog.kind === "rename" ? name : "");
  const [busy, setBusy] = useState(false);
  const title =
    dialog.kind === "new"
      ? "New subfolder"
      : dialog.kind === "rename"
        ? "Rename folder"
        : "Move folder to Trash?";
  const submit = async () => {
    const trimmed = text.trim();
    if (dialog.kind !== "trash" && !trimmed) {
      toast(
        dialog.kind === "new"
          ? "Folder name is required"
          : "New name is required",
        "error",
      );
      return;
    }
    setBusy(true);
    try {
      if (dialog.kind === "new") {
        const made = await invoke<string>("folder_create", {
          parentPath: dialog.path,
          name: trimmed,
        });
        toast(`Created ${trimmed}`, "success");
        onDone(
          "new",
          dialog.path,
          typeof made === "string" ? made : `${dialog.path}/${trimmed}`,
        );
      } else if (dialog.kind === "rename") {
        const moved = await invoke<string>("folder_rename", {
          path: dialog.path,
          newName: trimmed,
        });
        toast(`Renamed to ${trimmed}`, "success");
        const parent =
          dialog.path.slice(0, dialog.path.lastIndexOf("/")) || "/";
        onDone(
          "rename",
          dialog.path,
          typeof moved === "string" ? moved : `${parent}/${trimmed}`,
        );
      } else {
        await invoke("folder_trash", { path: dialog.path });
        toast("Moved to Trash", "success");
        onDone("trash", dialog.path, "");
      }
    } catch (err) {
      toast(String(err), "error");
      setBusy(false);
    }
  };
  return (
    <Modal
      title={title}
      onClose={() => !busy && onClose()}
      onEnter={() => void submit()}
      actions={
        <>
          <button type="button" disabled={busy} onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            disabled={busy}
            className={dialog.kind === "trash" ? "danger" : undefined}
            onClick={() => void submit()}
          >
            {dialog.kind === "new"
              ? "Create"
              : dialog.kind === "rename"
                ? "Rename"
                : "Move to Trash"}
          </button>
        </>
      }
    >
      {dialog.kind === "trash" ? (
        <p>
          Move {name} and everything inside it to the Trash? You can recover it
          from the Trash in the file manager.
        </p>
      ) : (
        <>
          <p>{dialog.kind === "new" ? `Inside ${name}` : `Renaming ${name}`}</p>
          <input
            autoFocus
            value={text}
            placeholder={dialog.kind === "new" ? "Folder name" : "New name"}
            onChange={(e) => setText(e.target.value)}
          />
        </>
      )}
    </Modal>
  );
}
