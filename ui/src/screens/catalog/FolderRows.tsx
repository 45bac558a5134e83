// A drive's folder rows, each opening onto its subfolders as they load.
import { rowCounts, rowKey } from "./rules";
import type { CatalogSubfolder, CatalogVolume } from "./types";

export interface RowContext {
  volume: CatalogVolume;
  open: ReadonlySet<string>;
  children: ReadonlyMap<string, CatalogSubfolder[]>;
  reindexDisabled: boolean;
  toggle: (volumeId: number, path: string) => void;
  onReindex: (path: string) => void;
  onStopReindex: (relPath: string) => void;
  onRemove: (path: string) => void;
}

export interface FolderRowProps {
  ctx: RowContext;
  path: string;
  name: string;
  assetCount: number;
  bytes: number;
  level: number;
  isRoot: boolean;
  canOpen: boolean;
}

const INDENT_PX = 22;

const FolderIcon = () => (
  <svg className="vyn-catalog-folder-icon" viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
    <path d="M1.5 3.5h4l1.5 1.5h7.5v8h-13z" fill="none" stroke="currentColor" strokeWidth="1.2" />
  </svg>
);

export function FolderRow(p: FolderRowProps) {
  const { ctx } = p;
  const key = rowKey(ctx.volume.id, p.path);
  const isOpen = p.canOpen && ctx.open.has(key);
  const kids = ctx.children.get(key);
  return (
    <>
      <div className="vyn-catalog-row" style={{ paddingLeft: p.level * INDENT_PX }} data-catalog-row={p.path}>
        {p.canOpen ? (
          <button
            type="button"
            className="vyn-catalog-toggle"
            aria-expanded={isOpen}
            aria-label={isOpen ? `Close ${p.name}` : `Open ${p.name}`}
            onClick={() => ctx.toggle(ctx.volume.id, p.path)}
          >
            {isOpen ? "▾" : "▸"}
          </button>
        ) : (
          <span className="vyn-catalog-toggle-space" />
        )}
        <FolderIcon />
        <span className="vyn-catalog-row-name" title={p.name}>
          {p.name}
        </span>
        <span className="vyn-muted vyn-catalog-row-counts">{rowCounts(p.assetCount, p.bytes)}</span>
        <span className="vyn-catalog-row-actions">
          <button
            type="button"
            disabled={ctx.reindexDisabled}
            title={
              p.isRoot
                ? "Re-scan this folder — unchanged files fast-skip"
                : "Re-scan this folder and add it to the drive's re-index list"
            }
            onClick={() => ctx.onReindex(p.path)}
          >
            {p.isRoot ? "Re-index" : "Re-index + keep"}
          </button>
          {p.isRoot && (
            <button
              type="button"
              title="Leave the photos in the catalog, but stop including this folder when the drive is re-indexed"
              onClick={() => ctx.onStopReindex(p.path)}
            >
              Stop re-indexing
            </button>
          )}
          <button type="button" onClick={() => ctx.onRemove(p.path)}>
            Remove…
          </button>
        </span>
      </div>
      {isOpen &&
        (kids === undefined ? (
          <p className="vyn-muted vyn-catalog-row-note" style={{ paddingLeft: (p.level + 1) * INDENT_PX }}>
            Loading…
          </p>
        ) : kids.length === 0 ? (
          <p className="vyn-muted vyn-catalog-row-note" style={{ paddingLeft: (p.level + 1) * INDENT_PX }}>
            No subfolders — photos live directly in this folder.
          </p>
        ) : (
          kids.map((k) => (
            <FolderRow
              key={k.path}
              ctx={ctx}
              path={k.path}
              name={k.name}
              assetCount={k.asset_count}
              bytes={k.bytes}
              level={p.level + 1}
              isRoot={false}
              canOpen={k.has_children}
            />
          ))
        ))}
    </>
  );
}
