// The title band: the totals and the screen's buttons.
import type { PendingButton } from "./rules";

export interface CatalogHeaderProps {
  stats: string | null;
  pending: PendingButton | null;
  running: boolean;
  onHelp: () => void;
  onPreview: () => void;
  onStorage: () => void;
  onPending: () => void;
  onPair: () => void;
  onCatalogFolder: () => void;
}

export function CatalogHeader(p: CatalogHeaderProps) {
  return (
    <header className="vyn-catalog-header">
      <div className="vyn-catalog-title">
        <h1>Catalog</h1>
        {p.stats && <span className="vyn-muted" data-catalog-stats>{p.stats}</span>}
      </div>
      <div className="vyn-catalog-buttons">
        <button type="button" title="How Catalog works — open the guide" onClick={p.onHelp}>
          How it works
        </button>
        <button type="button" title="Preview size & quality for the catalog's HD previews" onClick={p.onPreview}>
          Preview Quality…
        </button>
        <button type="button" title="Preview-store location, catalog backup, and restore" onClick={p.onStorage}>
          Storage &amp; Backup…
        </button>
        {p.pending && (
          <button
            type="button"
            className={p.pending.warning ? "vyn-catalog-warning" : undefined}
            data-warning={p.pending.warning ? "true" : undefined}
            title={p.pending.tooltip}
            onClick={p.onPending}
          >
            {p.pending.text}
          </button>
        )}
        <button
          type="button"
          title="Pair a phone: the catalog in your pocket, and Pitchnote, which captions from the camera at the game. Synced over your wifi, no cloud."
          onClick={p.onPair}
        >
          Pair Phone…
        </button>
        <button type="button" className="vyn-primary" disabled={p.running} onClick={p.onCatalogFolder}>
          {p.running ? "Cataloging…" : "Catalog a Folder…"}
        </button>
      </div>
    </header>
  );
}
