// What the catalog task runner starts by itself: the automatic backup, a
// metadata sync when a catalogued drive comes online, and the write-back of
// edits saved in the catalog. Each part runs only when the core has built the
// commands it calls.
import { createCommandGate, type CommandGate } from "../core/builtCommands";
import { onWindowEvent } from "../core/windowBus";
import type { Invoke } from "./env";
import type { AutoBackupOutcome } from "./catalogRunner";

export const AUTO_BACKUP_DELAY_MS = 15_000;
export const AUTO_BACKUP_RETRY_MS = 60_000;
export const AUTO_BACKUP_RETRIES = 5;
export const AUTO_SYNC_DELAY_MS = 10_000;
export const AUTO_FLUSH_DELAY_MS = 3_000;

export interface CatalogAutoTarget {
  runAutoBackup(force: boolean): Promise<AutoBackupOutcome | null>;
  startMetaRefresh(force: boolean, options: { auto: boolean }): Promise<void>;
  startFlush(options: { auto: boolean }): Promise<void>;
}

// What each automatic part calls, directly or through the runner.
export const AUTO_BACKUP_COMMANDS = ["auto_backup_run"] as const;
export const AUTO_SYNC_COMMANDS = [
  "catalog_volumes",
  "settings_get",
  "catalog_flush_pending",
  "catalog_refresh_metadata",
] as const;
export const AUTO_FLUSH_COMMANDS = [
  "catalog_volumes",
  "catalog_flush_pending",
] as const;

interface CatalogVolume {
  id: number;
  is_online?: boolean;
}

async function onlineVolumeIds(invoke: Invoke): Promise<Set<number>> {
  const volumes = await invoke<CatalogVolume[]>("catalog_volumes");
  return new Set(
    (Array.isArray(volumes) ? volumes : [])
      .filter((v) => v?.is_online === true)
      .map((v) => v.id),
  );
}

// Starts the automatic work; the result stops every timer and listener.
export function startCatalogAutoWork(
  invoke: Invoke,
  runner: CatalogAutoTarget,
  built: CommandGate = createCommandGate(invoke),
): () => void {
  let backupTimer: ReturnType<typeof setTimeout> | undefined;
  let syncTimer: ReturnType<typeof setTimeout> | undefined;
  let flushTimer: ReturnType<typeof setTimeout> | undefined;
  let retries = 0;
  let previousOnline: Set<number> | null = null;
  let stopped = false;

  function scheduleBackup(delay: number): void {
    clearTimeout(backupTimer);
    backupTimer = setTimeout(() => void backup(), delay);
  }

  async function backup(): Promise<void> {
    if (!(await built(AUTO_BACKUP_COMMANDS)) || stopped) return;
    const outcome = await runner.runAutoBackup(false);
    if (stopped) return;
    const busy = outcome === null || outcome.skipped === "busy";
    if (busy && retries < AUTO_BACKUP_RETRIES) {
      retries++;
      scheduleBackup(AUTO_BACKUP_RETRY_MS);
    }
  }

  function restartBackupWait(): void {
    retries = 0;
    scheduleBackup(AUTO_BACKUP_DELAY_MS);
  }

  async function checkVolumes(): Promise<void> {
    try {
      if (!(await built(AUTO_SYNC_COMMANDS)) || stopped) return;
      const online = await onlineVolumeIds(invoke);
      const before = previousOnline;
      previousOnline = online;
      const connected =
        before === null
          ? online.size > 0
          : [...online].some((id) => !before.has(id));
      if (!connected) return;
      const setting = await invoke<string | null>("settings_get", {
        key: "catalog_auto_sync",
      });
      if (setting === "0" || stopped) return;
      clearTimeout(syncTimer);
      syncTimer = setTimeout(
        () => void runner.startMetaRefresh(false, { auto: true }),
        AUTO_SYNC_DELAY_MS,
      );
    } catch {
      // the next volume change tries again
    }
  }

  function scheduleFlush(): void {
    clearTimeout(flushTimer);
    flushTimer = setTimeout(async () => {
      try {
        if (!(await built(AUTO_FLUSH_COMMANDS)) || stopped) return;
        const online = await onlineVolumeIds(invoke);
        if (online.size > 0 && !stopped)
          await runner.startFlush({ auto: true });
      } catch {
        // nothing to write to
      }
    }, AUTO_FLUSH_DELAY_MS);
  }

  restartBackupWait();
  void checkVolumes();
  const offVolumes = onWindowEvent("vyn:volumes-changed", () => {
    restartBackupWait();
    void checkVolumes();
  });
  // The volume list holds camera cards only: a backup or catalogued drive
  // without camera folders coming back shows as a new mount point alone. A
  // card raises both events in one round; the one backup timer takes both.
  const offMounts = onWindowEvent("vyn:mounts-changed", () => {
    restartBackupWait();
    void checkVolumes();
  });
  const offEdits = onWindowEvent<{ reason?: string } | null>(
    "vyn:pending-edits-changed",
    (detail) => {
      if (detail?.reason === "save" || detail?.reason === "apply")
        scheduleFlush();
    },
  );
  return () => {
    stopped = true;
    clearTimeout(backupTimer);
    clearTimeout(syncTimer);
    clearTimeout(flushTimer);
    offVolumes();
    offMounts();
    offEdits();
  };
}
