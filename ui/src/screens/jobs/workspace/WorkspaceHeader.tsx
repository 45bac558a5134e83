// The workspace's top bar: back, the job's name, scan and reprocess, the
// reference report and the common codes' set.
import { gatedTitle, type EngineGate } from "../../../engine/engineState";
import type { TeamScope } from "../../../jobs/workspace/rules";
import type { CodeSet } from "./types";

export function WorkspaceHeader(props: {
  jobName: string;
  hasPhotos: boolean;
  scanning: boolean;
  onPickFolder: () => void;
  autoAdvance: boolean;
  onToggleAdvance: () => void;
  detecting: boolean;
  engine: EngineGate;
  onReprocess: () => void;
  refsV2: boolean;
  onOpenReport: () => void;
  showCodes: boolean;
  scope: TeamScope;
  boundSetIds: readonly number[];
  codeSets: readonly CodeSet[];
  onChooseCodeSet: (value: string) => void;
  onLeave: () => void;
}) {
  const { scope, autoAdvance } = props;
  return (
    <header className="vyn-workspace-bar vyn-row">
      <button type="button" title="Back (Esc)" onClick={props.onLeave}>
        ← Back
      </button>
      <span className="vyn-muted vyn-small">Tagwise</span>
      <strong>{props.jobName}</strong>
      <span className="vyn-spacer" />
      {!props.hasPhotos && (
        <button type="button" disabled={props.scanning} onClick={props.onPickFolder}>
          Pick folder…
        </button>
      )}
      {props.hasPhotos && (
        <button
          type="button"
          className="vyn-pill"
          aria-pressed={autoAdvance}
          title={
            autoAdvance
              ? "Auto-advance on: a photo leaves the filter as soon as it stops matching."
              : "Auto-advance off: photos you have visited stay in the list until you click a filter again."
          }
          onClick={props.onToggleAdvance}
        >
          {autoAdvance ? "Auto-advance on" : "Auto-advance off"}
        </button>
      )}
      <button
        type="button"
        disabled={props.detecting || !props.hasPhotos || props.engine.blocked}
        title={gatedTitle(props.engine, "Re-detect faces across every photo in this job and match them against your subjects.")}
        onClick={props.onReprocess}
      >
        Reprocess
      </button>
      {props.refsV2 && (
        <button
          type="button"
          title="References v2 — old vs new aggregation comparison from this job's shadow scoring. Run Find faces first."
          onClick={props.onOpenReport}
        >
          Reference report
        </button>
      )}
      {props.showCodes && (
        <select
          aria-label="Common codes"
          style={{ width: 170 }}
          disabled={!scope}
          value={props.boundSetIds[0] !== undefined ? String(props.boundSetIds[0]) : ""}
          onChange={(e) => props.onChooseCodeSet(e.target.value)}
        >
          {!scope ? (
            <option value="">No team</option>
          ) : (
            <>
              <option value="">None</option>
              {props.codeSets.map((s) => (
                <option key={s.id} value={String(s.id)}>
                  {s.name} ({s.row_count} codes)
                </option>
              ))}
            </>
          )}
        </select>
      )}
      <button type="button" title="Close (Esc)" aria-label="Close Tagwise review" onClick={props.onLeave}>
        ×
      </button>
    </header>
  );
}
