// The progress of a run over stored headshots, with the person it is on.
import { indexProgressText, progressPercent } from "../../people/model";
import type { IndexRun } from "./types";

export function IndexProgress({ run }: { run: IndexRun }) {
  return (
    <div className="vyn-index-progress" role="status">
      <div
        className="vyn-index-bar"
        role="progressbar"
        aria-valuenow={progressPercent(run.progress ?? { completed: 0, total: 0 })}
        aria-valuemin={0}
        aria-valuemax={100}
      >
        <span style={{ width: `${progressPercent(run.progress ?? { completed: 0, total: 0 })}%` }} />
      </div>
      <span>{indexProgressText(run.allOrgs, run.progress ?? { completed: 0, total: 0 })}</span>
      <span className="vyn-spacer" />
      <span className="vyn-muted">{run.progress?.current_external_id ?? ""}</span>
    </div>
  );
}
