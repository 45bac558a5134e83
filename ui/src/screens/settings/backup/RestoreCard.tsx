// "Restore": stages a backup folder (or an older bare .db snapshot) through
// the catalog task runner; the next launch swaps it in.
import { useState } from "react";
import { openFileDialog, openFolderDialog } from "../../../core/nativeDialogs";
import { useCatalogIngest } from "../../../runners/CatalogIngestProvider";
import { useToast } from "../../../services/toast/ToastProvider";
import { relaunchNow, RESTORE_FOLDER_TITLE, RESTORE_STAGED_TEXT } from "./restore";
import type { BackupTabState } from "./useBackupTab";
import "./restore.css";

// A picker that fails is treated as one the user closed: nothing starts.
const pickedOrNull = (picking: Promise<string | string[] | null>) =>
  picking
    .then((p) => (Array.isArray(p) ? (p[0] ?? null) : p))
    .catch((err) => {
      console.warn("restore picker failed", err);
      return null;
    });

export function RestoreCard({ tab }: { tab: BackupTabState }) {
  const catalog = useCatalogIngest();
  const { showToast } = useToast();
  const [restoring, setRestoring] = useState(false);
  const staged = catalog.restoreStaged || tab.info?.restore_staged === true;

  const restoreFrom = (pick: () => Promise<string | string[] | null>, busy: boolean) =>
    tab.track(async () => {
      const path = await pickedOrNull(pick());
      if (!path) return;
      if (busy) setRestoring(true);
      try {
        await catalog.startRestore(path);
      } finally {
        if (busy) setRestoring(false);
      }
    });

  const fromFolder = () => restoreFrom(() => openFolderDialog({ title: RESTORE_FOLDER_TITLE }), true);
  const fromSnapshot = () =>
    restoreFrom(
      () =>
        openFileDialog({
          title: "Restore from an older .db snapshot…",
          multiple: false,
          filters: [{ name: "Catalog snapshot", extensions: ["db"] }],
        }),
      false,
    );
  const discard = () =>
    tab.track(async () => {
      await catalog.discardStagedRestore();
      tab.reload();
    });

  return (
    <section className="vyn-card vyn-restore-card" aria-label="Restore">
      <h3>Restore</h3>
      {staged ? (
        <>
          <p data-role="restore-staged">{RESTORE_STAGED_TEXT}</p>
          <div className="vyn-row">
            <button type="button" className="vyn-primary" onClick={() => relaunchNow(showToast)}>
              Relaunch Now
            </button>
            <button
              type="button"
              title="Forget the staged backup; the current data stays as it is"
              disabled={tab.blocked}
              onClick={() => void discard()}
            >
              Cancel staged restore
            </button>
          </div>
        </>
      ) : (
        <>
          <p className="vyn-muted">
            Pick a <code>Lumora-Backup-…</code> folder. It replaces this computer's database and headshots on the next
            launch; the current copies are kept as .pre-restore files. Works across computers — stored paths are
            rewritten for this machine.
          </p>
          <div className="vyn-row">
            <button
              type="button"
              className="vyn-primary"
              disabled={tab.blocked}
              aria-busy={restoring}
              onClick={() => void fromFolder()}
            >
              Restore from Backup…
            </button>
            <button
              type="button"
              className="vyn-backup-link"
              title="Backups made before headshots were included are a single .db file"
              disabled={tab.blocked}
              onClick={() => void fromSnapshot()}
            >
              Restore an older .db snapshot…
            </button>
          </div>
        </>
      )}
      <p className="vyn-muted vyn-backup-note" data-role="restore-note">
        FTP passwords and the cloud sign-in are not part of a backup, so a restore does not carry them across: on a
        new computer, enter them again. Photos on drives that aren't connected to the new computer show as offline
        until they are.
      </p>
    </section>
  );
}
