// "Storage & Backup": where the preview store lives and its move, the backup
// card and the restore card.
import { useEffect, useState } from "react";
import { invoke } from "../../../core/invoke";
import { openFolderDialog } from "../../../core/nativeDialogs";
import { useCatalogIngest } from "../../../runners/CatalogIngestProvider";
import { Modal } from "../../../services/modal/Modal";
import { formatCatalogSize, formatCount } from "../format";
import { BackupLumoraCard } from "./BackupLumoraCard";
import { RestoreBackupCard } from "./RestoreBackupCard";
import "./dialogs.css";

export interface StorageDialogProps {
  onClose: () => void;
}

export interface StoreInfoResult {
  dir: string;
  is_default: boolean;
  exists: boolean;
  files: number;
  bytes: number;
}

export function storeLine(info: StoreInfoResult): string {
  let s = `${formatCount(info.files)} files · ${formatCatalogSize(info.bytes)}`;
  if (info.is_default) s += " · default location";
  if (!info.exists) s += " · not reachable — connect its drive";
  return s;
}

export function StorageDialog({ onClose }: StorageDialogProps) {
  const catalog = useCatalogIngest();
  const [info, setInfo] = useState<StoreInfoResult | null>(null);

  useEffect(() => {
    let live = true;
    // Without an answer the card goes on saying "Loading…".
    invoke<StoreInfoResult>("catalog_store_info").then(
      (r) => live && r && typeof r === "object" && setInfo(r),
      (err) => console.warn("catalog store info failed", err),
    );
    return () => {
      live = false;
    };
  }, []);

  const move = async () => {
    const dest = await openFolderDialog({
      title: "Move preview store to… (pick or create an EMPTY folder)",
    }).catch(() => null);
    if (!dest) return;
    onClose();
    void catalog.startMoveStore(dest);
  };

  return (
    <Modal title="Storage & Backup" onClose={onClose} className="vyn-catalog-dialog">
      <section className="vyn-catalog-card" aria-label="Preview store">
        <h3>Preview store</h3>
        {info ? (
          <>
            <p className="vyn-mono vyn-catalog-path" title={info.dir}>
              {info.dir}
            </p>
            <p data-role="store-line">{storeLine(info)}</p>
          </>
        ) : (
          <p className="vyn-muted">Loading…</p>
        )}
        <p className="vyn-muted">
          Move the cached previews to a bigger drive. Everything is copied and verified before the catalog switches
          over, then the old copy is removed. The catalog database stays on this computer either way.
        </p>
        <button
          type="button"
          disabled={catalog.isRunning || !info || !info.exists}
          onClick={() => void move()}
        >
          Move Store
        </button>
      </section>
      <BackupLumoraCard storeBytes={info ? info.bytes : null} onClose={onClose} />
      <RestoreBackupCard onClose={onClose} />
    </Modal>
  );
}
