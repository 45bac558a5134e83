// The photo window's memo controls: the header's Transcribe button and the
// panel of what the memo said and which players it named.
import { useEffect, useSyncExternalStore } from "react";

import {
  hitName,
  memoHitGroups,
  memoLines,
  showTranscribe,
  showTranscribeAgain,
  type MemoHit,
  type PhotoMemo,
  type TagRosterCode,
} from "./memos";
import "./memos.css";

// Follows the memo shown; both controls of one window share its state.
export function usePhotoMemo(memo: PhotoMemo, memoPath: string | null) {
  useEffect(() => memo.attach(), [memo]);
  useEffect(() => memo.show(memoPath), [memo, memoPath]);
  return useSyncExternalStore(memo.state.subscribe, memo.state.get);
}

export function MemoTranscribeButton({ memo, memoPath }: { memo: PhotoMemo; memoPath: string }) {
  const s = usePhotoMemo(memo, memoPath);
  if (!showTranscribe(s)) return null;
  return (
    <button
      type="button"
      data-role="memo-transcribe"
      disabled={s.busy}
      title="Transcribe this voice memo on this machine and look for players from the folder's roster"
      onClick={() => void memo.transcribe(false)}
    >
      {s.busy ? "Transcribing…" : "Transcribe"}
    </button>
  );
}

function HitRow({ hit, memo, tag }: { hit: MemoHit; memo: PhotoMemo; tag: TagRosterCode }) {
  const confirmed = hit.state === "confirmed";
  return (
    <li className={confirmed ? "memo-hit confirmed" : "memo-hit"} data-hit={hit.hit_key}>
      {hit.jersey && <span className="memo-hit-jersey">#{hit.jersey} </span>}
      <span>{hit.full_name ?? hit.roster_code ?? ""}</span>
      {hit.team && <span className="vyn-muted"> · {hit.team}</span>}
      {confirmed ? (
        <span className="memo-hit-tagged">Tagged</span>
      ) : (
        <span className="memo-hit-actions">
          <button
            type="button"
            aria-label={`Tag ${hitName(hit)}`}
            title={`Tag ${hitName(hit)}: same as clicking the roster card`}
            onClick={() => void memo.confirm(hit, tag)}
          >
            ✓
          </button>
          <button
            type="button"
            aria-label={`Hide ${hitName(hit)}`}
            title="Not this player: hide the suggestion"
            onClick={() => void memo.setHit(hit, "dismissed")}
          >
            ✕
          </button>
        </span>
      )}
    </li>
  );
}

export function MemoPanel({
  memo,
  memoPath,
  tag,
}: {
  memo: PhotoMemo;
  memoPath: string;
  // Tags the roster code on the photo shown; false when it cannot.
  tag: TagRosterCode;
}) {
  const s = usePhotoMemo(memo, memoPath);
  const groups = memoHitGroups(s.transcript?.hits ?? []);
  return (
    <section className="viewer-memo" data-slot="memo" aria-label="From the memo">
      <div className="viewer-memo-head">
        <h5>From the memo</h5>
        {showTranscribeAgain(s) && (
          <button
            type="button"
            className="vyn-small"
            disabled={s.busy}
            title="Run the transcription again"
            onClick={() => void memo.transcribe(true)}
          >
            {s.busy ? "Transcribing…" : "Transcribe again"}
          </button>
        )}
      </div>
      {s.unavailable && (
        <p className="vyn-muted vyn-small" role="status">
          Transcription is unavailable right now: the speech model could not be used.
        </p>
      )}
      {memoLines(s).map((line, i) => {
        if (line.kind === "text")
          return (
            <p key={i} className="vyn-muted vyn-small">
              {line.text}
            </p>
          );
        if (line.kind === "transcript")
          return (
            <p key={i} className="viewer-memo-transcript" data-role="memo-transcript">
              {line.text}
            </p>
          );
        if (line.kind === "failed")
          return (
            <p key={i} className="vyn-small">
              {line.text}{" "}
              <button type="button" className="memo-link" onClick={() => void memo.transcribe(true)}>
                Try again
              </button>
            </p>
          );
        return (
          <div key={i} className="viewer-memo-hits">
            {groups.teams.length > 0 && (
              <div className="memo-teams">
                {groups.teams.map((h) => (
                  <span key={h.hit_key} className="memo-team-chip" title="Team heard in the memo">
                    {h.team}
                  </span>
                ))}
              </div>
            )}
            {groups.rows.length > 0 && (
              <ul className="memo-hit-rows">
                {groups.rows.map((h) => (
                  <HitRow key={h.hit_key} hit={h} memo={memo} tag={tag} />
                ))}
              </ul>
            )}
            {groups.hidden.length > 0 && (
              <p className="vyn-muted vyn-small" data-role="memo-hidden">
                Hidden:{" "}
                {groups.hidden.map((h, j) => (
                  <span key={h.hit_key}>
                    {j > 0 && ", "}
                    <button
                      type="button"
                      className="memo-link"
                      title="Bring this suggestion back"
                      onClick={() => void memo.setHit(h, "clear")}
                    >
                      {hitName(h)}
                    </button>
                  </span>
                ))}
              </p>
            )}
          </div>
        );
      })}
    </section>
  );
}
