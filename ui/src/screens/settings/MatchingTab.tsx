// The matching tab: app-wide defaults of face matching, each choice written
// at once through settings_set.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "../../core/invoke";
import { useToast } from "../../services/toast/ToastProvider";
import {
  autoApproveWrites,
  BLUR,
  blurWrite,
  CONFIDENCE,
  confidenceWrites,
  createSavedNotice,
  depthWrites,
  FACE_SIZE,
  otherSettings,
  readMatching,
  REVIEW_DEPTH,
  sizeWrite,
  type MatchingState,
  type SettingRow,
  type Write,
} from "./matching";
import "./matching.css";

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

const AUTO_ON_TIP = "On: confident matches are approved and stamped automatically.";
const AUTO_OFF_TIP = "Off: each match goes to Review. Nothing is stamped until you confirm it.";

function Choices<T extends string>(props: {
  label: string;
  options: { id: T; label: string; hint?: string }[];
  value: T;
  title?: string;
  onPick: (id: T) => void;
}) {
  return (
    <div className="vyn-choices" role="group" aria-label={props.label} title={props.title}>
      {props.options.map((o) => (
        <button
          key={o.id}
          type="button"
          className="vyn-choice"
          aria-pressed={o.id === props.value}
          data-choice={o.id}
          onClick={() => o.id !== props.value && props.onPick(o.id)}
        >
          <span>{o.label}</span>
          {o.hint && <span className="vyn-muted vyn-small"> {o.hint}</span>}
        </button>
      ))}
    </div>
  );
}

const onOff = (onTip: string, offTip: string) => [
  { id: "on" as const, label: "On", hint: undefined, tip: onTip },
  { id: "off" as const, label: "Off", hint: undefined, tip: offTip },
];

