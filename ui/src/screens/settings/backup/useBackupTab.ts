// The tab's shared data: read when the tab opens and again after every
// catalog task, whichever card or window started it.
import { useCallback, useEffect, useRef, useState, type MutableRefObject } from "react";
import { invoke } from "../../../core/invoke";
import { useCatalogIngest } from "../../../runners/CatalogIngestProvider";
import { errorText } from "../../../runners/env";
import { useToast } from "../../../services/toast/ToastProvider";
import type { BackupInfo, PreviewStoreSize } from "./backupTab";

export interface BackupTabState {
  info: BackupInfo | null;
  store: PreviewStoreSize | null;
  // A catalog task runs, or another action of this tab is on its way.
  blocked: boolean;
  // Runs one action of the tab; the tab's other actions wait for it.
  track: (work: () => Promise<void>) => Promise<void>;
  reload: () => void;
}

// Reads when the tab opens and again after every catalog task; live says the
// tab is still shown. Every catalog task ends through the runner, so its
// running flag falling is the one signal that covers backups, restores and
// ingests alike.
export function useTabReadings(reload: () => void, isRunning: boolean, live: MutableRefObject<boolean>): void {
  useEffect(() => {
    live.current = true;
    reload();
    return () => {
      live.current = false;
    };
  }, [reload, live]);

  const wasRunning = useRef(isRunning);
  useEffect(() => {
    if (wasRunning.current && !isRunning) reload();
    wasRunning.current = isRunning;
  }, [isRunning, reload]);
}

export function useBackupTab(): BackupTabState {
  const { isRunning } = useCatalogIngest();
  const { showToast } = useToast();
  const [info, setInfo] = useState<BackupInfo | null>(null);
  const [store, setStore] = useState<PreviewStoreSize | null>(null);
  const [actions, setActions] = useState(0);
  const live = useRef(true);
  // Only the latest reading lands: an older answer arriving late would put
  // back figures from before the task that just ended.
  const reading = useRef(0);

  const reload = useCallback(() => {
    const mine = ++reading.current;
    const current = () => live.current && mine === reading.current;
    invoke<BackupInfo>("backup_info").then(
      (r) => current() && r && typeof r === "object" && setInfo(r),
      (err) => current() && showToast(`Could not read the data folder: ${errorText(err)}`, "error"),
    );
    invoke<PreviewStoreSize>("catalog_store_info").then(
      (r) => current() && r && typeof r === "object" && setStore({ exists: r.exists === true, bytes: Number(r.bytes) || 0 }),
      // The checkbox goes on saying "…"; the backup itself reports a missing store.
      (err) => console.warn("catalog store info failed", err),
    );
  }, [showToast]);

  useTabReadings(reload, isRunning, live);

  const track = useCallback(async (work: () => Promise<void>) => {
    setActions((n) => n + 1);
    try {
      await work();
    } finally {
      if (live.current) setActions((n) => n - 1);
    }
  }, []);

  return { info, store, blocked: isRunning || actions > 0, track, reload };
}
