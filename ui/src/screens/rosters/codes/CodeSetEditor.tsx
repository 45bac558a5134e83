// The code set editor: a set's name, column count and rows, with the standard
// codes of a sport, pasted or uploaded rows and the team tokens.
import { useEffect, useRef, useState } from "react";
import { invoke } from "../../../core/invoke";
import { openFileDialog } from "../../../core/nativeDialogs";
import {
  addAllStandard,
  addStandardCode,
  blankCodeRow,
  codeRowRecords,
  codeRowsFrom,
  codeSetProblem,
  mergeCodeRows,
  parseCodeLines,
  sortByCode,
  STANDARD_CODES,
  type CodeRow,
  type Outcome,
  type Sport,
} from "../../../rosters/codeSetEditor";
import type { RosterImport } from "../../../rosters/importRules";
import type { CodeSetRowRecord } from "../../../rosters/rows";
import { Modal } from "../../../services/modal/Modal";
import { useToast } from "../../../services/toast/ToastProvider";
import { errorText, plural } from "../common";

export interface CodeSetRecord {
  id: number;
  name: string;
  column_count: number;
  description?: string | null;
  source?: string | null;
  source_file?: string | null;
  sort_index?: number;
  row_count?: number | null;
  updated_at?: string | null;
}

const SPORTS: { id: Sport; label: string }[] = [
  { id: "football", label: "Football" },
  { id: "basketball", label: "Basketball" },
  { id: "baseball", label: "Baseball" },
  { id: "hockey", label: "Hockey" },
  { id: "soccer", label: "Soccer" },
];

