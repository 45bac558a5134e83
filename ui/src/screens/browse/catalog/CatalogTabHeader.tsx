// The catalog tab's header line: sidebar toggle, scope and the drive's state.
import type { CatalogScope } from "./types";

export interface CatalogTabHeaderProps {
  scope: CatalogScope;
  sideShown: boolean;
  onToggleSide: () => void;
}

export function CatalogTabHeader(_props: CatalogTabHeaderProps) {
  return <div className="catalog-tab-header" />;
}
