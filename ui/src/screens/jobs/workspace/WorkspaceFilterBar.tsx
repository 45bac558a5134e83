// The bar under the header: the review-state filters with their counts, the
// job's id and folder, and which roster the lower half shows.
import type { JobRecord } from "../../../jobs/model";
import { FILTER_CHIPS, folderParent, type Filter } from "../../../jobs/workspace/rules";
import type { RosterMode } from "./types";

export function WorkspaceFilterBar(props: {
  job: JobRecord;
  filter: Filter;
  counts: Record<Filter, number>;
  onChooseFilter: (f: Filter) => void;
  rosterMode: RosterMode;
  onRosterMode: (mode: RosterMode) => void;
}) {
  const { job, rosterMode } = props;
  return (
    <div className="vyn-workspace-bar vyn-row">
      <div className="vyn-chips" role="group" aria-label="Filter">
        {FILTER_CHIPS.map((c) => (
          <button
            type="button"
            key={c.value}
            className="vyn-chip"
            aria-pressed={props.filter === c.value}
            title={c.tip}
            onClick={() => props.onChooseFilter(c.value)}
          >
            {c.label} {props.counts[c.value]}
          </button>
        ))}
      </div>
      <span className="vyn-spacer" />
      <span className="vyn-muted vyn-small">
        {job.external_id} · {job.status}
        {job.source_folder && (
          <>
            {" · "}
            <span title={job.source_folder}>{folderParent(job.source_folder)}</span>
          </>
        )}
      </span>
      <span className="vyn-small">Roster</span>
      <div className="vyn-chips" role="group" aria-label="Roster">
        <button
          type="button"
          className="vyn-chip"
          aria-pressed={rosterMode === "tagwise"}
          title="The job's subjects — clicking a card while hovering a face approves that face as this person."
          onClick={() => props.onRosterMode("tagwise")}
        >
          Tagwise roster
        </button>
        <button
          type="button"
          className="vyn-chip"
          aria-pressed={rosterMode === "iptc"}
          title="This folder's roster file — the backup list when someone isn't in the Tagwise roster."
          onClick={() => props.onRosterMode("iptc")}
        >
          IPTC roster
        </button>
      </div>
    </div>
  );
}