export function CodeSetEditor(props: { set: CodeSetRecord | null; onClose: () => void; onSaved: () => void }) {
  const { showToast } = useToast();
  const existing = props.set;
  const [name, setName] = useState(existing?.name ?? "");
  const [count, setCount] = useState(existing ? Math.max(2, Math.min(6, existing.column_count)) : 2);
  const [rows, setRows] = useState<CodeRow[]>(existing ? [] : [blankCodeRow(), blankCodeRow()]);
  const [loading, setLoading] = useState(existing !== null);
  const [sport, setSport] = useState<Sport | null>(null);
  const [pasting, setPasting] = useState(false);
  const [pasteText, setPasteText] = useState("");
  const [uploading, setUploading] = useState(false);
  const [saving, setSaving] = useState(false);
  const lastValue = useRef<{ input: HTMLInputElement; row: number; col: number } | null>(null);
  const focusCode = useRef<number | null>(null);
  const grid = useRef<HTMLTableSectionElement>(null);
  const current = useRef({ rows, count });
  current.current = { rows, count };

  useEffect(() => {
    if (!existing) return;
    let live = true;
    invoke<CodeSetRowRecord[]>("code_set_rows_list", { setId: existing.id }).then(
      (r) => {
        if (!live) return;
        setRows(codeRowsFrom(r ?? []));
        setLoading(false);
      },
      (err) => {
        if (!live) return;
        setRows(codeRowsFrom([]));
        setLoading(false);
        showToast(`Rows load failed: ${errorText(err)}`, "error");
      },
    );
    return () => {
      live = false;
    };
  }, [existing, showToast]);

  useEffect(() => {
    if (focusCode.current === null) return;
    const at = focusCode.current;
    focusCode.current = null;
    (grid.current?.querySelectorAll<HTMLInputElement>("input[data-code]")[at] ?? null)?.focus();
  });

  const apply = (o: Outcome) => {
    if (o.changed) {
      setRows(o.rows);
      setCount(o.columnCount);
    }
    showToast(o.message, o.kind === "error" ? "error" : o.kind === "info" ? "info" : "success");
  };

  const upload = async () => {
    setUploading(true);
    try {
      const picked = await openFileDialog({ multiple: false, filters: [{ name: "Code set", extensions: ["tsv", "csv", "txt", "xlsx"] }] });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (!path) return;
      const answer = await invoke<RosterImport>("roster_import_read", { path });
      const c = current.current;
      apply(mergeCodeRows(c.rows, c.count, answer.rows.map((r) => ({ code: r.shortcode ?? "", values: r.cols }))));
    } catch (err) {
      showToast(`Import failed: ${errorText(err)}`, "error");
    } finally {
      setUploading(false);
    }
  };

  const insertToken = (token: string) => {
    const target = lastValue.current;
    if (!target || !target.input.isConnected) {
      showToast("Click a value cell first, then a token", "error");
      return;
    }
    const { input, row, col } = target;
    const start = input.selectionStart ?? input.value.length;
    const end = input.selectionEnd ?? start;
    const value = input.value.slice(0, start) + token + input.value.slice(end);
    setRows((rs) => rs.map((r, i) => (i === row ? { ...r, values: r.values.map((v, j) => (j === col ? value : v)) as CodeRow["values"] } : r)));
    requestAnimationFrame(() => {
      input.focus();
      input.setSelectionRange(start + token.length, start + token.length);
    });
  };

  const save = async () => {
    const problem = codeSetProblem(name, count, rows);
    if (problem) {
      showToast(problem, "error");
      return;
    }
    setSaving(true);
    try {
      let setId: number;
      if (existing) {
        setId = existing.id;
        await invoke("code_sets_update", {
          input: {
            id: existing.id,
            name: name.trim(),
            column_count: count,
            description: existing.description ?? null,
            source_file: existing.source_file ?? null,
            sort_index: existing.sort_index ?? 0,
          },
        });
      } else {
        setId = await invoke<number>("code_sets_create", {
          input: { name: name.trim(), column_count: count, description: null, source: "local", source_file: null, sort_index: 0 },
        });
      }
      const records = codeRowRecords(rows, count);
      await invoke("code_set_rows_replace", { setId, rows: records });
      showToast(`${existing ? "Updated" : "Created"} ${name.trim()} · ${plural(records.length, "row")}`, "success");
      props.onSaved();
      props.onClose();
    } catch (err) {
      showToast(`Save failed: ${errorText(err)}`, "error");
    } finally {
      setSaving(false);
    }
  };

  const visible = count - 1;
  const dirty = name.trim() !== "" || rows.some((r) => r.code.trim() !== "" || r.values.some((v) => v.trim() !== ""));

  return (
    <Modal
      title={existing ? `Edit Code Set · ${existing.name}` : "Create Code Set"}
      className="roster-dialog code-set-editor"
      onClose={props.onClose}
      dirty={dirty}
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
      <label className="vyn-field">
        Name
        <input value={name} placeholder="e.g. Football Game Codes" data-field="code-set-name" onChange={(e) => setName(e.target.value)} />
      </label>
      <div className="vyn-field">
        <span>Number of columns</span>
        <div>
          {[2, 3, 4, 5, 6].map((n) => (
            <button key={n} type="button" aria-pressed={count === n} onClick={() => setCount(n)}>
              {n}
            </button>
          ))}
        </div>
      </div>
      <section>
        <h4>Quick add standard codes</h4>
        {SPORTS.map((s) => (
          <button key={s.id} type="button" aria-pressed={sport === s.id} onClick={() => setSport((p) => (p === s.id ? null : s.id))}>
            {s.label}
          </button>
        ))}
        {sport && (
          <div className="code-set-standard">
            <span className="vyn-muted">{STANDARD_CODES[sport].length} codes · click a code to add, or add the whole set</span>{" "}
            <button type="button" onClick={() => apply(addAllStandard(rows, count, sport))}>
              + Add all
            </button>
            <div>
              {STANDARD_CODES[sport].map(([code, d]) => (
                <button key={code} type="button" className="roster-badge" title={`Add: ${code} → ${d}`} onClick={() => apply(addStandardCode(rows, count, code, d))}>
                  <code>{code}</code> {d}
                </button>
              ))}
            </div>
          </div>
        )}
      </section>
      <section>
        <h4>Paste or upload</h4>
        <button type="button" onClick={() => setPasting((p) => !p)}>
          {pasting ? "Hide paste" : "Paste cells"}
        </button>{" "}
        <button type="button" disabled={uploading} aria-busy={uploading} onClick={() => void upload()}>
          Upload file…
        </button>
        {pasting && (
          <div>
            <textarea
              value={pasteText}
              placeholder={"Paste rows from a spreadsheet — code first, values after.\nhc\tHead Coach\nmgr\tTeam Manager"}
              onChange={(e) => setPasteText(e.target.value)}
            />
            <p className="vyn-muted">Tab or comma separated. Column A = code, B–F = values.</p>
            <button
              type="button"
              disabled={pasteText.trim() === ""}
              onClick={() => {
                apply(mergeCodeRows(rows, count, parseCodeLines(pasteText)));
                setPasteText("");
                setPasting(false);
              }}
            >
              Add rows
            </button>
          </div>
        )}
      </section>
      <section>
        <h4>
          Codes{" "}
          <button type="button" title="Sort rows by code, A to Z" onClick={() => setRows((r) => sortByCode(r))}>
            Sort A–Z
          </button>{" "}
          <button
            type="button"
            onClick={() => {
              focusCode.current = 0;
              setRows((r) => [blankCodeRow(), ...r]);
            }}
          >
            + Add
          </button>
        </h4>
        <div className="code-set-tokens">
          {[1, 2, 3, 4].map((n) => (
            <span key={n}>
              <button
                type="button"
                title={`Insert {team${n}} — the team in slot ${n} of whichever roster this set is attached to`}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => insertToken(`{team${n}}`)}
              >
                {`{team${n}}`}
              </button>
              <button
                type="button"
                title={`Insert {team${n}_the} — same name with "the" in front, but only where English takes it`}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => insertToken(`{team${n}_the}`)}
              >
                _the
              </button>
            </span>
          ))}
          <p className="vyn-muted">
            Click a value cell, then a token. Slots match the team order on the roster — {"{team1}"} is the first team. Resolved
            when a file is built, not here: {"{team1_the}"} → the Riverdale Wolves, {"{team1}"} → Riverdale Wolves.
          </p>
        </div>
        {loading ? (
          <p className="vyn-muted">Loading rows…</p>
        ) : (
          <table className="roster-preview code-set-grid">
            <thead>
              <tr>
                <th>A (Code)</th>
                {Array.from({ length: visible }, (_, i) => (
                  <th key={i}>{String.fromCharCode(66 + i)}</th>
                ))}
                <th />
              </tr>
            </thead>
            <tbody ref={grid}>
              {rows.map((r, ri) => (
                <tr key={ri} data-row={ri}>
                  <td>
                    <input
                      data-code
                      className="vyn-mono"
                      value={r.code}
                      placeholder="code"
                      onChange={(e) => {
                        const v = e.target.value;
                        setRows((rs) => rs.map((x, i) => (i === ri ? { ...x, code: v } : x)));
                      }}
                    />
                  </td>
                  {Array.from({ length: visible }, (_, ci) => (
                    <td key={ci}>
                      <input
                        value={r.values[ci]}
                        placeholder="value"
                        onFocus={(e) => (lastValue.current = { input: e.currentTarget, row: ri, col: ci })}
                        onSelect={(e) => (lastValue.current = { input: e.currentTarget, row: ri, col: ci })}
                        onChange={(e) => {
                          lastValue.current = { input: e.currentTarget, row: ri, col: ci };
                          const v = e.target.value;
                          setRows((rs) => rs.map((x, i) => (i === ri ? { ...x, values: x.values.map((y, j) => (j === ci ? v : y)) as CodeRow["values"] } : x)));
                        }}
                        onKeyDown={(e) => {
                          if (e.key === "Tab" && !e.shiftKey && ci === visible - 1 && ri === rows.length - 1) {
                            e.preventDefault();
                            focusCode.current = rows.length;
                            setRows((rs) => [...rs, blankCodeRow()]);
                          }
                        }}
                      />
                    </td>
                  ))}
                  <td>
                    <button type="button" title="Delete row" disabled={rows.length <= 1} onClick={() => setRows((rs) => rs.filter((_, i) => i !== ri))}>
                      ✕
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
    </Modal>
  );
}
