// "Import a file" of the folder roster dialog: a spreadsheet read and turned
// into a new roster, which the dialog then binds to the folder.
import { invoke } from "../../../core/invoke";
import {
  fileStem,
  importProblem,
  importRowRecords,
  importTeams,
  importTeamSettings,
  proposeCommonFlags,
  proposedCommon,
  rowLabel,
  type RosterImport,
} from "../../../rosters/importRules";
import { plural, toggled } from "../common";
import { pickRosterFile } from "../ImportRosterDialog";

export interface ImportFileState {
  path: string | null;
  answer: RosterImport | null;
  name: string;
  common: Set<number>;
  reading: boolean;
}

export const EMPTY_IMPORT: ImportFileState = { path: null, answer: null, name: "", common: new Set(), reading: false };

export const importDirty = (s: ImportFileState) => s.path !== null || s.name.trim() !== "";

// Creates the roster from the read file and answers its id and the stored row count.
export async function saveImportedRoster(s: ImportFileState): Promise<{ rosterId: number; rows: number }> {
  if (!s.answer || !s.path) throw new Error("Pick a file first");
  const teams = importTeams(s.answer.rows);
  const rosterId = await invoke<number>("rosters_create", {
    input: {
      name: s.name.trim(),
      template_id: null,
      league: null,
      teams_json: JSON.stringify(teams),
      source_kind: s.answer.source_kind,
      source_file: s.path,
      auto_update: false,
    },
  });
  if (teams.length > 0)
    await invoke("roster_team_settings_replace", { rosterId, settings: importTeamSettings(s.answer.rows) });
  const { rows } = importRowRecords(s.answer.rows, s.common);
  await invoke("roster_rows_replace", { rosterId, rows });
  await invoke("rosters_mark_imported", { id: rosterId });
  return { rosterId, rows: rows.length };
}

// The first check that stops the save, or null.
export function importTabProblem(s: ImportFileState): string | null {
  if (!s.answer || !s.path) return "Pick a file first";
  if (s.name.trim() === "") return "Give the roster a name";
  return importProblem(s.answer);
}

export function ImportFileTab(props: {
  state: ImportFileState;
  onChange: (next: (s: ImportFileState) => ImportFileState) => void;
  cascade: boolean;
  onCascade: (v: boolean) => void;
  onError: (text: string) => void;
}) {
  const { state: s, onChange } = props;

  const choose = async () => {
    let file: string | null;
    try {
      file = await pickRosterFile();
    } catch (err) {
      props.onError(`Open dialog failed: ${err instanceof Error ? err.message : String(err)}`);
      return;
    }
    if (!file) return;
    const picked = file;
    onChange((p) => ({ ...p, path: picked, reading: true }));
    try {
      const answer = await invoke<RosterImport>("roster_import_read", { path: picked });
      onChange((p) => ({
        ...p,
        answer,
        reading: false,
        common: proposeCommonFlags(answer.rows),
        name: p.name.trim() === "" ? fileStem(picked) : p.name,
      }));
    } catch (err) {
      props.onError(`Import read failed: ${err instanceof Error ? err.message : String(err)}`);
      onChange((p) => ({ ...p, path: null, answer: null, common: new Set(), reading: false }));
    }
  };

  const rows = s.answer?.rows ?? [];
  const missing = rows.filter((r) => (r.shortcode ?? "").trim() === "").length;
  const commonRows = rows.map((r, i) => ({ r, i })).filter(({ r, i }) => proposedCommon(r) || s.common.has(i));

  return (
    <div className="roster-binding-import" data-binding-tab="import">
      <div className="vyn-field">
        <span>Source file</span>
        <div>
          <button type="button" disabled={s.reading} onClick={() => void choose()}>
            {s.path ? "Change file…" : "Pick a file…"}
          </button>{" "}
          {s.reading ? (
            <span className="vyn-muted">Reading file…</span>
          ) : (
            <code data-import-path>{s.path ?? "(none) · .tsv, .csv, .txt, .xlsx"}</code>
          )}
        </div>
      </div>
      {s.answer && (
        <>
          <p>
            <strong>Detected</strong> {plural(rows.length, "row")} · {plural(importTeams(rows).length, "team")}
            {missing > 0 && <span className="roster-bad"> · {plural(missing, "row")} with no shortcode (will be skipped)</span>}
          </p>
          {commonRows.length > 0 && (
            <section className="roster-common" data-common-codes>
              <h4>Common codes</h4>
              <span>
                {s.common.size} of {rows.length} flagged · no number in column A
              </span>
              <ul>
                {commonRows.map(({ r, i }) => (
                  <li key={i}>
                    <label>
                      <input
                        type="checkbox"
                        checked={s.common.has(i)}
                        onChange={() => onChange((p) => ({ ...p, common: toggled(p.common, i) }))}
                      />{" "}
                      <code>{r.shortcode}</code> {rowLabel(r) || "—"}{" "}
                      <span className="vyn-muted">{s.common.has(i) ? "code" : "person"}</span>
                    </label>
                  </li>
                ))}
              </ul>
            </section>
          )}
          <label className="vyn-field">
            Roster name
            <input
              value={s.name}
              placeholder="Used in the library + on the folder badge"
              data-field="binding-import-name"
              onChange={(e) => {
                const name = e.target.value;
                onChange((p) => ({ ...p, name }));
              }}
            />
          </label>
          <label className="vyn-check">
            <input type="checkbox" checked={props.cascade} onChange={(e) => props.onCascade(e.target.checked)} /> Cascade to
            subfolders
          </label>
          <p className="vyn-muted">Subfolders without their own roster inherit this one.</p>
        </>
      )}
    </div>
  );
}
