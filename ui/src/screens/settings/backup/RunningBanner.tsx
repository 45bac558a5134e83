// The banner over the tab while any catalog task runs: what it is doing, and
// why the tab's buttons are shut meanwhile.
import { useCatalogIngest } from "../../../runners/CatalogIngestProvider";
import { bannerLines } from "./restore";
import "./restore.css";

export function RunningBanner() {
  const catalog = useCatalogIngest();
  if (!catalog.isRunning) return null;
  const { title, line } = bannerLines(catalog.progress);
  return (
    <section className="vyn-card vyn-backup-banner" aria-label="Running catalog task" role="status">
      <div className="vyn-backup-banner-text">
        <strong data-role="banner-title">{title}</strong>
        <span className="vyn-muted" data-role="banner-line">
          {line}
        </span>
      </div>
      <button
        type="button"
        title="Stop the copy. A backup keeps what's already complete; a restore staging is discarded."
        onClick={catalog.cancel}
      >
        Cancel
      </button>
    </section>
  );
}
