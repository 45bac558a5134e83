// The large preview of one catalogued photo, its metadata and offline editing.
import type { CatalogListRow } from "./types";

export interface CatalogPreviewDialogProps {
  /** The grid's loaded rows; the dialog moves through them. */
  rows: CatalogListRow[];
  index: number;
  /** More pages exist beyond the loaded rows. */
  hasMore: boolean;
  onIndex: (index: number) => void;
  /** Asks the grid for its next page (moving within 5 cards of the loaded end). */
  onLoadMore: () => void;
  onClose: () => void;
  /** A person chip: close and put the name into the search field. */
  onSearchPerson: (name: string) => void;
  /** "Remove from Catalog…": close and open the grid's removal dialog for this asset. */
  onRemove: (assetId: number) => void;
  /** A thumbnail that failed to load for this asset (the grid's mark). */
  thumbFailed: (assetId: number) => boolean;
  /** Raised by the grid when a drive comes or goes or edits change: read the detail again. */
  reloadKey?: number;
}

export function CatalogPreviewDialog(_props: CatalogPreviewDialogProps) {
  return null;
}
