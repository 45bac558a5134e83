// "Back up": one dated backup folder on a drive the user picks, through the
// catalog task runner's backup.
import { useState } from "react";
import { openFolderDialog } from "../../../core/nativeDialogs";
import { useCatalogIngest } from "../../../runners/CatalogIngestProvider";
import { backupSizesLine, previewStoreLabel } from "./backupTab";
import type { BackupTabState } from "./useBackupTab";

export function BackupCard({ tab }: { tab: BackupTabState }) {
  const catalog = useCatalogIngest();
  const [previews, setPreviews] = useState(false);
  // A store on an unplugged drive cannot be copied: the box shows unticked
  // and the backup is asked for without previews, as it shows.
  const storeOffline = tab.store !== null && !tab.store.exists;
  const withPreviews = previews && !storeOffline;

  const start = () =>
    tab.track(async () => {
      const dest = await openFolderDialog({ title: "Back up Lumora to… (an external drive is the point)" }).catch(
        (err) => {
          console.warn("folder picker failed", err);
          return null;
        },
      );
      if (!dest) return;
      void catalog.startBackup(dest, withPreviews);
    });

  return (
    <section className="vyn-card vyn-backup-card" aria-label="Back up">
      <h3>Back up</h3>
      <p className="vyn-muted">
        Writes one dated folder, <code>Lumora-Backup-…</code>, to a drive you pick. It holds the database (rosters,
        jobs, Tagwise results, catalog index, settings) and the headshots, so a restore brings your people back with
        their faces. It does not hold your photos — the originals stay on their drives.
      </p>
      <p data-role="backup-sizes">{backupSizesLine(tab.info)}</p>
      <label className="vyn-backup-check">
        <input
          type="checkbox"
          checked={withPreviews}
          disabled={storeOffline}
          onChange={(e) => setPreviews(e.target.checked)}
        />
        <span>
          Also keep a copy of the catalog previews ({previewStoreLabel(tab.store)}) — one shared Lumora-Previews folder
          next to the backups, updated in place: only new files copy, only removed ones go. Without it, previews rebuild
          from your drives via Regenerate
        </span>
      </label>
      <div className="vyn-row">
        <button
          type="button"
          className="vyn-primary"
          title="Pick a folder on an external drive; a dated backup folder is created inside it"
          disabled={tab.blocked}
          onClick={() => void start()}
        >
          Back Up…
        </button>
        {tab.info && (
          <span className="vyn-muted" data-role="backup-source">
            from <span className="vyn-mono">{tab.info.data_dir}</span>
          </span>
        )}
      </div>
    </section>
  );
}
