// The screen's picture of the catalog: drives, folders, roots, totals and the
// open folder rows, refreshed whole on demand and polled for drive changes.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../../core/invoke";
import { DRIVE_POLL_MS, driveSignature, parseRowKey, pollNeedsRefresh, rowKey } from "./rules";
import type { CatalogFolder, CatalogRoot, CatalogStats, CatalogSubfolder, CatalogVolume } from "./types";

export interface CatalogOverview {
  loaded: boolean;
  volumes: CatalogVolume[];
  folders: CatalogFolder[];
  roots: CatalogRoot[];
  stats: CatalogStats | null;
  open: ReadonlySet<string>;
  children: ReadonlyMap<string, CatalogSubfolder[]>;
  refresh: () => Promise<void>;
  toggleRow: (volumeId: number, path: string) => void;
}

const subfolders = (volumeId: number, parent: string) =>
  invoke<CatalogSubfolder[]>("catalog_subfolders", { volumeId, parent });

export function useCatalogOverview(): CatalogOverview {
  const [loaded, setLoaded] = useState(false);
  const [volumes, setVolumes] = useState<CatalogVolume[]>([]);
  const [folders, setFolders] = useState<CatalogFolder[]>([]);
  const [roots, setRoots] = useState<CatalogRoot[]>([]);
  const [stats, setStats] = useState<CatalogStats | null>(null);
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());
  const [children, setChildren] = useState<ReadonlyMap<string, CatalogSubfolder[]>>(new Map());
  const live = useRef(true);
  const openRef = useRef(open);
  openRef.current = open;
  const childrenRef = useRef(children);
  childrenRef.current = children;
  // The drives as the last full refresh saw them; the poll compares against it.
  const refreshedSignature = useRef<string | null>(null);
  // Refreshes overlap: one that started before the last one shown is stale.
  const started = useRef(0);
  const shown = useRef(0);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const refresh = useCallback(async () => {
    const generation = ++started.current;
    let answers: [CatalogVolume[], CatalogFolder[], CatalogRoot[], CatalogStats];
    try {
      answers = await Promise.all([
        invoke<CatalogVolume[]>("catalog_volumes"),
        // The drive cards list only the folders outside every root.
        invoke<CatalogFolder[]>("catalog_folders", { outsideRoots: true }),
        invoke<CatalogRoot[]>("catalog_roots"),
        invoke<CatalogStats>("catalog_stats"),
      ]);
    } catch (err) {
      console.error("catalog refresh failed", err);
      return;
    }
    if (!live.current || generation < shown.current) return;
    shown.current = generation;
    const [v, f, r, s] = answers;
    refreshedSignature.current = driveSignature(v);
    setVolumes(v);
    setFolders(f);
    setRoots(r);
    setStats(s);
    setLoaded(true);
    // Only the open rows reload; a row whose folder went away closes.
    const keys = [...openRef.current];
    const fresh = await Promise.all(
      keys.map(async (key) => {
        const k = parseRowKey(key);
        if (!k) return null;
        try {
          return [key, await subfolders(k.volumeId, k.path)] as const;
        } catch {
          return null;
        }
      }),
    );
    if (!live.current || generation < shown.current) return;
    const kept = fresh.filter((e): e is readonly [string, CatalogSubfolder[]] => e !== null);
    const reloaded = new Set(keys);
    // A row opened while these loaded has its own list, which stays.
    setChildren((c) => {
      const next = new Map(kept);
      for (const [key, list] of c)
        if (!reloaded.has(key) && openRef.current.has(key)) next.set(key, list);
      return next;
    });
    const failed = new Set(keys.filter((_, i) => fresh[i] === null));
    if (failed.size > 0) setOpen((o) => new Set([...o].filter((key) => !failed.has(key))));
  }, []);

  useEffect(() => {
    void refresh();
    const timer = setInterval(() => {
      // A refresh that started after this poll and has shown knows the drives better.
      const generation = started.current;
      invoke<CatalogVolume[]>("catalog_volumes").then(
        (list) => {
          if (!live.current || shown.current > generation) return;
          const changed = pollNeedsRefresh(refreshedSignature.current, driveSignature(list));
          setVolumes(list);
          if (changed) void refresh();
        },
        () => {},
      );
    }, DRIVE_POLL_MS);
    return () => clearInterval(timer);
  }, [refresh]);

  const toggleRow = useCallback((volumeId: number, path: string) => {
    const key = rowKey(volumeId, path);
    if (openRef.current.has(key)) {
      setOpen((o) => new Set([...o].filter((k) => k !== key)));
      return;
    }
    setOpen((o) => new Set(o).add(key));
    if (childrenRef.current.has(key)) return;
    // A refresh started after this has shown, and reloads the row itself.
    const generation = started.current;
    const current = () => live.current && shown.current <= generation;
    subfolders(volumeId, path).then(
      (list) => current() && setChildren((c) => new Map(c).set(key, list)),
      // Closed again, so that opening it once more asks again.
      () => current() && setOpen((o) => new Set([...o].filter((k) => k !== key))),
    );
  }, []);

  return { loaded, volumes, folders, roots, stats, open, children, refresh, toggleRow };
}
