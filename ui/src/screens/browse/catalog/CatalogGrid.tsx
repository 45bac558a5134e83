// The catalog tab's search bar and grid of catalogued photos, with their dialogs.
import type { CatalogScope } from "./types";

export interface CatalogGridProps {
  scope: CatalogScope;
}

// Cards carry the class "catalog-card"; the scrolling element is ".catalog-grid".
export function CatalogGrid(_props: CatalogGridProps) {
  return <div className="browse-catalog" />;
}
