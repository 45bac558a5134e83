// The signed-in account's galleries: the folder tree on the left, the open
// gallery's photos on the right, with search, selection, transfers and the
// gallery, folder and share dialogs.
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type MouseEvent as ReactMouseEvent,
  type UIEvent,
} from "react";
import type { CloudMe } from "../../cloud/account";
import { cloudServiceAddresses, type CloudServiceAddresses } from "../../cloud/imageAddress";
import {
  folderRights,
  galleryRights,
  mayCreateIn,
  offersNewFolder,
  offersNewGallery,
  UNRESTRICTED,
  type FolderRights,
} from "../../cloud/rights";
import type { CloudFolder, CloudFolderAccess, CloudGallery, CloudMatchesPage, CloudPhoto, CloudPhotosPage } from "../../cloud/types";
import { runCloudUpload, stopCloudUpload, UploadBusyError, useUploadRun } from "../../cloud/uploadRun";
import { isEditableTarget } from "../../app/shortcuts";
import { openFileDialog, openFolderDialog } from "../../core/nativeDialogs";
import { storageGet, storageRemove, storageSet } from "../../core/storage";
import { modalOpen } from "../../core/surfaces";
import { errorText, type Invoke, type ListenCore, type ShowToast, type Tasks } from "../../runners/env";
import {
  clickSelection,
  deleteNotice,
  downloadAllNotice,
  downloadSelectionNotice,
  effectiveScope,
  emptyText,
  FRESHNESS_MS,
  FRESHNESS_TICK_MS,
  groupsByGallery,
  loadedText,
  photoCount,
  loadMoreLabel,
  PAGE_SIZE,
  pageRequest,
  progressToastText,
  SCROLL_MORE_PX,
  SEARCH_DELAY_MS,
  singleDownloadNotice,
  toggleAll,
  UPLOAD_EXTENSIONS,
  uploadNotice,
  viewerStart,
  type DeleteTarget,
  type DownloadResult,
  type GroupsStopped,
  type Notice,
  type SearchScope,
  type Selection,
  type TransferProgress,
} from "./browser";
import {
  ConfirmDeleteDialog,
  GallerySettingsDialog,
  NewFolderDialog,
  NewGalleryDialog,
  StopUploadDialog,
  type GallerySettingsInput,
  type NewGalleryInput,
} from "./CloudDialogs";
import { CloudMatchReview } from "./CloudMatchReview";
import { CloudPhotoViewer } from "./CloudPhotoViewer";
import {
  buildTree,
  filterGalleries,
  galleryTitle,
  initialFolder,
  lastGalleryKey,
  loadExpanded,
  saveExpanded,
} from "./galleryTree";
import { FolderBranch, GalleryItem, PhotoMenu, Tile } from "./CloudBrowserParts";
import { ShareLinksDialog } from "./ShareLinksDialog";

export interface CloudBrowserEnv {
  invoke: Invoke;
  listen: ListenCore;
  tasks: Tasks;
  toast: ShowToast;
}

type Dialog =
  | { kind: "newGallery" }
  | { kind: "settings" }
  | { kind: "newFolder" }
  | { kind: "share" }
  | { kind: "stop"; runId: string }
  | { kind: "delete"; target: DeleteTarget; run: () => void };

const NO_SELECTION: Selection = { ids: new Set(), anchor: null };

