// The card of the catalog task that runs now, with its phase and Cancel.
import type { CatalogProgress } from "../../runners/catalogRunner";
import { taskLines } from "./rules";

export function RunningTaskCard({ progress, onCancel }: { progress: CatalogProgress | null; onCancel: () => void }) {
  const { phase, count, percent } = taskLines(progress);
  return (
    <section className="vyn-card vyn-catalog-task" aria-label="Running catalog task">
      <div className="vyn-catalog-task-line">
        <span data-catalog-phase>{phase}</span>
        {count && <span className="vyn-muted">{count}</span>}
        <button
          type="button"
          className="vyn-catalog-link"
          title="Stop at the next photo — everything cataloged so far is kept; re-running resumes"
          onClick={onCancel}
        >
          Cancel
        </button>
      </div>
      <div className="vyn-catalog-bar" role="progressbar" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
        <div style={{ width: `${percent}%` }} />
      </div>
    </section>
  );
}
