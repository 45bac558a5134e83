// "Import roster": a roster spreadsheet picked or dropped on the window
// becomes a new roster with its team settings, rows and code sets.
import { useEffect, useRef, useState } from "react";
import { listen } from "../../core/bridge";
import { invoke } from "../../core/invoke";
import { openFileDialog } from "../../core/nativeDialogs";
import {
  detectedColumns,
  droppedRosterFile,
  fileStem,
  importedToast,
  importProblem,
  importRowRecords,
  importTeams,
  importTeamSettings,
  isTitleCase,
  proposeCommonFlags,
  proposedCommon,
  rowLabel,
  sourceLabel,
  splitImportName,
  type RosterImport,
} from "../../rosters/importRules";
import { Modal } from "../../services/modal/Modal";
import { useToast } from "../../services/toast/ToastProvider";
import { bySetName, CodeSetChecks, errorText, toggled, type CodeSetSummary } from "./common";
import "./rosters.css";

export const WINDOW_DRAG_DROP = "window-drag-drop";

export const ROSTER_FILE_FILTERS = [
  { name: "Spreadsheet", extensions: ["xlsx", "xls", "xlsm"] },
  { name: "Tab- or comma-separated", extensions: ["tsv", "csv", "txt"] },
];

const TOKENS = ["\\code\\", "#2", "#3", "#4", "#5"];
const NAME_TOAST = "roster-import-name";

export async function pickRosterFile(): Promise<string | null> {
  const picked = await openFileDialog({ title: "Pick a roster file", multiple: false, filters: ROSTER_FILE_FILTERS });
  return Array.isArray(picked) ? (picked[0] ?? null) : picked;
}

