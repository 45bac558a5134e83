// One catalogued drive: its state, its actions and its folder rows.
import { FolderRow, type RowContext } from "./FolderRows";
import { driveLine, driveRows, folderName, rootName, TASK_RUNNING_TIP } from "./rules";
import type { CatalogFolder, CatalogRoot, CatalogStats } from "./types";

export interface DriveCardProps {
  ctx: RowContext;
  roots: CatalogRoot[];
  folders: CatalogFolder[];
  stats: CatalogStats | null;
  running: boolean;
  /** A missing-files check runs on some drive. */
  checking: boolean;
  /** That check is of this drive. */
  checkingHere: boolean;
  onReindexAll: () => void;
  onAddFolders: () => void;
  onFindMissing: () => void;
  onForget: () => void;
}

export function DriveCard(p: DriveCardProps) {
  const { volume } = p.ctx;
  const rows = driveRows(volume.id, p.roots, p.folders);
  const busy = p.running || p.checking;
  const disabled = !volume.is_online || busy;
  return (
    <section className="vyn-card vyn-catalog-drive" data-catalog-drive={volume.label}>
      <div className="vyn-catalog-drive-head">
        <span
          className={`vyn-catalog-dot ${volume.is_online ? "vyn-catalog-dot-online" : ""}`}
          role="img"
          aria-label={volume.is_online ? "Drive connected" : "Drive offline"}
          title={volume.is_online ? "Drive connected" : "Drive offline"}
          data-online={volume.is_online ? "true" : "false"}
        />
        <div className="vyn-catalog-drive-text">
          <strong>{volume.label}</strong>
          <span className="vyn-muted" data-catalog-drive-line>
            {driveLine(volume, p.stats)}
          </span>
        </div>
      </div>
      <div className="vyn-catalog-drive-actions">
        <button
          type="button"
          disabled={disabled}
          title={busy ? TASK_RUNNING_TIP : "Re-scan the folders listed below — nothing else on the drive; unchanged files fast-skip"}
          onClick={p.onReindexAll}
        >
          Re-index folders
        </button>
        <button
          type="button"
          disabled={disabled}
          title="Pick more folders on this drive to catalog and keep re-indexed"
          onClick={p.onAddFolders}
        >
          Add folders…
        </button>
        <button
          type="button"
          disabled={disabled}
          title={
            busy
              ? TASK_RUNNING_TIP
              : "Check every cataloged photo on this drive and forget the ones that are no longer there — a re-index does this for you automatically"
          }
          onClick={p.onFindMissing}
        >
          {p.checkingHere ? "Checking…" : "Find missing files"}
        </button>
        <button
          type="button"
          title="Remove this drive's photos from the catalog — the drive's files are never touched"
          onClick={p.onForget}
        >
          Forget drive…
        </button>
      </div>
      <div className="vyn-catalog-rows">
        {rows.roots.length === 0 ? (
          <p className="vyn-muted vyn-catalog-row-note">
            No folders are selected for re-indexing on this drive — click Add folders… to choose some.
          </p>
        ) : (
          rows.roots.map((r) => (
            <FolderRow
              key={`root:${r.rel_path}`}
              ctx={p.ctx}
              path={r.rel_path}
              name={rootName(r.rel_path)}
              assetCount={r.asset_count}
              bytes={r.bytes}
              level={0}
              isRoot
              canOpen
            />
          ))
        )}
        {rows.others && rows.others.length > 0 && (
          <>
            <h3 className="vyn-catalog-rows-heading">In the catalog, not re-indexed</h3>
            {rows.others.map((f) => (
              <FolderRow
                key={`folder:${f.folder}`}
                ctx={p.ctx}
                path={f.folder}
                name={folderName(f.folder)}
                assetCount={f.asset_count}
                bytes={f.bytes}
                level={0}
                isRoot={false}
                canOpen={f.folder !== ""}
              />
            ))}
          </>
        )}
      </div>
    </section>
  );
}
