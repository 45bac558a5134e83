// The automatic-backup card's data: the status, read when the tab opens and
// after every catalog task with the bound drive's space estimate, and read
// alone whenever a drive comes or goes.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../../../core/invoke";
import { onWindowEvent } from "../../../core/windowBus";
import { useCatalogIngest } from "../../../runners/CatalogIngestProvider";
import { errorText } from "../../../runners/env";
import { useToast } from "../../../services/toast/ToastProvider";
import {
  isConnected,
  readEstimate,
  readStatus,
  type AutoBackupConfigInput,
  type AutoBackupStatus,
  type BackupSpaceEstimate,
} from "./autoBackup";
import { useTabReadings } from "./useBackupTab";

export interface AutoBackupState {
  status: AutoBackupStatus | null;
  // Only an estimate of the folder the status names; null otherwise.
  estimate: BackupSpaceEstimate | null;
  // A configure call is on its way.
  pending: boolean;
  configure: (input: AutoBackupConfigInput) => Promise<AutoBackupStatus | null>;
  reload: () => void;
}

export function useAutoBackup(): AutoBackupState {
  const { isRunning } = useCatalogIngest();
  const { showToast } = useToast();
  const [status, setStatus] = useState<AutoBackupStatus | null>(null);
  const [estimate, setEstimate] = useState<BackupSpaceEstimate | null>(null);
  const [pending, setPending] = useState(0);
  const live = useRef(true);
  // Only the latest status lands, whether read or answered by a change.
  const statusTurn = useRef(0);
  const estimateTurn = useRef(0);
  // A full reading asks for the estimate; a status-only reading that
  // overtakes it answers that ask in its place.
  const wantEstimate = useRef(false);

  const loadEstimate = useCallback((destDir: string) => {
    const mine = ++estimateTurn.current;
    invoke<unknown>("backup_space_estimate", { destDir }).then(
      (raw) => live.current && mine === estimateTurn.current && setEstimate(readEstimate(raw)),
      // The card shows no lines without it.
      (err) => console.warn("backup space estimate failed", err),
    );
  }, []);

  const apply = useCallback(
    (next: AutoBackupStatus | null) => {
      setStatus(next);
      const want = wantEstimate.current;
      wantEstimate.current = false;
      if (want && next && isConnected(next)) loadEstimate(next.dest_dir!);
    },
    [loadEstimate],
  );

  const read = useCallback(
    (withEstimate: boolean) => {
      if (withEstimate) wantEstimate.current = true;
      const mine = ++statusTurn.current;
      const current = () => live.current && mine === statusTurn.current;
      invoke<unknown>("auto_backup_status").then(
        (raw) => current() && apply(readStatus(raw)),
        (err) => {
          if (!current()) return;
          console.warn("automatic backup status failed", err);
          setStatus(null);
        },
      );
    },
    [apply],
  );

  const reload = useCallback(() => read(true), [read]);

  useTabReadings(reload, isRunning, live);

  // A backup drive without camera folders shows as a mount change alone.
  useEffect(() => {
    const again = () => read(false);
    const offVolumes = onWindowEvent("vyn:volumes-changed", again);
    const offMounts = onWindowEvent("vyn:mounts-changed", again);
    return () => {
      offVolumes();
      offMounts();
    };
  }, [read]);

  const configure = useCallback(
    async (input: AutoBackupConfigInput) => {
      setPending((n) => n + 1);
      try {
        const next = readStatus(await invoke<unknown>("auto_backup_configure", { input }));
        if (!live.current) return next;
        ++statusTurn.current;
        // A newly bound folder needs its own figures.
        if (input.dest_dir !== null) wantEstimate.current = true;
        apply(next);
        return next;
      } catch (err) {
        if (live.current) showToast(errorText(err), "error");
        return null;
      } finally {
        if (live.current) setPending((n) => n - 1);
      }
    },
    [apply, showToast],
  );

  const shown = estimate && status && isConnected(status) && estimate.dest_dir === status.dest_dir ? estimate : null;
  return { status, estimate: shown, pending: pending > 0, configure, reload };
}
