// Export the subjects of a scope to CSV, and import an edited copy: choose a
// file, read the preview, apply. Rows without a Record ID become new people
// of the scope the screen was opened for, once the user confirms.
import { useEffect, useState } from "react";
import { Link, useSearchParams } from "react-router";
import { invoke } from "../../core/invoke";
import { useToast } from "../../services/toast/ToastProvider";
import { csvFileName, errorText, type Organization } from "../../people/model";
import { confirmDialog, openFileDialog, saveDialog } from "../../core/nativeDialogs";
import "./people.css";

interface CsvFieldChange {
  field: string;
  from: string;
  to: string;
}

interface CsvFields {
  person_id: string;
  display_name: string;
  team_or_group?: string;
  jersey_number?: string;
}

interface CsvValidRow {
  record_id: number;
  csv_row: number;
  changes: CsvFieldChange[];
  current: CsvFields;
  proposed: CsvFields;
}

interface CsvRowError {
  csv_row: number;
  record_id: number | null;
  code: string;
  message: string;
}

interface CsvNewRow {
  csv_row: number;
  proposed: CsvFields;
}

// How the file's header was read: the export's nine columns in place, or
// the known columns by their names.
export interface CsvColumns {
  exact: boolean;
  read: string[];
  ignored: number[];
  person_id_from_name: boolean;
}

export interface CsvImportPreview {
  valid_rows: CsvValidRow[];
  errors: CsvRowError[];
  summary: { total_rows: number; changes: number; unchanged: number; errors: number; new_people?: number };
  new_rows?: CsvNewRow[];
  columns?: CsvColumns;
}

const CSV_FILTER = [{ name: "CSV", extensions: ["csv"] }];

function queryId(text: string | null): number | null {
  if (text === null || !/^[+-]?\d+$/.test(text.trim())) return null;
  const n = Number.parseInt(text, 10);
  return Number.isSafeInteger(n) ? n : null;
}

const s = (n: number) => (n === 1 ? "" : "s");
const people = (n: number) => `${n} new ${n === 1 ? "person" : "people"}`;

// "Apply 2 changes", "Apply 2 changes and add 3 new people", "Add 1 new person".
export function applyLabel(changes: number, added: number): string {
  if (added === 0) return `Apply ${changes} change${s(changes)}`;
  if (changes === 0) return `Add ${people(added)}`;
  return `Apply ${changes} change${s(changes)} and add ${people(added)}`;
}

const numbers = (ns: number[]) =>
  ns.length === 1 ? `${ns[0]}` : `${ns.slice(0, -1).join(", ")} and ${ns[ns.length - 1]}`;

// What the preview says of a header it read by names; nothing for the export's own.
export function columnsNotes(columns: CsvColumns | undefined, adding: number): string[] {
  if (!columns || columns.exact) return [];
  const notes = [`Columns read by their names: ${columns.read.join(", ")}.`];
  const n = columns.ignored.length;
  if (n > 0)
    notes.push(
      `Column${s(n)} ${numbers(columns.ignored)} of the header ${n === 1 ? "is not one" : "are not ones"} the import knows, so ${n === 1 ? "it is" : "they are"} ignored.`,
    );
  if (columns.person_id_from_name && adding > 0)
    notes.push("The file has no person_id column: each new person's Person ID is their name.");
  return notes;
}

function Value({ text, className }: { text: string; className: string }) {
  return text === "" ? <span className="vyn-muted">empty</span> : <span className={className}>{text}</span>;
}

