// One card of the catalog grid: the cached thumbnail, drive and edit dots, and the caption lines.
import { memo } from "react";
import { localFileUrl } from "../../../../core/bridge";
import { formatCount, pluralS } from "../../../catalog/format";
import type { CatalogListRow } from "../types";
import { captureDate, textList } from "./rules";

export const MISSING_PREVIEW_TEXT = "Preview missing · re-index to rebuild";
const MISSING_PREVIEW_TIP =
  "The cached preview for this photo is missing. Re-index its folder (or Regenerate Previews) with the drive connected to rebuild it.";

export interface CardHandlers {
  click: (id: number, e: React.MouseEvent) => void;
  doubleClick: (id: number) => void;
  contextMenu: (id: number, e: React.MouseEvent) => void;
  thumbError: (id: number) => void;
}

// Drawn again only when its own row or marks change: a poll replaces every row object.
export const CatalogCard = memo(
  function CatalogCard({
    row,
    selected,
    failed,
    handlers,
  }: {
    row: CatalogListRow;
    selected: boolean;
    failed: boolean;
    handlers: React.RefObject<CardHandlers>;
  }) {
    const people = textList(row.people);
    const id = row.asset_id;
    return (
      <div
        className={`catalog-card${selected ? " selected" : ""}`}
        data-asset-id={id}
        title="Click to select · double-click to preview · right-click for actions"
        onClick={(e) => handlers.current.click(id, e)}
        onDoubleClick={() => handlers.current.doubleClick(id)}
        onContextMenu={(e) => handlers.current.contextMenu(id, e)}
      >
        <div className="catalog-card-picture">
          {row.thumb_path && !failed ? (
            <img
              src={localFileUrl(row.thumb_path)}
              alt=""
              loading="lazy"
              decoding="async"
              draggable={false}
              onError={() => handlers.current.thumbError(id)}
            />
          ) : row.thumb_path ? (
            <span className="catalog-card-missing" title={MISSING_PREVIEW_TIP}>
              {MISSING_PREVIEW_TEXT}
            </span>
          ) : (
            <span className="catalog-card-missing">{row.filename || "No preview"}</span>
          )}
          <span className="catalog-card-dots">
            <span
              className={`catalog-dot ${row.online ? "online" : "offline"}`}
              title={row.online ? "Original drive connected — full-res available" : "Original offline — preview available"}
            />
            {row.pending_edits > 0 && (
              <span
                className="catalog-dot pending"
                title={`${formatCount(row.pending_edits)} edit${pluralS(row.pending_edits)} waiting to write back to the original`}
              />
            )}
          </span>
          {selected && (
            <span className="catalog-card-check" aria-label="Selected">
              <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
                <path d="M3 8.5l3 3 7-7" fill="none" stroke="currentColor" strokeWidth="2" />
              </svg>
            </span>
          )}
        </div>
        <div className="catalog-card-name">{row.filename}</div>
        <div className="catalog-card-line">{captureDate(row.capture_at)}</div>
        <div className="catalog-card-line">{row.volumes.join(", ")}</div>
        {people.length > 0 && <div className="catalog-card-line catalog-card-people">{people.join(", ")}</div>}
      </div>
    );
  },
  (a, b) =>
    a.selected === b.selected &&
    a.failed === b.failed &&
    a.handlers === b.handlers &&
    sameRow(a.row, b.row),
);

function sameRow(a: CatalogListRow, b: CatalogListRow): boolean {
  return (
    a.asset_id === b.asset_id &&
    a.filename === b.filename &&
    a.capture_at === b.capture_at &&
    a.thumb_path === b.thumb_path &&
    a.online === b.online &&
    a.pending_edits === b.pending_edits &&
    a.people === b.people &&
    a.volumes.join("\n") === b.volumes.join("\n")
  );
}
