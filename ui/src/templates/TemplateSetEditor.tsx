// The stamp template-set editor the Organization and Job pages embed (and an
// application scope no screen opens yet), with the token palette beside it.
import { useCallback, useEffect, useState } from "react";
import { invoke as coreInvoke } from "../core/invoke";
import { useToast } from "../services/toast/ToastProvider";
import {
  customise,
  editField,
  inheritingFrom,
  loadLevel,
  resetLevel,
  saveFailureText,
  saveLevel,
  type EditorState,
  type Invoke,
  type TemplateScope,
} from "./editorModel";
import { renderPreview, SAMPLE_PEOPLE } from "./preview";
import { FIELD_TARGETS } from "./templateSet";
import { TokenPalette } from "./TokenPalette";
import "./templates.css";

export interface TemplateSetEditorProps {
  scope: TemplateScope;
  // Told after every save or reset, so the host refreshes its own view.
  onChanged?: () => void;
  invoke?: Invoke;
}

const scopeWord = (scope: TemplateScope) => (scope.kind === "job" ? "job" : "org");

function Preview({ state }: { state: EditorState }) {
  const enabled = state.working.fields.filter((f) => f.enabled);
  if (enabled.length === 0)
    return <p>No fields enabled. Nothing will be written during processing.</p>;
  return (
    <>
      {enabled.map((f, i) => {
        const label = FIELD_TARGETS.find((t) => t.target === f.target)?.label ?? f.target;
        const rows = SAMPLE_PEOPLE.map((p) => ({ p, r: renderPreview(f.template, p) }));
        const empty = [...new Set(rows.flatMap((x) => x.r.empty))];
        const unknown = [...new Set(rows.flatMap((x) => x.r.unknown))];
        return (
          <div key={i} className="vyn-preview-field">
            <h4>{label}</h4>
            <table>
              <thead>
                <tr>
                  <th>Subject</th>
                  <th>Resolves to</th>
                </tr>
              </thead>
              <tbody>
                {rows.map(({ p, r }) => (
                  <tr key={p.person_name}>
                    <td>{p.person_name}</td>
                    <td className="vyn-mono">{r.text === "" ? "(empty)" : r.text}</td>
                  </tr>
                ))}
              </tbody>
            </table>
            {empty.length > 0 && <p className="vyn-muted">empty: {empty.join(", ")}</p>}
            {unknown.length > 0 && <p className="vyn-issue">unknown: {unknown.join(", ")}</p>}
          </div>
        );
      })}
    </>
  );
}

export function TemplateSetEditor({ scope, onChanged, invoke = coreInvoke }: TemplateSetEditorProps) {
  const { showToast } = useToast();
  const [state, setState] = useState<EditorState | null>(null);
  const [busy, setBusy] = useState(false);
  const scopeKey = scope.kind === "app" ? "app" : `${scope.kind}:${scope.id}`;

  const reload = useCallback(async () => {
    setState(null);
    try {
      setState(await loadLevel(invoke, scope));
    } catch (err) {
      showToast(`Failed to load templates: ${String(err)}`, "error");
    }
    // The scope object may be rebuilt on every render; its key says when it changed.
  }, [scopeKey, invoke, showToast]);

  useEffect(() => {
    void reload();
  }, [reload]);

  if (!state) return <div className="vyn-page vyn-template-editor">Loading templates…</div>;

  const inherited = !state.customised;
  const save = async () => {
    setBusy(true);
    try {
      const result = await saveLevel(invoke, scope, state.working);
      if (!result.saved) {
        setState({ ...state, issues: result.issues });
        showToast(saveFailureText(result.issues), "error");
        return;
      }
      showToast("Templates saved", "success");
      onChanged?.();
      await reload();
    } catch (err) {
      showToast(`Save failed: ${String(err)}`, "error");
    } finally {
      setBusy(false);
    }
  };
  const reset = async () => {
    setBusy(true);
    try {
      await resetLevel(invoke, scope);
      if (scope.kind === "app") {
        showToast("Reset to factory templates", "success");
      } else {
        showToast("Override cleared — inheriting again", "success");
        onChanged?.();
      }
      await reload();
    } catch (err) {
      showToast(`Reset failed: ${String(err)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  const cards = FIELD_TARGETS.flatMap((t) =>
    state.working.fields
      .map((f, index) => ({ f, index }))
      .filter(({ f }) => f.target === t.target)
      .map(({ f, index }) => ({ ...t, f, index })),
  );

  return (
    <div className="vyn-page vyn-template-editor">
      <div className="vyn-template-fields">
        <div className="vyn-row">
          <h3>Tagwise Metadata</h3>
          {inherited && <span className="vyn-pill">Inheriting from {inheritingFrom(scope)}</span>}
        </div>
        {scope.kind === "app" && (
          <div className="vyn-card">
            <h4>How Tagwise Metadata works</h4>
            <p>
              When you approve a face match, Tagwise writes the person into the photo right away.
              It writes up to four fields: EXIF UserComment, IPTC Keywords, IPTC Caption-Abstract
              and XMP PersonInImage, and it overwrites what those fields held. The set in force
              is the job's own, else its organization's, else this application default.
            </p>
          </div>
        )}
        {inherited && (
          <div className="vyn-card">
            <p>Currently using the inherited template set.</p>
            <button type="button" onClick={() => setState(customise(state))}>
              Customize for this {scopeWord(scope)}
            </button>
          </div>
        )}
        {cards.map(({ target, label, help, f, index }) => (
          <div
            key={index}
            className="vyn-card vyn-field-card"
            data-target={target}
            aria-disabled={inherited}
          >
            <label className="vyn-row">
              <input
                type="checkbox"
                checked={f.enabled}
                disabled={inherited}
                onChange={(e) => setState(editField(state, index, { enabled: e.target.checked }))}
              />
              <strong>{label}</strong>
            </label>
            <p className="vyn-muted">{help}</p>
            <input
              type="text"
              className="vyn-mono vyn-template-input"
              placeholder="{token_name}"
              aria-label={`${label} template`}
              value={f.template}
              disabled={inherited || !f.enabled}
              onChange={(e) => setState(editField(state, index, { template: e.target.value }))}
            />
            {state.issues
              .filter((i) => i.field_target === target)
              .map((i, n) => (
                <p key={n} className="vyn-issue">
                  {i.detail}
                </p>
              ))}
          </div>
        ))}
        <h4>Preview</h4>
        <Preview state={state} />
        <div className="vyn-row">
          {scope.kind !== "app" && state.customised && (
            <button type="button" disabled={busy} onClick={() => void reset()}>
              Reset to default
            </button>
          )}
          {scope.kind === "app" && (
            <button type="button" disabled={busy} onClick={() => void reset()}>
              Reset to factory
            </button>
          )}
          <button
            type="button"
            className="vyn-primary"
            disabled={inherited || busy}
            onClick={() => void save()}
          >
            Save templates
          </button>
        </div>
      </div>
      <TokenPalette />
    </div>
  );
}