export function SubjectsCsvScreen() {
  const [query] = useSearchParams();
  const org = queryId(query.get("org"));
  const cat = queryId(query.get("cat"));
  const sub = queryId(query.get("sub"));
  const label = query.get("label");
  const { showToast } = useToast();
  const [orgs, setOrgs] = useState<Organization[]>([]);
  const [exporting, setExporting] = useState(false);
  const [path, setPath] = useState<string | null>(null);
  const [preview, setPreview] = useState<CsvImportPreview | null>(null);
  const [previewError, setPreviewError] = useState<string | null>(null);
  const [previewing, setPreviewing] = useState(false);
  const [applying, setApplying] = useState(false);
  const [showUnchanged, setShowUnchanged] = useState(false);

  useEffect(() => {
    let live = true;
    invoke<Organization[]>("organizations_list").then(
      (list) => live && setOrgs(list),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const orgName = orgs.find((o) => o.id === org)?.name;
  const scopeName = label ?? orgName ?? "No organization selected";
  // Where rows without a Record ID go; without an organization they stay errors.
  const scope = org === null ? {} : { scope: { organizationId: org, categoryId: cat, subcategoryId: sub } };

  const exportCsv = async () => {
    if (org === null) {
      showToast("Pick an organization in the Subjects list before exporting.", "error");
      return;
    }
    const target = await saveDialog({
      title: "Export subjects to CSV",
      defaultPath: csvFileName(orgName),
      filters: CSV_FILTER,
    }).catch(() => null);
    if (!target) return;
    setExporting(true);
    try {
      const r = await invoke<{ path: string; row_count: number }>("subjects_export_csv", {
        path: target,
        filter: { organizationId: org, categoryId: cat, subcategoryId: sub, includeUncategorized: true },
      });
      showToast(`Exported ${r.row_count} subject${s(r.row_count)}.`, "success");
    } catch (err) {
      showToast(`Export failed: ${errorText(err)}`, "error");
    } finally {
      setExporting(false);
    }
  };

  const choose = async () => {
    const chosen = await openFileDialog({ title: "Import subjects CSV", multiple: false, filters: CSV_FILTER }).catch(
      () => null,
    );
    const file = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!file) return;
    setPath(file);
    setPreview(null);
    setPreviewError(null);
    setPreviewing(true);
    try {
      setPreview(await invoke<CsvImportPreview>("subjects_import_csv_preview", { path: file, ...scope }));
    } catch (err) {
      setPreviewError(errorText(err));
    } finally {
      setPreviewing(false);
    }
  };

  const apply = async () => {
    if (!path || !preview) return;
    if (preview.summary.errors > 0) {
      showToast("Fix the errors first, then re-preview.", "error");
      return;
    }
    const adding = preview.summary.new_people ?? 0;
    if (preview.summary.changes === 0 && adding === 0) {
      showToast("Nothing to apply — CSV matches the database.", "info");
      return;
    }
    if (adding > 0) {
      const yes = await confirmDialog(
        `Add ${people(adding)} to ${scopeName}? Rows without a Record ID become new people there, with the Person ID, name and other values of their row.`,
      );
      if (!yes) return;
    }
    setApplying(true);
    try {
      const r = await invoke<{ updated_count: number; created_count?: number }>("subjects_import_csv_apply", {
        path,
        ...scope,
        ...(adding > 0 ? { createNew: true } : {}),
      });
      const created = r.created_count ?? 0;
      showToast(
        `Applied ${r.updated_count} update${s(r.updated_count)}.` + (created > 0 ? ` Added ${people(created)}.` : ""),
        "success",
      );
      setPreview(await invoke<CsvImportPreview>("subjects_import_csv_preview", { path, ...scope }));
    } catch (err) {
      showToast(`Apply failed: ${errorText(err)}`, "error");
    } finally {
      setApplying(false);
    }
  };

  const summary = preview?.summary;
  const newRows = preview?.new_rows ?? [];
  const adding = summary?.new_people ?? 0;
  return (
    <section className="vyn-csv-screen" data-screen="Subjects CSV import">
      <header>
        <Link to="/subjects" state={org !== null ? { subjects: { org, cat, sub } } : undefined}>
          ← Back to Subjects
        </Link>
        <h1>Subjects CSV — Export &amp; Import</h1>
        <p className="vyn-muted">
          Edit your people in a spreadsheet, then re-import. Names, IDs, teams, jerseys, positions, reference
          numbers, grade/year, and staff flag only — category and program structure stay app-managed.
        </p>
      </header>

      <div className="vyn-card">
        <h3>Export</h3>
        <p>
          Current scope: <strong data-testid="csv-scope">{scopeName}</strong>
        </p>
        <p className="vyn-muted">
          Exports every subject in this scope. The first column is the Record ID — that's the value the database
          uses to match your edits back to the right person. Leave it alone.
        </p>
        <button
          type="button"
          className="vyn-primary"
          disabled={org === null || exporting}
          aria-busy={exporting}
          onClick={() => void exportCsv()}
        >
          Export CSV…
        </button>
      </div>

      <div className="vyn-card">
        <h3>Import</h3>
        <div className="vyn-row">
          <button type="button" disabled={previewing} aria-busy={previewing} onClick={() => void choose()}>
            Choose CSV file…
          </button>
          {path && (
            <span className="vyn-ellipsis vyn-mono" title={path}>
              {path}
            </span>
          )}
        </div>
        {previewError !== null && <div className="vyn-error-box">{previewError}</div>}
        {preview && summary && (
          <div className="vyn-csv-preview">
            <div className="vyn-tiles">
              <div className="vyn-tile">
                <strong>{summary.total_rows}</strong>
                <span>Total rows</span>
              </div>
              <div className="vyn-tile vyn-accent">
                <strong>{summary.changes}</strong>
                <span>Changes</span>
              </div>
              <div className="vyn-tile">
                <strong>{summary.unchanged}</strong>
                <span>Unchanged</span>
              </div>
              <div className={`vyn-tile ${summary.errors > 0 ? "vyn-danger-text" : ""}`}>
                <strong>{summary.errors}</strong>
                <span>Errors</span>
              </div>
              {adding > 0 && (
                <div className="vyn-tile vyn-accent">
                  <strong>{adding}</strong>
                  <span>New people</span>
                </div>
              )}
            </div>
            {columnsNotes(preview.columns, adding).length > 0 && (
              <ul className="vyn-note" data-testid="csv-columns">
                {columnsNotes(preview.columns, adding).map((note) => (
                  <li key={note}>{note}</li>
                ))}
              </ul>
            )}
            {preview.errors.length > 0 && (
              <div className="vyn-error-box">
                <h4>
                  {preview.errors.length} error{s(preview.errors.length)} — fix these before applying
                </h4>
                <ul>
                  {preview.errors.map((e, i) => (
                    <li key={i}>
                      <strong>row {e.csv_row}</strong> {e.message}
                    </li>
                  ))}
                </ul>
              </div>
            )}
            {preview.valid_rows.length > 0 ? (
              <table className="vyn-csv-table">
                <thead>
                  <tr>
                    <th>Row</th>
                    <th>Record ID</th>
                    <th>Person</th>
                    <th>Changes</th>
                  </tr>
                </thead>
                <tbody>
                  {preview.valid_rows.map((r) => (
                    <tr key={r.csv_row}>
                      <td>{r.csv_row}</td>
                      <td>{r.record_id}</td>
                      <td>
                        {r.current.display_name || r.proposed.display_name}
                        <div className="vyn-muted vyn-small">{r.current.person_id || r.proposed.person_id}</div>
                      </td>
                      <td>
                        {r.changes.map((c) => (
                          <div key={c.field} className="vyn-change">
                            <span className="vyn-field-name">{c.field}</span>{" "}
                            <s className="vyn-danger-text">
                              <Value text={c.from} className="" />
                            </s>{" "}
                            → <Value text={c.to} className="vyn-success-text" />
                          </div>
                        ))}
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            ) : (
              adding === 0 && (
                <p className="vyn-note">
                  <em>
                    {summary.errors > 0
                      ? "No changes can apply until the errors above are fixed."
                      : "No changes detected — the CSV matches the database."}
                  </em>
                </p>
              )
            )}
            {newRows.length > 0 && (
              <div className="vyn-csv-new" data-testid="csv-new-people">
                <h4>New people — added to {scopeName} when you apply</h4>
                <table className="vyn-csv-table">
                  <thead>
                    <tr>
                      <th>Row</th>
                      <th>Person ID</th>
                      <th>Name</th>
                      <th>Team / group</th>
                      <th>#</th>
                    </tr>
                  </thead>
                  <tbody>
                    {newRows.map((r) => (
                      <tr key={r.csv_row}>
                        <td>{r.csv_row}</td>
                        <td>{r.proposed.person_id}</td>
                        <td>{r.proposed.display_name}</td>
                        <td>{r.proposed.team_or_group ?? ""}</td>
                        <td>{r.proposed.jersey_number ?? ""}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            )}
            <div className="vyn-row-split">
              <span>
                {summary.unchanged > 0 && (
                  <button type="button" className="vyn-text-button" onClick={() => setShowUnchanged((v) => !v)}>
                    {showUnchanged ? "Hide unchanged" : `Show all ${summary.unchanged} unchanged`}
                  </button>
                )}
              </span>
              <button
                type="button"
                className="vyn-primary"
                disabled={summary.errors > 0 || (summary.changes === 0 && adding === 0) || applying}
                aria-busy={applying}
                onClick={() => void apply()}
              >
                {applyLabel(summary.changes, adding)}
              </button>
            </div>
          </div>
        )}
      </div>

      <div className="vyn-card vyn-danger-zone">
        <h3>Danger Zone — read before editing</h3>
        <ul>
          <li>
            <strong>Don't change the Record ID column.</strong> The leftmost column (named{" "}
            <code className="vyn-mono">record_id</code>) is how we match your edits to the right person. If you
            change it, the row becomes orphaned and the import will flag it as an error.
          </li>
          <li>
            <strong>Keep the column names.</strong> Columns are read by their names in the header row, in any
            order: a column the import doesn't know is ignored, one the file leaves out keeps what is stored. The
            file needs a display_name (or name) column, or the whole import aborts before anything changes.
          </li>
          <li>
            <strong>New rows become new people.</strong>{" "}
            {org === null
              ? "Open Edit in CSV from an organization, category or team in People, and a row with an empty Record ID is added there as a new person."
              : `A row with an empty Record ID is added to ${scopeName} as a new person once you confirm — give it a Person ID and a name. Organization, category and team come from this scope, not from the file.`}
          </li>
          <li>
            <strong>Deleting rows in the CSV doesn't delete people.</strong> Removed rows are simply ignored —
            the missing subjects stay in the database untouched. Delete people from the Subjects screen if
            that's what you actually want.
          </li>
          <li>
            <strong>Excel's leftmost gutter is not the Record ID.</strong> Excel numbers rows 1, 2, 3 in the far
            left margin — those are Excel's row numbers, not ours. Our Record ID is the first column of data.
          </li>
          <li>
            <strong>The is_staff column accepts true / false.</strong> Also accepts yes / no, 1 / 0, or blank (=
            false). Anything else flags as an error.
          </li>
        </ul>
      </div>
    </section>
  );
}
