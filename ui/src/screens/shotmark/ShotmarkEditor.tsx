// The Shotmark set editor: name, columns, the ways to identify a photo with
// their rows, paste and import, a Test panel against a real photo, and the save.
import { Fragment, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "../../core/invoke";
import { openFileDialog } from "../../core/nativeDialogs";
import {
  addRowsToStep,
  applyPreset,
  editorAsSet,
  editorChanged,
  emptyRow,
  keysJson,
  labelsJson,
  matchPlaceholder,
  moveStep,
  newEditorState,
  parsePasted,
  PRESETS,
  presetOf,
  removeStep,
  rowRecords,
  saveProblem,
  shownColumns,
  stepName,
  toggleFill,
  type EditorRow,
  type EditorState,
} from "../../shotmark/editor";
import {
  addTags,
  columnLetter,
  columnToken,
  matchSet,
  readKeys,
  readLabels,
  readPhotoTags,
  SHOTMARK_COLUMNS,
  tagsToRead,
  type ShotmarkRowRecord,
  type ShotmarkSetRecord,
  type TagValues,
} from "../../shotmark/matching";
import type { RosterImport } from "../../rosters/importRules";
import { Modal } from "../../services/modal/Modal";
import { useToast } from "../../services/toast/ToastProvider";

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export const TEST_TAGS = ["ExifIFD:SerialNumber", "IFD0:Model", "IFD0:Make", "ExifIFD:LensModel", "XMP-xmpMM:PreservedFileName"];

function stateOf(set: ShotmarkSetRecord, rows: ShotmarkRowRecord[]): EditorState {
  const labels = readLabels(set.column_labels_json);
  const keys = readKeys(set.match_keys_json);
  return {
    name: set.name,
    columnCount: Math.max(2, Math.min(6, set.column_count || 2)),
    labels: SHOTMARK_COLUMNS.map((c) => labels[c] ?? "") as EditorState["labels"],
    steps: keys.length > 0 ? keys : newEditorState().steps,
    rows: rows.map((r) => ({
      step: r.key_index,
      match: r.match_value,
      cols: SHOTMARK_COLUMNS.map((c) => r[c] ?? "") as EditorRow["cols"],
    })),
  };
}

export function ShotmarkEditor(props: { set: ShotmarkSetRecord | null; onClose: () => void; onSaved: () => void }) {
  const { showToast } = useToast();
  const existing = props.set;
  const [state, setState] = useState<EditorState>(() => (existing ? { ...newEditorState(), rows: [] } : newEditorState()));
  const [loading, setLoading] = useState(existing !== null);
  const [saving, setSaving] = useState(false);
  const [pasteStep, setPasteStep] = useState<number | null>(null);
  const [pasteText, setPasteText] = useState("");
  const [importing, setImporting] = useState<number | null>(null);
  const [photo, setPhoto] = useState<string | null>(null);
  const [photoTags, setPhotoTags] = useState<TagValues>({});
  const [readingPhoto, setReadingPhoto] = useState(false);

  useEffect(() => {
    if (!existing) return;
    let live = true;
    invoke<ShotmarkRowRecord[]>("shotmark_set_rows_list", { setId: existing.id }).then(
      (rows) => {
        if (!live) return;
        setState(stateOf(existing, rows ?? []));
        setLoading(false);
      },
      (err) => {
        if (!live) return;
        setState(stateOf(existing, []));
        setLoading(false);
        showToast(`Rows load failed: ${errorText(err)}`, "error");
      },
    );
    return () => {
      live = false;
    };
  }, [existing, showToast]);

  const columns = shownColumns(state.columnCount);
  const nameOf = (col: (typeof SHOTMARK_COLUMNS)[number]) => {
    const i = SHOTMARK_COLUMNS.indexOf(col);
    return state.labels[i]?.trim() || `Column ${columnLetter(col)}`;
  };

  const update = (fn: (s: EditorState) => EditorState) => setState((s) => fn(s));
  const setRow = (index: number, fn: (r: EditorRow) => EditorRow) =>
    update((s) => ({ ...s, rows: s.rows.map((r, i) => (i === index ? fn(r) : r)) }));

  // Read through a ref: an import answers after an await, when `state` may be stale.
  const current = useRef(state);
  current.current = state;
  const addIncoming = (step: number, incoming: { match: string; cols: string[] }[]) => {
    const r = addRowsToStep(current.current, step, incoming);
    if (r.ok) {
      current.current = r.state;
      setState(r.state);
    }
    showToast(r.message, r.ok ? "success" : "error");
  };

  const importInto = async (step: number) => {
    setImporting(step);
    try {
      const picked = await openFileDialog({ multiple: false, filters: [{ name: "Shotmark set", extensions: ["tsv", "csv", "txt", "xlsx"] }] });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (!path) return;
      const answer = await invoke<RosterImport>("roster_import_read", { path });
      addIncoming(
        step,
        answer.rows.map((r) => ({ match: r.shortcode ?? "", cols: r.cols })),
      );
    } catch (err) {
      showToast(`Import failed: ${errorText(err)}`, "error");
    } finally {
      setImporting(null);
    }
  };

  // The tags the Test panel needs, re-read when the photo or the steps change.
  const neededTags = useMemo(() => addTags(TEST_TAGS, tagsToRead(state.steps)), [state.steps]);
  const tagsKey = neededTags.join("\n");
  useEffect(() => {
    if (!photo) return;
    let live = true;
    setReadingPhoto(true);
    readPhotoTags(invoke, [photo], neededTags, { fromOriginal: true }).then(
      (got) => {
        if (!live) return;
        setPhotoTags(got[photo] ?? {});
        setReadingPhoto(false);
      },
      (err) => {
        if (!live) return;
        setPhotoTags({});
        setReadingPhoto(false);
        showToast(`Couldn't read that photo: ${errorText(err)}`, "error");
      },
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [photo, tagsKey, showToast]);

  const pickPhoto = async () => {
    try {
      const picked = await openFileDialog({
        multiple: false,
        filters: [{ name: "Photo", extensions: ["jpg", "jpeg", "cr2", "cr3", "nef", "arw", "dng", "raf"] }],
      });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (path) setPhoto(path);
    } catch (err) {
      showToast(`Couldn't read that photo: ${errorText(err)}`, "error");
    }
  };

  const outcome = useMemo(() => (photo ? matchSet(editorAsSet(state), photo, photoTags) : null), [photo, photoTags, state]);

  const save = async () => {
    const problem = saveProblem(state);
    if (problem) {
      showToast(problem, "error");
      return;
    }
    setSaving(true);
    try {
      const input = {
        name: state.name.trim(),
        column_count: state.columnCount,
        column_labels_json: labelsJson(state.labels),
        match_keys_json: keysJson(state.steps),
        description: existing?.description ?? null,
        sort_index: existing?.sort_index ?? 0,
      };
      let setId: number;
      if (existing) {
        await invoke("shotmark_sets_update", { input: { id: existing.id, ...input } });
        setId = existing.id;
      } else {
        setId = await invoke<number>("shotmark_sets_create", { input });
      }
      const rows = rowRecords(state);
      await invoke("shotmark_set_rows_replace", { setId, rows });
      showToast(`${existing ? "Updated" : "Created"} ${input.name} · ${plural(rows.length, "row")}`, "success");
      props.onSaved();
      props.onClose();
    } catch (err) {
      showToast(`Save failed: ${errorText(err)}`, "error");
    } finally {
      setSaving(false);
    }
  };

  const lastRowOf = (step: number) => state.rows.reduce((at, r, i) => (r.step === step ? i : at), -1);

  return (
    <Modal
      title={existing ? `Edit Shotmark Set · ${existing.name}` : "Create Shotmark Set"}
      className="shotmark-editor"
      onClose={props.onClose}
      dirty={editorChanged(state)}
      onSave={save}
      actions={
        <>
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" disabled={saving || loading} aria-busy={saving} onClick={() => void save()}>
            {existing ? "Save" : "Create"}
          </button>
        </>
      }
    >
      {loading ? (
        <p className="vyn-muted">Loading…</p>
      ) : (
        <>
          <label className="vyn-field">
            Name
            <input
              value={state.name}
              placeholder="e.g. Spring 2026 Cameras"
              data-field="shotmark-name"
              onChange={(e) => {
                const name = e.target.value;
                update((s) => ({ ...s, name }));
              }}
            />
          </label>
          <div className="vyn-field">
            <span>Number of columns</span>
            <div className="shotmark-counts">
              {[2, 3, 4, 5, 6].map((n) => (
                <button key={n} type="button" aria-pressed={state.columnCount === n} onClick={() => update((s) => ({ ...s, columnCount: n }))}>
                  {n}
                </button>
              ))}
            </div>
          </div>
          <section>
            <h4>What each column means</h4>
            {columns.map((col) => {
              const i = SHOTMARK_COLUMNS.indexOf(col);
              return (
                <label key={col} className="vyn-field">
                  Column {columnLetter(col)} · <code>{columnToken(col)}</code>
                  <input
                    value={state.labels[i]}
                    placeholder={`Column ${columnLetter(col)}`}
                    onChange={(e) => {
                      const v = e.target.value;
                      update((s) => {
                        const labels = [...s.labels] as EditorState["labels"];
                        labels[i] = v;
                        return { ...s, labels };
                      });
                    }}
                  />
                </label>
              );
            })}
          </section>
          <section>
            <h4>Identify by, in order</h4>
            <p className="vyn-muted">
              Every step that matches fills its ticked columns. If two steps both fill a column, the one higher in this list wins.
            </p>
            {state.steps.map((key, step) => {
              const preset = presetOf(key);
              const ticked = columns.filter((c) => key.fills.includes(c));
              const rows = state.rows.map((r, i) => ({ r, i })).filter(({ r }) => r.step === step);
              return (
                <div key={step} className="shotmark-step" data-step={step}>
                  <div className="shotmark-step-head">
                    <strong>{step + 1}</strong>{" "}
                    <select
                      value={preset.id}
                      onChange={(e) => {
                        const p = PRESETS.find((x) => x.id === e.target.value)!;
                        update((s) => ({ ...s, steps: s.steps.map((k, i) => (i === step ? applyPreset(k, p) : k)) }));
                      }}
                    >
                      {PRESETS.map((p) => (
                        <option key={p.id} value={p.id}>
                          {p.label}
                        </option>
                      ))}
                    </select>{" "}
                    fills{" "}
                    {columns.map((col) => (
                      <label key={col} className="vyn-check">
                        <input
                          type="checkbox"
                          checked={key.fills.includes(col)}
                          onChange={() => update((s) => ({ ...s, steps: s.steps.map((k, i) => (i === step ? toggleFill(k, col) : k)) }))}
                        />{" "}
                        {nameOf(col)}
                      </label>
                    ))}{" "}
                    <button type="button" onClick={() => update((s) => moveStep(s, step, -1))}>
                      ↑
                    </button>
                    <button type="button" onClick={() => update((s) => moveStep(s, step, 1))}>
                      ↓
                    </button>
                    <button
                      type="button"
                      onClick={() => {
                        setPasteStep(null);
                        update((s) => removeStep(s, step));
                      }}
                    >
                      ✕
                    </button>
                  </div>
                  <p className="vyn-muted">{preset.hint}</p>
                  <table className="shotmark-rows">
                    <thead>
                      <tr>
                        <th>Match value</th>
                        {ticked.map((c) => (
                          <th key={c}>{nameOf(c)}</th>
                        ))}
                        <th />
                      </tr>
                    </thead>
                    <tbody>
                      {rows.length === 0 ? (
                        <tr>
                          <td colSpan={ticked.length + 2} className="vyn-muted">
                            No rows yet — add one, paste a sheet, or import a file.
                          </td>
                        </tr>
                      ) : (
                        rows.map(({ r, i }) => (
                          <tr key={i} data-row={i}>
                            <td>
                              <input
                                value={r.match}
                                placeholder={matchPlaceholder(key)}
                                onChange={(e) => {
                                  const v = e.target.value;
                                  setRow(i, (x) => ({ ...x, match: v }));
                                }}
                              />
                            </td>
                            {ticked.map((c, ci) => {
                              const at = SHOTMARK_COLUMNS.indexOf(c);
                              return (
                                <td key={c}>
                                  <input
                                    value={r.cols[at]}
                                    onChange={(e) => {
                                      const v = e.target.value;
                                      setRow(i, (x) => {
                                        const cols = [...x.cols] as EditorRow["cols"];
                                        cols[at] = v;
                                        return { ...x, cols };
                                      });
                                    }}
                                    onKeyDown={(e) => {
                                      if (e.key === "Tab" && !e.shiftKey && ci === ticked.length - 1 && i === lastRowOf(step)) {
                                        e.preventDefault();
                                        update((s) => ({ ...s, rows: [...s.rows.slice(0, i + 1), emptyRow(step), ...s.rows.slice(i + 1)] }));
                                      }
                                    }}
                                  />
                                </td>
                              );
                            })}
                            <td>
                              <button type="button" title="Remove row" onClick={() => update((s) => ({ ...s, rows: s.rows.filter((_, x) => x !== i) }))}>
                                ✕
                              </button>
                            </td>
                          </tr>
                        ))
                      )}
                    </tbody>
                  </table>
                  <div className="shotmark-step-actions">
                    <button
                      type="button"
                      onClick={() =>
                        update((s) => {
                          const last = s.rows.reduce((at, r, x) => (r.step === step ? x : at), -1);
                          const rowsNext = last < 0 ? [...s.rows, emptyRow(step)] : [...s.rows.slice(0, last + 1), emptyRow(step), ...s.rows.slice(last + 1)];
                          return { ...s, rows: rowsNext };
                        })
                      }
                    >
                      + Add row
                    </button>
                    <button type="button" onClick={() => setPasteStep((p) => (p === step ? null : step))}>
                      Paste
                    </button>
                    <button type="button" disabled={importing !== null} aria-busy={importing === step} onClick={() => void importInto(step)}>
                      Import…
                    </button>
                  </div>
                  {pasteStep === step && (
                    <div className="shotmark-paste">
                      <textarea
                        value={pasteText}
                        placeholder={"One row per line. First cell is the match value, the rest are column values.\n023021000537\tJane Doe\t© Jane Doe"}
                        onChange={(e) => setPasteText(e.target.value)}
                      />
                      <button
                        type="button"
                        onClick={() => {
                          addIncoming(step, parsePasted(pasteText));
                          setPasteText("");
                          setPasteStep(null);
                        }}
                      >
                        Add rows
                      </button>
                      <button
                        type="button"
                        onClick={() => {
                          setPasteText("");
                          setPasteStep(null);
                        }}
                      >
                        Cancel
                      </button>
                    </div>
                  )}
                </div>
              );
            })}
            <button
              type="button"
              onClick={() => update((s) => ({ ...s, steps: [...s.steps, { ...applyPreset({ source: "exif", tag: "", transform: "exact", fills: [] }, PRESETS[0]!), fills: [] }] }))}
            >
              + Add another way to identify
            </button>
          </section>
          <section className="shotmark-test" data-test-panel>
            <h4>Test</h4>
            <p className="vyn-muted">Runs against what's on screen right now, not the last saved version.</p>
            <button type="button" disabled={readingPhoto} aria-busy={readingPhoto} onClick={() => void pickPhoto()}>
              {photo ? "Pick another photo…" : "Test with a photo…"}
            </button>
            {photo && outcome && (
              <div className="shotmark-outcome">
                <code>{photo}</code>
                <ol>
                  {outcome.steps.map((s) => (
                    <li key={s.step} data-test-step={s.step}>
                      {s.step + 1}. {stepName(s.key)}: {s.value || "(nothing to match on)"} — {s.matched ? "matched" : "no match"}
                      {s.matched &&
                        (Object.keys(s.contributed).length === 0 ? (
                          <div className="vyn-muted">
                            matched, but filled nothing — check its column ticks, or a step above already filled them
                          </div>
                        ) : (
                          SHOTMARK_COLUMNS.filter((c) => s.contributed[c] !== undefined).map((c) => (
                            <div key={c}>
                              {nameOf(c)}: {s.contributed[c]}
                            </div>
                          ))
                        ))}
                    </li>
                  ))}
                </ol>
                <dl>
                  {columns.map((c) => (
                    <Fragment key={c}>
                      <dt>
                        <code>{columnToken(c)}</code>
                      </dt>
                      <dd data-token={c}>{outcome.values[c] ?? "—"}</dd>
                    </Fragment>
                  ))}
                </dl>
              </div>
            )}
          </section>
        </>
      )}
    </Modal>
  );
}