function OnOff(props: {
  label: string;
  on: boolean;
  onTip: string;
  offTip: string;
  onPick: (on: boolean) => void;
}) {
  return (
    <div className="vyn-choices" role="group" aria-label={props.label}>
      {onOff(props.onTip, props.offTip).map((o) => (
        <button
          key={o.id}
          type="button"
          className="vyn-choice"
          title={o.tip}
          aria-pressed={(o.id === "on") === props.on}
          data-choice={o.id}
          onClick={() => (o.id === "on") !== props.on && props.onPick(o.id === "on")}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function MatchingTab() {
  const { showToast } = useToast();
  const [rows, setRows] = useState<SettingRow[] | null>(null);
  const [state, setState] = useState<MatchingState | null>(null);
  const live = useRef(true);
  const notice = useMemo(
    () => createSavedNotice(() => live.current && showToast("Settings saved", "success")),
    [showToast],
  );

  useEffect(() => {
    live.current = true;
    invoke<SettingRow[]>("settings_list").then(
      (r) => {
        if (!live.current) return;
        setRows(r);
        setState(readMatching(r));
      },
      (err) => live.current && showToast(`Load failed: ${errorText(err)}`, "error"),
    );
    return () => {
      live.current = false;
      notice.cancel();
    };
  }, [showToast, notice]);

  // Writes in order; the first failure stops the rest.
  const write = useCallback(async (writes: Write[]) => {
    for (const [key, value] of writes) await invoke("settings_set", { key, value });
  }, []);

  const save = useCallback(
    async (writes: Write[], next: Partial<MatchingState>, failure = "Save failed") => {
      try {
        await write(writes);
        if (!live.current) return;
        setState((s) => (s ? { ...s, ...next } : s));
        notice.saved();
      } catch (err) {
        if (live.current) showToast(`${failure}: ${errorText(err)}`, "error");
      }
    },
    [write, notice, showToast],
  );

  if (!state || !rows) return <p>Loading…</p>;
  const others = otherSettings(rows);

  return (
    <div className="vyn-matching" data-tab-body="matching">
      <section className="vyn-card">
        <h3>Tagwise scope (default)</h3>
        <p className="vyn-muted">
          Who Tagwise compares each photo against, unless you pick something else for a run in the
          Tagwise window. Folder's teams is more accurate: a soccer photo only sees the two teams
          checked for its folder, not each athlete you've ever indexed. Use Everyone indexed when
          a folder's other team isn't set up yet.
        </p>
        <Choices
          label="Tagwise scope"
          options={[
            { id: "job", label: "Folder's teams" },
            { id: "global", label: "Everyone indexed" },
          ]}
          value={state.scope}
          onPick={(scope) => void save([["match_scope", scope]], { scope })}
        />
      </section>

      <section className="vyn-card">
        <h3>Tagwise tuning</h3>
        <p className="vyn-muted">
          Set how strict Tagwise should be on each run. Tagwise Enhanced is tuned by Lumora and
          isn't affected by these chips.
        </p>
        <h4>Auto-approve</h4>
        <OnOff
          label="Auto-approve"
          on={state.autoApprove}
          onTip={AUTO_ON_TIP}
          offTip={AUTO_OFF_TIP}
          onPick={(on) =>
            void save(autoApproveWrites(on, state.confidence), { autoApprove: on })
          }
        />
        <p className="vyn-muted vyn-small">
          {state.autoApprove
            ? "Matches at or above the confidence level are auto-approved and stamped. Everything between 0.25 and that line goes to Review."
            : AUTO_OFF_TIP}
        </p>
        {state.autoApprove && (
          <>
            <h4>Required confidence</h4>
            <Choices
              label="Required confidence"
              options={CONFIDENCE}
              value={state.confidence}
              title="How strict auto-approve is. Higher confidence auto-stamps fewer matches and sends more faces to Review."
              onPick={(confidence) =>
                void save(
                  confidenceWrites(state, confidence),
                  { confidence },
                  "Preset save failed",
                )
              }
            />
          </>
        )}
        <h4>Review depth</h4>
        <Choices
          label="Review depth"
          options={REVIEW_DEPTH}
          value={state.depth}
          title="How far down the Review queue goes. Tighter tiers mostly hide faces from teams you didn't scope — they stay in the database, so switching back shows them again without reprocessing."
          onPick={(depth) => void save(depthWrites(depth), { depth }, "Review depth save failed")}
        />
        <h4>Reference learning</h4>
        <OnOff
          label="Reference learning"
          on={state.learning}
          onTip="On: references you add improve future matching."
          offTip="Off: references are kept but ignored by matching (legacy behavior)."
          onPick={(learning) =>
            void save([["references_v2_enabled", learning ? "true" : "false"]], { learning })
          }
        />
        <p className="vyn-muted vyn-small">
          {state.learning
            ? "References you add in Review feed back into matching, scored against each athlete's prototype. Takes effect on the next job you run."
            : "Off — the matcher ignores added references and uses the legacy scoring. Flip back on any time; takes effect on the next job."}
        </p>
      </section>

      <section className="vyn-card">
        <h3>Skip blurry faces</h3>
        <p className="vyn-muted">
          How aggressively Tagwise should drop out-of-focus faces before they reach the review
          queue. Higher levels keep only sharp faces; lower levels keep more candidates at the cost
          of more review work.
        </p>
        <Choices
          label="Skip blurry faces"
          options={BLUR}
          value={state.blur}
          onPick={(blur) => void save([blurWrite(blur)], { blur })}
        />
        <p className="vyn-muted vyn-small">
          Tip: start with Medium for a first scan, and move to High when too many blurry faces
          reach Review. Sports action shots score lower than studio portraits — pick by content
          type.
        </p>
      </section>

      <section className="vyn-card">
        <h3>Face size</h3>
        <p className="vyn-muted">
          The smallest face Tagwise will try to identify, measured against the largest face in each
          photo. Smaller settings catch more background and action players; larger settings keep
          prominent faces only and cut clutter.
        </p>
        <Choices
          label="Face size"
          options={FACE_SIZE}
          value={state.size}
          title="Sets the smallest face to identify, relative to the largest face in each photo. Smaller catches more (incl. background); larger keeps prominent faces only."
          onPick={(size) => void save([sizeWrite(size)], { size })}
        />
        <p className="vyn-muted vyn-small">
          Tip: Balanced suits most galleries; pick More faces for team or action shots.
        </p>
      </section>

      {others.length > 0 && (
        <details className="vyn-card">
          <summary>Other settings (read-only)</summary>
          <table className="vyn-settings-table">
            <tbody>
              {others.map((r) => (
                <tr key={r.key}>
                  <td className="vyn-mono">{r.key}</td>
                  <td className="vyn-mono">{r.value ?? "null"}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </details>
      )}
    </div>
  );
}
