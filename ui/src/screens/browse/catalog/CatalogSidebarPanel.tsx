// The browse sidebar's Catalog view: saved searches, all photos, drives and their folders.
import type { CatalogScope } from "./types";

export interface CatalogSidebarPanelProps {
  /** The scope of the open catalog tab, highlighted in the list. */
  active: CatalogScope | null;
  onOpen: (scope: CatalogScope) => void;
}

export function CatalogSidebarPanel(_props: CatalogSidebarPanelProps) {
  return <div className="browse-catalog-nav" />;
}