export function ImportRosterDialog(props: { onClose: () => void; onImported: (rosterId: number) => void }) {
  const { showToast, dismissToast } = useToast();
  const [path, setPath] = useState<string | null>(null);
  const [answer, setAnswer] = useState<RosterImport | null>(null);
  const [name, setName] = useState("");
  const [common, setCommon] = useState<Set<number>>(new Set());
  const [sets, setSets] = useState<CodeSetSummary[] | null | "failed">(null);
  const [ticked, setTicked] = useState<Set<number>>(new Set());
  const [reading, setReading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [hovering, setHovering] = useState(false);
  const state = useRef({ reading, saving, name });
  state.current = { reading, saving, name };

  useEffect(() => {
    invoke<CodeSetSummary[]>("code_sets_list").then(
      (list) => setSets([...list].sort(bySetName)),
      () => setSets("failed"),
    );
  }, []);

  const read = async (file: string) => {
    setPath(file);
    setReading(true);
    try {
      const got = await invoke<RosterImport>("roster_import_read", { path: file });
      setAnswer(got);
      setCommon(proposeCommonFlags(got.rows));
      if (state.current.name.trim() === "") setName(fileStem(file));
    } catch (err) {
      showToast(`Import failed: ${errorText(err)}`, "error");
      setPath(null);
      setAnswer(null);
    } finally {
      setReading(false);
    }
  };
  const readRef = useRef(read);
  readRef.current = read;

  // Files dropped on the window while the dialog is open.
  useEffect(
    () =>
      listen(WINDOW_DRAG_DROP, (payload) => {
        const e = payload as { type?: string; paths?: string[] };
        if (e.type === "enter" || e.type === "over") setHovering(true);
        else if (e.type === "leave") setHovering(false);
        else if (e.type === "drop") {
          setHovering(false);
          if (state.current.reading || state.current.saving) return;
          const found = droppedRosterFile(Array.isArray(e.paths) ? e.paths : []);
          if ("error" in found) showToast(found.error, "error");
          else void readRef.current(found.path);
        }
      }),
    [showToast],
  );

  const choose = async () => {
    try {
      const file = await pickRosterFile();
      if (file) await read(file);
    } catch (err) {
      showToast(`Open dialog failed: ${errorText(err)}`, "error");
    }
  };

  useEffect(() => {
    if (name.trim() !== "") dismissToast(NAME_TOAST);
  }, [name, dismissToast]);

  const close = () => {
    setPath(null);
    setName("");
    dismissToast(NAME_TOAST);
    props.onClose();
  };

  const save = async () => {
    if (!answer || !path) {
      showToast("Pick a file first", "error");
      return;
    }
    if (name.trim() === "") {
      showToast("Give the roster a name", "error", { id: NAME_TOAST, durationMs: 600_000 });
      return;
    }
    const problem = importProblem(answer);
    if (problem) {
      showToast(problem, "error");
      return;
    }
    setSaving(true);
    try {
      const teams = importTeams(answer.rows);
      const rosterId = await invoke<number>("rosters_create", {
        input: {
          name: name.trim(),
          template_id: null,
          league: null,
          teams_json: JSON.stringify(teams),
          source_kind: answer.source_kind,
          source_file: path,
          auto_update: false,
        },
      });
      if (teams.length > 0)
        await invoke("roster_team_settings_replace", { rosterId, settings: importTeamSettings(answer.rows) });
      const { rows, skipped } = importRowRecords(answer.rows, common);
      await invoke("roster_rows_replace", { rosterId, rows, origin: "import" });
      const setIds = [...ticked].sort((a, b) => a - b);
      if (setIds.length > 0) await invoke("roster_code_set_assignments_replace_for_roster", { rosterId, setIds });
      await invoke("rosters_mark_imported", { id: rosterId });
      const asCodes = rows.filter((r) => r.is_common_code).length;
      showToast(importedToast(rows.length, asCodes, skipped, setIds.length), "success");
      props.onImported(rosterId);
      close();
    } catch (err) {
      showToast(`Import save failed: ${errorText(err)}`, "error");
    } finally {
      setSaving(false);
    }
  };

  const rows = answer?.rows ?? [];
  const skipped = rows.filter((r) => (r.shortcode ?? "").trim() === "").length;
  // The rows proposed as codes stay listed, so an unticked one can be ticked again.
  const commonRows = rows
    .map((r, i) => ({ r, i }))
    .filter(({ r, i }) => proposedCommon(r) || common.has(i))
    .sort((a, b) => Number(isTitleCase(rowLabel(b.r))) - Number(isTitleCase(rowLabel(a.r))) || a.i - b.i);
  const anyTitle = commonRows.some(({ r }) => isTitleCase(rowLabel(r)));
  const widest = Math.min(5, Math.max(0, ...rows.map((r) => r.cols.length)));

  return (
    <Modal
      title="Import roster"
      className="roster-dialog roster-import"
      onClose={close}
      dirty={path !== null || name.trim() !== ""}
      onSave={save}
      actions={
        <>
          <button type="button" onClick={close}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" disabled={!answer || saving} aria-busy={saving} onClick={() => void save()}>
            Import
          </button>
        </>
      }
    >
      <p className="vyn-muted">
        Bring a roster spreadsheet into the local library. Required columns: <code>shortcode</code>. Recognised aliases
        for the others: <code>name / first_name / last_name</code>, <code>jersey / number / no</code>,{" "}
        <code>team / club / school</code>, <code>position / pos</code>, <code>prefix / suffix</code>. Tabs, commas, and
        the first sheet of an .xlsx are all supported. A file exported from Rizovaz or Linecast, with headers like{" "}
        <code>Column C</code> or <code>Number → 12</code>, keeps columns B to F exactly as they are in the file.
      </p>
      {!answer ? (
        <button
          type="button"
          className={`roster-drop-zone${hovering ? " roster-drop-hover" : ""}`}
          data-drop-zone
          disabled={reading}
          onClick={() => void choose()}
        >
          {reading && path ? (
            <strong>Reading {path.slice(path.lastIndexOf("/") + 1)}…</strong>
          ) : (
            <>
              <strong>{hovering ? "Drop to import" : "Drop a roster file here"}</strong>
              <span>or click to choose one</span>
              <span className="vyn-muted">.xlsx .xls .csv .tsv .txt</span>
            </>
          )}
        </button>
      ) : (
        <>
          <div className="roster-import-file">
            <code data-import-path>{hovering ? "Drop to replace this file" : path}</code>{" "}
            <button type="button" onClick={() => void choose()} disabled={reading || saving}>
              Change file
            </button>
          </div>
          <label className="vyn-field">
            Roster name
            <input
              value={name}
              placeholder="e.g. Riverdale Wolves 2026"
              onChange={(e) => setName(e.target.value)}
              data-field="roster-name"
            />
          </label>
          <section>
            <h4>Common code sets</h4>
            <p className="vyn-muted">Pick the code sets this roster uses, so their codes work wherever it is bound. Optional.</p>
            {sets === "failed" ? (
              <p className="vyn-muted">Couldn’t load the code sets. Assign them from the roster editor after importing.</p>
            ) : sets && sets.length === 0 ? (
              <p className="vyn-muted">No code sets yet. Create one in Rosters › Custom codes.</p>
            ) : (
              <CodeSetChecks sets={sets ?? []} chosen={ticked} onToggle={(id) => setTicked((t) => toggled(t, id))} />
            )}
          </section>
          <div className="roster-tiles">
            <div>
              <span>Source</span>
              <strong>{sourceLabel(answer)}</strong>
            </div>
            <div>
              <span>Rows</span>
              <strong>
                {rows.length}
                {skipped > 0 && <span className="roster-bad"> ({skipped} skipped)</span>}
              </strong>
            </div>
            <div>
              <span>Teams</span>
              <strong>{importTeams(rows).length}</strong>
            </div>
            <div>
              <span>Detected columns</span>
              <strong>{detectedColumns(answer)}</strong>
            </div>
          </div>
          {commonRows.length > 0 && (
            <section className="roster-common" data-common-codes>
              <h4>Common codes</h4>
              <span title="Rows whose column A has no number — usually action codes, coaches, or staff rather than players.">
                {common.size} of {rows.length} flagged · no number in column A
              </span>{" "}
              <button
                type="button"
                disabled={common.size === 0}
                title="Import every row as a person — use for sports without jersey numbers (golf, tennis)."
                onClick={() => setCommon(new Set())}
              >
                None are codes
              </button>
              <p className="vyn-muted">
                Checked rows import as action codes (<code>{"{common_code}"}</code>) instead of people. Uncheck real
                people — coaches, or every player in a sport without numbers.
                {anyTitle && (
                  <>
                    {" "}
                    Rows marked <span className="roster-badge">person?</span> have a Title Case column B (like a name)
                    and are listed first.
                  </>
                )}
              </p>
              <ul>
                {commonRows.map(({ r, i }) => (
                  <li key={i}>
                    <label>
                      <input type="checkbox" checked={common.has(i)} onChange={() => setCommon((c) => toggled(c, i))} />{" "}
                      <code>{r.shortcode}</code> {rowLabel(r) || "—"}{" "}
                      {isTitleCase(rowLabel(r)) && (
                        <span className="roster-badge" title="Column B is Title Case, like a person's name — double-check whether this row is really a code.">
                          person?
                        </span>
                      )}{" "}
                      <span className="vyn-muted">{common.has(i) ? "code" : "person"}</span>
                    </label>
                  </li>
                ))}
              </ul>
            </section>
          )}
          <section>
            <h4>Preview · first 20 rows</h4>
            <table className="roster-preview">
              <thead>
                <tr>
                  <th>Shortcode</th>
                  {widest > 0
                    ? Array.from({ length: widest }, (_, i) => (
                        <th key={i}>
                          {String.fromCharCode(66 + i)} <code>{TOKENS[i]}</code>
                        </th>
                      ))
                    : ["#", "Name", "Team", "Pos"].map((h) => <th key={h}>{h}</th>)}
                </tr>
              </thead>
              <tbody>
                {rows.slice(0, 20).map((r, i) => {
                  const code = (r.shortcode ?? "").trim();
                  return (
                    <tr key={i} className={code ? undefined : "roster-bad"}>
                      <td>{code || "—"}</td>
                      {widest > 0 ? (
                        Array.from({ length: widest }, (_, c) => <td key={c}>{r.cols[c] ?? ""}</td>)
                      ) : (
                        <>
                          <td>{r.jersey ?? ""}</td>
                          <td>{splitImportName(r).full}</td>
                          <td>{r.team ?? ""}</td>
                          <td>{r.position ?? ""}</td>
                        </>
                      )}
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </section>
        </>
      )}
    </Modal>
  );
}
