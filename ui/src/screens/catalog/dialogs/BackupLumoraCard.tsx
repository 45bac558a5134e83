// "Back up Lumora": the quick way to the catalog task runner's backup from
// the storage dialog; the dialog closes once a folder is picked.
import { useState } from "react";
import { openFolderDialog } from "../../../core/nativeDialogs";
import { useCatalogIngest } from "../../../runners/CatalogIngestProvider";
import { formatCatalogSize } from "../format";

export interface BackupLumoraCardProps {
  // The preview store's size; null while it loads.
  storeBytes: number | null;
  onClose: () => void;
}

export function BackupLumoraCard({ storeBytes, onClose }: BackupLumoraCardProps) {
  const catalog = useCatalogIngest();
  const [previews, setPreviews] = useState(false);

  const start = async () => {
    const dest = await openFolderDialog({ title: "Back up Lumora to…" }).catch((err) => {
      console.warn("folder picker failed", err);
      return null;
    });
    if (!dest) return;
    onClose();
    void catalog.startBackup(dest, previews);
  };

  return (
    <section className="vyn-catalog-card" aria-label="Back up Lumora">
      <h3>Back up Lumora</h3>
      <p className="vyn-muted">
        Writes a dated Lumora-Backup folder — the database (photos index, saved searches, rosters, jobs, settings) plus
        the headshots — to a folder you pick. Fast — it's the index, not the images. Settings → Backup &amp; Restore has
        the full story.
      </p>
      <label className="vyn-catalog-check">
        <input type="checkbox" checked={previews} onChange={(e) => setPreviews(e.target.checked)} />
        Also copy the previews ({storeBytes === null ? "…" : formatCatalogSize(storeBytes)}) — self-contained but slow
      </label>
      <button type="button" disabled={catalog.isRunning} onClick={() => void start()}>
        Back Up
      </button>
    </section>
  );
}
