// The dialog's sources: mounted drives and cards, chosen folders, and which
// of them another ingest dialog holds right now.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "../../core/invoke";
import { trace } from "../../core/traceLog";
import { onWindowEvent } from "../../core/windowBus";
import { loadCustomFolders, loadSelectedSources, saveSelectedSources } from "../../ingest/options";
import { ingestRegistry, normalisePath, type MountedDrive, type MountedVolume } from "../../ingest/registry";

const log = (msg: string) => trace("ingest", msg);
const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

// Removable drives mount under these folders; a root there that is gone is a card pulled out.
const REMOVABLE_PARENTS = [/^\/media\/[^/]+\/[^/]+$/, /^\/run\/media\/[^/]+\/[^/]+$/, /^\/mnt\/[^/]+$/];

export function useIngestSources({
  owner,
  source,
  entries,
  onSelectionChange,
}: {
  owner: string;
  source: string | null;
  entries: ReturnType<typeof ingestRegistry.entries>;
  onSelectionChange: () => void;
}) {
  const [customFolders, setCustomFolders] = useState<string[]>(loadCustomFolders);
  const [selected, setSelectedState] = useState<string[]>(() => (source ? [source] : loadSelectedSources()));
  const [mounts, setMounts] = useState<MountedDrive[]>([]);
  const [scanningDrives, setScanningDrives] = useState(false);
  const [volumeIds, setVolumeIds] = useState<Map<string, string | null>>(new Map());
  const [awaitingIds, setAwaitingIds] = useState(false);
  const seenCards = useRef(new Set<string>());
  const knownMounts = useRef(new Set<string>());

  const setSelected = useCallback((update: (list: string[]) => string[]) => {
    setSelectedState((list) => {
      const next = update(list);
      saveSelectedSources(next);
      return next;
    });
    onSelectionChange();
  }, []);

  const volumes: MountedVolume[] = useMemo(
    () =>
      mounts.map((m) => ({
        path: normalisePath(m.path),
        volumeId: volumeIds.get(normalisePath(m.path)) ?? null,
        size: m.total_bytes ?? null,
      })),
    [mounts, volumeIds],
  );
  const others = entries.filter((e) => e.owner !== owner);
  const othersKey = others.map((e) => e.owner).join(",");
  const heldElsewhere = useCallback(
    (path: string) => ingestRegistry.heldElsewhere(owner, path, volumes),
    // entries: a change of what others hold changes the answer
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [owner, volumes, entries],
  );

  // A new card given to this dialog before it started becomes its source.
  useEffect(() => {
    if (!source) return;
    setSelected((list) => (heldElsewhere(source) ? list.filter((p) => p !== source) : [source]));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [source]);

  const scanDrives = useCallback(async () => {
    setScanningDrives(true);
    try {
      const list = (await invoke<MountedDrive[]>("browse_list_mounts")) ?? [];
      const paths = new Set(list.map((m) => normalisePath(m.path)));
      const cards = list.filter((m) => m.is_camera).map((m) => normalisePath(m.path));
      const othersHold = ingestRegistry.otherOwners(owner).length > 0;
      let ids = volumeIds;
      if (othersHold && cards.length > 0) {
        setAwaitingIds(true);
        try {
          const answer = await invoke<(string | null)[]>("ingest_volume_ids", { paths: cards });
          ids = new Map(cards.map((c, i) => [c, answer?.[i] ?? null]));
          setVolumeIds(ids);
        } catch (err) {
          log(`volume ids unavailable: ${errorText(err)}`);
        } finally {
          setAwaitingIds(false);
        }
      }
      const vols = list.map((m) => ({
        path: normalisePath(m.path),
        volumeId: ids.get(normalisePath(m.path)) ?? null,
        size: m.total_bytes ?? null,
      }));
      const fresh = cards.filter((c) => !seenCards.current.has(c));
      for (const c of [...seenCards.current]) if (!paths.has(c)) seenCards.current.delete(c);
      for (const c of cards) seenCards.current.add(c);
      const gone = (p: string) => {
        const n = normalisePath(p);
        const wasMount = knownMounts.current.has(n) || REMOVABLE_PARENTS.some((r) => r.test(n));
        return wasMount && !paths.has(n);
      };
      for (const p of paths) knownMounts.current.add(p);
      setMounts(list);
      setSelected((current) => {
        const kept = current.filter((p) => customFolders.includes(p) || !gone(p));
        const added = fresh.filter(
          (c) => !kept.includes(c) && !ingestRegistry.heldElsewhere(owner, c, vols),
        );
        return added.length === 0 && kept.length === current.length ? current : [...kept, ...added];
      });
    } catch (err) {
      log(`drive list failed: ${errorText(err)}`);
    } finally {
      setScanningDrives(false);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [owner, customFolders, volumeIds]);

  const scanRef = useRef(scanDrives);
  scanRef.current = scanDrives;
  useEffect(() => {
    void scanRef.current();
  }, [othersKey]);
  useEffect(() => onWindowEvent("vyn:mounts-changed", () => void scanRef.current()), []);

  // Sources that another dialog took meanwhile leave this selection.
  const selectable = selected.filter((p) => !heldElsewhere(p));
  const selectionKey = selectable.join("\n");

  return {
    customFolders,
    setCustomFolders,
    selected,
    setSelected,
    mounts,
    scanningDrives,
    awaitingIds,
    volumes,
    heldElsewhere,
    scanDrives,
    selectable,
    selectionKey,
  };
}