export function CloudBrowser({ me, env }: { me: CloudMe; env: CloudBrowserEnv }) {
  const { invoke, listen, toast } = env;
  const clientId = me.client_id;
  const [addresses, setAddresses] = useState<CloudServiceAddresses | null>(null);
  const [galleries, setGalleries] = useState<CloudGallery[]>([]);
  const [folders, setFolders] = useState<CloudFolder[]>([]);
  const [rights, setRights] = useState<FolderRights>(UNRESTRICTED);
  const [listed, setListed] = useState(false);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [filter, setFilter] = useState("");
  const [currentId, setCurrentId] = useState<string | null>(null);
  const [photos, setPhotos] = useState<CloudPhoto[]>([]);
  const [total, setTotal] = useState(0);
  const [loading, setLoading] = useState(false);
  const [searchInput, setSearchInput] = useState("");
  const [search, setSearch] = useState("");
  const [scope, setScope] = useState<SearchScope>("gallery");
  const [selection, setSelection] = useState<Selection>(NO_SELECTION);
  const [pending, setPending] = useState(0);
  const [busy, setBusy] = useState(false);
  const [tagwise, setTagwise] = useState(false);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [viewer, setViewer] = useState<{ start: number; openPanel: boolean } | null>(null);
  const [reviewing, setReviewing] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const upload = useUploadRun();

  const live = useRef(true);
  const generation = useRef(0);
  const firstPageAt = useRef(0);
  const busyRef = useRef(false);
  // Set at once, so a burst of scroll events asks for the next page only once.
  const pageLoading = useRef(false);
  // What the listing holds as soon as a reply is taken in, before the grid is drawn again.
  const listing = useRef({ loaded: 0, total: 0 });
  const host = addresses?.photo_host ?? "";
  const state = useRef({ photos, total, search, scope, currentId, selection, viewer, reviewing, host });
  state.current = { photos, total, search, scope, currentId, selection, viewer, reviewing, host };

  const current = useMemo(() => galleries.find((g) => g.gallery_id === currentId) ?? null, [galleries, currentId]);
  const shown = useMemo(() => photos.filter((p) => !!p.photo_url), [photos]);
  const may = current ? galleryRights(me, current, rights) : { upload: false, manage: false, download: false };

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const notify = useCallback(
    (n: Notice, options: { id?: string; durationMs?: number } = {}) => toast(n.text, n.error ? "error" : "success", options),
    [toast],
  );

  const readGalleries = useCallback(async () => {
    try {
      const list = await invoke<CloudGallery[]>("cloud_list_galleries");
      if (live.current) setGalleries(Array.isArray(list) ? list : []);
      return Array.isArray(list) ? list : [];
    } catch (err) {
      if (live.current) toast(`Couldn't load galleries: ${errorText(err)}`, "error");
      return null;
    }
  }, [invoke, toast]);

  const readFolders = useCallback(async () => {
    const access = await invoke<CloudFolderAccess>("cloud_list_folders").catch(() => null);
    const list = Array.isArray(access?.folders) ? access!.folders : [];
    if (live.current) {
      setFolders(list);
      setRights(folderRights(access));
    }
    return list;
  }, [invoke]);

  const loadPage = useCallback(
    async (gen: number, galleryId: string, text: string, sc: SearchScope, offset: number) => {
      pageLoading.current = true;
      setLoading(true);
      const req = pageRequest(galleryId, text, sc, offset);
      try {
        const page = await invoke<CloudPhotosPage>(req.command, req.args);
        if (!live.current || gen !== generation.current) return;
        const got = Array.isArray(page?.photos) ? page.photos : [];
        const pageTotal = typeof page?.total === "number" ? page.total : offset + got.length;
        listing.current = { loaded: offset + got.length, total: pageTotal };
        setPhotos((prev) => (offset === 0 ? got : [...prev, ...got]));
        setTotal(pageTotal);
        if (offset === 0) firstPageAt.current = Date.now();
      } catch (err) {
        if (live.current && gen === generation.current) toast(errorText(err), "error");
      } finally {
        if (gen === generation.current) pageLoading.current = false;
        if (live.current && gen === generation.current) setLoading(false);
      }
    },
    [invoke, toast],
  );

  // Its own counter: a search restarts the listing but not the gallery's pending count.
  const pendingAsk = useRef(0);
  const readPending = useCallback(
    async (galleryId: string) => {
      const ask = ++pendingAsk.current;
      const still = () => live.current && ask === pendingAsk.current && state.current.currentId === galleryId;
      try {
        const page = await invoke<CloudMatchesPage>("cloud_list_matches", {
          galleryId,
          status: "pending",
          limit: 1,
          offset: 0,
        });
        if (still()) setPending(Number(page?.total) || 0);
      } catch {
        if (still()) setPending(0);
      }
    },
    [invoke],
  );

  // Starts the listing over: a new generation drops the replies of the old one.
  const restart = useCallback(
    (galleryId: string, text: string, sc: SearchScope) => {
      const gen = ++generation.current;
      listing.current = { loaded: 0, total: 0 };
      setPhotos([]);
      setTotal(0);
      setSelection(NO_SELECTION);
      void loadPage(gen, galleryId, text, sc, 0);
    },
    [loadPage],
  );

  const openGallery = useCallback(
    (g: CloudGallery) => {
      setCurrentId(g.gallery_id);
      setSearchInput("");
      setSearch("");
      setPending(0);
      storageSet(lastGalleryKey(clientId), g.gallery_id);
      restart(g.gallery_id, "", "gallery");
      void readPending(g.gallery_id);
    },
    [clientId, restart, readPending],
  );

  const reload = useCallback(() => {
    const id = state.current.currentId;
    if (id) openGallery({ gallery_id: id } as CloudGallery);
  }, [openGallery]);

  // Browser start.
  useEffect(() => {
    void cloudServiceAddresses(invoke).then(
      (a) => live.current && setAddresses(a),
      (err) => live.current && toast(errorText(err), "error"),
    );
    void Promise.all([readGalleries(), readFolders()]).then(([list, folderList]) => {
      if (!live.current) return;
      setListed(true);
      setExpanded(loadExpanded(clientId, folderList));
      const last = storageGet(lastGalleryKey(clientId));
      const again = last && list?.find((g) => g.gallery_id === last);
      // Not over a gallery the user opened while the folders were still listing.
      if (again && state.current.currentId === null) openGallery(again);
    });
    // Once per account: the browser is rebuilt when it changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The search restarts 350 ms after the last keystroke.
  useEffect(() => {
    const text = searchInput.trim();
    if (text === search) return;
    const timer = setTimeout(() => {
      setSearch(text);
      const id = state.current.currentId;
      if (id) restart(id, text, state.current.scope);
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [searchInput, search, restart]);

  const chooseScope = (next: SearchScope) => {
    if (next === scope) return;
    setScope(next);
    if (currentId && effectiveScope(next, search) !== effectiveScope(scope, search)) restart(currentId, search, next);
  };

  const loadMore = useCallback(() => {
    const s = state.current;
    const { loaded, total } = listing.current;
    if (!s.currentId || pageLoading.current || loaded >= total) return;
    void loadPage(generation.current, s.currentId, s.search, s.scope, loaded);
  }, [loadPage]);

  // Image versions: the loaded range read again now and then, for new variant tokens.
  useEffect(() => {
    const refresh = async () => {
      const s = state.current;
      if (!s.currentId || pageLoading.current || s.photos.length === 0) return;
      if (Date.now() - firstPageAt.current < FRESHNESS_MS) return;
      const gen = generation.current;
      const tokens = new Map<string, string | null>();
      try {
        for (let offset = 0; offset < s.photos.length; offset += PAGE_SIZE) {
          const req = pageRequest(s.currentId, s.search, s.scope, offset);
          const page = await invoke<CloudPhotosPage>(req.command, req.args);
          const got = Array.isArray(page?.photos) ? page.photos : [];
          for (const p of got) tokens.set(p.photo_id, p.variant_token);
          if (got.length < PAGE_SIZE) break;
        }
      } catch {
        return;
      }
      if (!live.current || gen !== generation.current) return;
      firstPageAt.current = Date.now();
      setPhotos((prev) => prev.map((p) => (tokens.has(p.photo_id) ? { ...p, variant_token: tokens.get(p.photo_id) ?? null } : p)));
    };
    const tick = setInterval(() => void refresh(), FRESHNESS_TICK_MS);
    const onFocus = () => void refresh();
    const onVisible = () => document.visibilityState === "visible" && void refresh();
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      clearInterval(tick);
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [invoke]);

  // One toast per kind of transfer progress.
  useEffect(() => {
    const offs = (["download", "delete"] as const).map((kind) =>
      listen(`cloud-${kind}-progress`, (payload) =>
        toast(progressToastText(kind, (payload ?? {}) as TransferProgress), "info", {
          id: `cloud-${kind}`,
          durationMs: 60_000,
          log: false,
        }),
      ),
    );
    return () => offs.forEach((off) => off());
  }, [listen, toast]);

  const openViewer = useCallback((openPanel: boolean) => {
    // The selection's anchor indexes the shown photos, as the viewer's list does.
    const s = state.current;
    if (!s.host) return;
    const start = viewerStart(s.photos.filter((p) => !!p.photo_url), s.selection);
    if (start >= 0) setViewer({ start, openPanel });
  }, []);

  // Keys of the grid: not while typing, and not under a dialog or an overlay.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = state.current;
      if (s.viewer || s.reviewing || modalOpen() || isEditableTarget(e.target) || !s.currentId) return;
      const mod = e.ctrlKey || e.metaKey;
      if (mod && !e.altKey && e.key.toLowerCase() === "a") {
        e.preventDefault();
        setSelection((sel) => toggleAll(sel, s.photos.filter((p) => !!p.photo_url).map((p) => p.photo_id)));
        return;
      }
      if (mod || e.altKey) return;
      if (e.key === " " || e.key === "i") {
        e.preventDefault();
        openViewer(false);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [openViewer]);

  const ids = useMemo(() => shown.map((p) => p.photo_id), [shown]);
  const tileClick = (index: number, e: ReactMouseEvent) =>
    setSelection((sel) => clickSelection(sel, index, ids, { ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey }));
  const tileMenu = (index: number, e: ReactMouseEvent) => {
    e.preventDefault();
    if (!selection.ids.has(ids[index])) setSelection({ ids: new Set([ids[index]]), anchor: index });
    setMenu({ x: e.clientX, y: e.clientY });
  };

  // Transfers run one at a time, this screen's and any Cloud upload alike.
  const transfer = async (work: () => Promise<void>) => {
    if (busyRef.current || upload) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await work();
    } finally {
      busyRef.current = false;
      if (live.current) setBusy(false);
    }
  };

  const downloadAll = () =>
    transfer(async () => {
      if (!current) return;
      const dest = await openFolderDialog({ title: "Download to" });
      if (!dest) return;
      try {
        const r = await invoke<DownloadResult>("cloud_download_gallery", { galleryId: current.gallery_id, destDir: dest });
        notify(downloadAllNotice(r), { id: "cloud-download-result", durationMs: 8000 });
      } catch (err) {
        toast(`Download failed: ${errorText(err)}`, "error", { id: "cloud-download-result", durationMs: 8000 });
      }
    });

  const downloadSelected = () =>
    transfer(async () => {
      if (!currentId) return;
      const groups = groupsByGallery(shown, selection.ids, currentId);
      if (groups.length === 0) return;
      const dest = await openFolderDialog({ title: "Download to" });
      if (!dest) return;
      const results: DownloadResult[] = [];
      let stopped: GroupsStopped | null = null;
      for (const g of groups) {
        try {
          results.push(
            await invoke<DownloadResult>("cloud_download_photos", { galleryId: g.galleryId, photoIds: g.photoIds, destDir: dest }),
          );
        } catch (err) {
          stopped = { error: errorText(err), total: photoCount(groups) };
          break;
        }
      }
      notify(downloadSelectionNotice(results, stopped), { id: "cloud-download-result", durationMs: stopped ? 12_000 : 8000 });
    });

  const downloadOne = (photo: CloudPhoto) =>
    transfer(async () => {
      const dest = await openFolderDialog({ title: "Download to" });
      if (!dest) return;
      try {
        const r = await invoke<DownloadResult>("cloud_download_photos", {
          galleryId: photo.gallery_id || currentId,
          photoIds: [photo.photo_id],
          destDir: dest,
        });
        notify(singleDownloadNotice(r));
      } catch (err) {
        toast(`Download failed: ${errorText(err)}`, "error");
      }
    });

  const deleteSelected = () => {
    if (!currentId) return;
    const groups = groupsByGallery(shown, selection.ids, currentId);
    const count = photoCount(groups);
    if (count === 0) return;
    setDialog({
      kind: "delete",
      target: { kind: "photos", count },
      run: () =>
        void transfer(async () => {
          let deleted = 0;
          const failed: string[] = [];
          let stopped: GroupsStopped | null = null;
          for (const g of groups) {
            try {
              const r = await invoke<{ deleted: number; failed: string[] }>("cloud_delete_photos", {
                galleryId: g.galleryId,
                photoIds: g.photoIds,
              });
              deleted += Number(r?.deleted) || 0;
              failed.push(...(Array.isArray(r?.failed) ? r.failed : []));
            } catch (err) {
              stopped = { error: errorText(err), total: count };
              break;
            }
          }
          notify(deleteNotice(deleted, failed, stopped), stopped ? { durationMs: 12_000 } : {});
          if (!live.current) return;
          setSelection(NO_SELECTION);
          const s = state.current;
          if (s.currentId) restart(s.currentId, s.search, s.scope);
          void readGalleries();
        }),
    });
  };

  const deleteGallery = () => {
    if (!current) return;
    const g = current;
    setDialog({
      kind: "delete",
      target: { kind: "gallery", title: galleryTitle(g) },
      run: () =>
        void transfer(async () => {
          try {
            await invoke("cloud_delete_gallery", { galleryId: g.gallery_id });
            toast(`Deleted "${galleryTitle(g)}"`, "success");
            if (state.current.currentId === g.gallery_id) {
              generation.current++;
              listing.current = { loaded: 0, total: 0 };
              setCurrentId(null);
              setPhotos([]);
              setTotal(0);
              setSelection(NO_SELECTION);
              storageRemove(lastGalleryKey(clientId));
            }
            void readGalleries();
          } catch (err) {
            toast(`Delete failed: ${errorText(err)}`, "error");
          }
        }),
    });
  };

  const startUpload = async () => {
    if (!current || busyRef.current || upload) return;
    const picked = await openFileDialog({
      title: "Upload photos",
      multiple: true,
      filters: [{ name: "Photos", extensions: UPLOAD_EXTENSIONS }],
    });
    const paths = picked === null ? [] : Array.isArray(picked) ? picked : [picked];
    if (paths.length === 0) return;
    const g = current;
    const withTagwise = tagwise;
    setTagwise(false);
    busyRef.current = true;
    setBusy(true);
    try {
      const result = await runCloudUpload(env, {
        galleryId: g.gallery_id,
        galleryTitle: galleryTitle(g),
        paths,
        skipProcessing: !withTagwise,
      });
      notify(uploadNotice(result, paths.length, galleryTitle(g), withTagwise), { durationMs: 12_000 });
      if (live.current && state.current.currentId === g.gallery_id) openGallery(g);
      void readGalleries();
    } catch (err) {
      if (!(err instanceof UploadBusyError)) toast(`Upload failed: ${errorText(err)}`, "error");
    } finally {
      busyRef.current = false;
      if (live.current) setBusy(false);
    }
  };

  const stopUpload = () =>
    void stopCloudUpload(invoke).catch((err) => toast(`Couldn't stop the upload: ${errorText(err)}`, "error"));

  const createGallery = async (input: NewGalleryInput) => {
    try {
      const made = await invoke<CloudGallery>("cloud_create_gallery", { input });
      toast(`Created "${input.title}"`, "success");
      await readGalleries();
      if (made?.gallery_id) openGallery(made);
      return true;
    } catch (err) {
      toast(`Couldn't create gallery: ${errorText(err)}`, "error");
      return false;
    }
  };

  const saveSettings = async (input: GallerySettingsInput) => {
    if (!current) return false;
    try {
      await invoke("cloud_update_gallery", { galleryId: current.gallery_id, input });
      toast("Gallery updated", "success");
      void readGalleries();
      return true;
    } catch (err) {
      toast(`Couldn't save: ${errorText(err)}`, "error");
      return false;
    }
  };

  const createFolder = async (name: string, parent: string | null) => {
    try {
      await invoke("cloud_create_folder", { input: { name, parent_folder_id: parent } });
      toast(`Created folder "${name}"`, "success");
      const before = new Set(folders.map((f) => f.folder_id));
      const list = await readFolders();
      setExpanded((ex) => {
        const next = new Set(ex);
        for (const f of list) if (!before.has(f.folder_id)) next.add(f.folder_id);
        saveExpanded(clientId, next);
        return next;
      });
      return true;
    } catch (err) {
      toast(`Couldn't create folder: ${errorText(err)}`, "error");
      return false;
    }
  };

  const toggleFolder = (id: string) =>
    setExpanded((ex) => {
      const next = new Set(ex);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      saveExpanded(clientId, next);
      return next;
    });
  const allExpanded = folders.length > 0 && folders.every((f) => expanded.has(f.folder_id));
  const expandAll = () => {
    const next = allExpanded ? new Set<string>() : new Set(folders.map((f) => f.folder_id));
    saveExpanded(clientId, next);
    setExpanded(next);
  };

  const closeReview = (changed: boolean) => {
    setReviewing(false);
    if (!changed) return;
    reload();
    void readGalleries();
  };

  const tree = useMemo(() => buildTree(folders, galleries), [folders, galleries]);
  const flat = filter.trim() !== "" ? filterGalleries(galleries, filter) : null;
  const titles = useMemo(() => new Map(galleries.map((g) => [g.gallery_id, galleryTitle(g)])), [galleries]);
  const sc = effectiveScope(scope, search);
  const nSelected = selection.ids.size;
  const transfersLocked = busy || upload !== null;
  const more = sc === "gallery" ? loadMoreLabel(photos.length, total) : null;

  const onGridScroll = (e: UIEvent<HTMLDivElement>) => {
    if (sc !== "all") return;
    const el = e.currentTarget;
    if (el.scrollHeight - el.scrollTop - el.clientHeight < SCROLL_MORE_PX) loadMore();
  };

  return (
    <div className="vyn-cloud-browser" data-cloud-state="signedIn" data-cloud-galleries>
      <aside className="vyn-cloud-pane" aria-label="Cloud storage">
        <div className="vyn-cloud-pane-head">
          <h2>Cloud storage</h2>
          <span className="vyn-muted">{galleries.length}</span>
          <span className="vyn-spacer" />
          {folders.length > 0 && (
            <button type="button" className="vyn-link" onClick={expandAll}>
              {allExpanded ? "Collapse all" : "Expand all"}
            </button>
          )}
        </div>
        <input
          type="search"
          className="vyn-cloud-filter"
          placeholder="Filter galleries"
          aria-label="Filter galleries"
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
        />
        <div className="vyn-cloud-pane-actions">
          {offersNewGallery(me, rights) && (
            <button type="button" className="vyn-link" onClick={() => setDialog({ kind: "newGallery" })}>
              + New gallery…
            </button>
          )}
          {offersNewFolder(me, rights) && (
            <button type="button" className="vyn-link" onClick={() => setDialog({ kind: "newFolder" })}>
              + New folder…
            </button>
          )}
        </div>
        {listed && galleries.length === 0 && <p className="vyn-muted">No galleries in this account</p>}
        {flat !== null ? (
          flat.length === 0 ? (
            <p className="vyn-muted">No galleries match</p>
          ) : (
            <ul className="vyn-cloud-tree">
              {flat.map((g) => (
                <GalleryItem key={g.gallery_id} gallery={g} current={currentId} onOpen={openGallery} />
              ))}
            </ul>
          )
        ) : (
          <ul className="vyn-cloud-tree">
            {tree.folders.map((n) => (
              <FolderBranch
                key={n.folder.folder_id}
                node={n}
                expanded={expanded}
                current={currentId}
                onToggle={toggleFolder}
                onOpen={openGallery}
              />
            ))}
            {tree.galleries.map((g) => (
              <GalleryItem key={g.gallery_id} gallery={g} current={currentId} onOpen={openGallery} />
            ))}
          </ul>
        )}
      </aside>
      <section className="vyn-cloud-main" aria-label="Photos">
        <header className="vyn-cloud-main-head">
          {current ? <h2 data-cloud-gallery-title>{galleryTitle(current)}</h2> : <h2 className="vyn-muted">No gallery open</h2>}
          <span className="vyn-spacer" />
          {current && may.manage && (
            <>
              <button type="button" onClick={() => setDialog({ kind: "share" })} disabled={!addresses}>
                Share
              </button>
              <button type="button" onClick={() => setDialog({ kind: "settings" })}>
                Settings
              </button>
            </>
          )}
          {current && may.download && (
            <button type="button" disabled={transfersLocked || total === 0} onClick={() => void downloadAll()}>
              Download all
            </button>
          )}
          {current && may.upload && !upload && (
            <label className="vyn-cloud-check" title="Run Tagwise on the uploaded photos">
              <input type="checkbox" role="switch" checked={tagwise} onChange={(e) => setTagwise(e.target.checked)} />
              Tagwise {tagwise ? "on" : "off"}
            </label>
          )}
          {upload ? (
            <button type="button" disabled={upload.stopping} onClick={() => setDialog({ kind: "stop", runId: upload.runId })}>
              {upload.stopping ? "Stopping…" : "Cancel upload"}
            </button>
          ) : (
            current &&
            may.upload && (
              <button type="button" className="vyn-primary" disabled={transfersLocked} onClick={() => void startUpload()}>
                Upload photos…
              </button>
            )
          )}
        </header>
        {current && (
          <div className="vyn-cloud-toolbar">
            {nSelected > 0 ? (
              <>
                <strong>{nSelected} selected</strong>
                {may.download && (
                  <button type="button" disabled={transfersLocked} onClick={() => void downloadSelected()}>
                    Download
                  </button>
                )}
                {may.manage && (
                  <button type="button" className="vyn-danger" disabled={transfersLocked} onClick={deleteSelected}>
                    Delete…
                  </button>
                )}
                <button type="button" onClick={() => setSelection(NO_SELECTION)}>
                  Clear
                </button>
              </>
            ) : (
              <>
                <input
                  type="search"
                  placeholder="Search people…"
                  aria-label="Search people"
                  value={searchInput}
                  onChange={(e) => setSearchInput(e.target.value)}
                />
                <div className="vyn-chips" role="group" aria-label="Search in">
                  <button type="button" className="vyn-chip" aria-pressed={scope === "gallery"} onClick={() => chooseScope("gallery")}>
                    Gallery
                  </button>
                  <button type="button" className="vyn-chip" aria-pressed={scope === "all"} onClick={() => chooseScope("all")}>
                    All
                  </button>
                </div>
                {pending > 0 && (
                  <button type="button" data-cloud-review-button disabled={!host} onClick={() => setReviewing(true)}>
                    Review {pending}
                  </button>
                )}
              </>
            )}
            <span className="vyn-spacer" />
            <span className="vyn-muted" data-cloud-loaded>
              {loadedText(photos.length, total, search, scope)}
            </span>
          </div>
        )}
        <div className="vyn-cloud-grid-scroll" onScroll={onGridScroll}>
          {current && shown.length === 0 && !loading && <p className="vyn-muted vyn-cloud-empty">{emptyText(search, scope)}</p>}
          <div className="vyn-cloud-grid" role="grid" aria-label="Gallery photos" aria-multiselectable="true">
            {shown.map((p, i) => (
              <Tile
                key={p.photo_id}
                photo={p}
                host={host}
                selected={selection.ids.has(p.photo_id)}
                galleryLabel={
                  sc === "all" && p.gallery_id && p.gallery_id !== currentId ? titles.get(p.gallery_id) ?? "Other gallery" : null
                }
                onClick={(e) => tileClick(i, e)}
                onOpen={() => {
                  setSelection({ ids: new Set([p.photo_id]), anchor: i });
                  if (host) setViewer({ start: i, openPanel: false });
                }}
                onMenu={(e) => tileMenu(i, e)}
              />
            ))}
          </div>
          {more && (
            <button type="button" className="vyn-cloud-more" disabled={loading} onClick={loadMore}>
              {more}
            </button>
          )}
        </div>
      </section>
      {menu && (
        <PhotoMenu
          x={menu.x}
          y={menu.y}
          count={nSelected}
          mayDownload={may.download && !transfersLocked}
          mayManage={may.manage && !transfersLocked}
          onClose={() => setMenu(null)}
          onPreview={() => openViewer(false)}
          onEdit={() => openViewer(true)}
          onDownload={() => void downloadSelected()}
          onDelete={deleteSelected}
          onSelectAll={() => setSelection((sel) => ({ ids: new Set(ids), anchor: sel.anchor }))}
          onDeselect={() => setSelection(NO_SELECTION)}
        />
      )}
      {dialog?.kind === "newGallery" && (
        <NewGalleryDialog
          folders={folders}
          initialFolder={initialFolder(current?.folder_id ?? null, folders, (id) => mayCreateIn(me, rights, id))}
          allowed={(id) => mayCreateIn(me, rights, id)}
          onCreate={createGallery}
          onClose={() => setDialog(null)}
          onError={(t) => toast(t, "error")}
        />
      )}
      {dialog?.kind === "settings" && current && (
        <GallerySettingsDialog
          gallery={current}
          folders={folders}
          onSave={saveSettings}
          onDelete={deleteGallery}
          deleteLocked={transfersLocked}
          onClose={() => setDialog((d) => (d?.kind === "settings" ? null : d))}
          onError={(t) => toast(t, "error")}
        />
      )}
      {dialog?.kind === "newFolder" && (
        <NewFolderDialog folders={folders} onCreate={createFolder} onClose={() => setDialog(null)} onError={(t) => toast(t, "error")} />
      )}
      {dialog?.kind === "share" && current && addresses && (
        <ShareLinksDialog
          invoke={invoke}
          toast={toast}
          galleryId={current.gallery_id}
          galleryTitle={current.gallery_title}
          webBase={addresses.web_base}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog?.kind === "delete" && <ConfirmDeleteDialog target={dialog.target} onDelete={dialog.run} onClose={() => setDialog(null)} />}
      {dialog?.kind === "stop" && upload?.runId === dialog.runId && <StopUploadDialog run={upload} onStop={stopUpload} onClose={() => setDialog(null)} />}
      {viewer && (
        <CloudPhotoViewer
          photos={shown}
          startIndex={viewer.start}
          galleryId={current?.gallery_id ?? null}
          photoHost={host}
          allowDownload={may.download && !busy && !upload}
          openPanel={viewer.openPanel}
          onPhotoChanged={(next) => setPhotos((list) => list.map((p) => (p.photo_id === next.photo_id ? next : p)))}
          onDownload={(p) => void downloadOne(p)}
          onClose={() => setViewer(null)}
        />
      )}
      {reviewing && current && (
        <CloudMatchReview
          galleryId={current.gallery_id}
          galleryTitle={galleryTitle(current)}
          loadedPhotos={photos}
          photoHost={host}
          onClose={closeReview}
        />
      )}
    </div>
  );
}
