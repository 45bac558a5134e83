// "Restore from backup": the quick way to the catalog task runner's restore
// from the storage dialog; the dialog closes once a folder is picked.
import { useState } from "react";
import { openFolderDialog } from "../../../core/nativeDialogs";
import { useCatalogIngest } from "../../../runners/CatalogIngestProvider";
import { useToast } from "../../../services/toast/ToastProvider";
import { relaunchNow, RESTORE_FOLDER_TITLE, RESTORE_STAGED_TEXT } from "../../settings/backup/restore";

export function RestoreBackupCard({ onClose }: { onClose: () => void }) {
  const catalog = useCatalogIngest();
  const { showToast } = useToast();
  const [picking, setPicking] = useState(false);
  const [startedHere, setStartedHere] = useState(false);
  // The dialog closes as the staging starts: opened again meanwhile, this card
  // is a new one and knows the staging only from the runner's progress.
  const staging = startedHere || (catalog.isRunning && catalog.progress?.phase === "restore");

  const start = async () => {
    setPicking(true);
    const dest = await openFolderDialog({ title: RESTORE_FOLDER_TITLE }).catch((err) => {
      console.warn("folder picker failed", err);
      return null;
    });
    setPicking(false);
    if (!dest) return;
    onClose();
    setStartedHere(true);
    try {
      await catalog.startRestore(dest);
    } finally {
      setStartedHere(false);
    }
  };

  return (
    <section className="vyn-catalog-card" aria-label="Restore from backup">
      <h3>Restore from backup</h3>
      {catalog.restoreStaged ? (
        <>
          <p data-role="restore-staged">{RESTORE_STAGED_TEXT}</p>
          <button type="button" className="vyn-primary" onClick={() => relaunchNow(showToast)}>
            Relaunch Now
          </button>
        </>
      ) : (
        <>
          <p className="vyn-muted">
            Pick a Lumora-Backup folder. It replaces the database and headshots on the next launch; the current copies
            are kept as .pre-restore files. Previews not in the backup rebuild from your drives via Regenerate.
          </p>
          <button type="button" disabled={catalog.isRunning || picking || staging} onClick={() => void start()}>
            {staging ? "Staging…" : "Restore"}
          </button>
        </>
      )}
    </section>
  );
}
