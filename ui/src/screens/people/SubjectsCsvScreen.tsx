// Export the subjects of a scope to CSV, and import an edited copy: choose a
// file, read the preview, apply.
import { useEffect, useState } from "react";
import { Link, useSearchParams } from "react-router";
import { invoke } from "../../core/invoke";
import { useToast } from "../../services/toast/ToastProvider";
import { csvFileName, errorText, type Organization } from "./model";
import { openFileDialog, saveDialog } from "../../core/dialogs";
import "./people.css";

interface CsvFieldChange {
  field: string;
  from: string;
  to: string;
}

interface CsvFields {
  person_id: string;
  display_name: string;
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

export interface CsvImportPreview {
  valid_rows: CsvValidRow[];
  errors: CsvRowError[];
  summary: { total_rows: number; changes: number; unchanged: number; errors: number };
}

const CSV_FILTER = [{ name: "CSV", extensions: ["csv"] }];

function queryId(text: string | null): number | null {
  if (text === null || !/^[+-]?\d+$/.test(text.trim())) return null;
  const n = Number.parseInt(text, 10);
  return Number.isSafeInteger(n) ? n : null;
}

const s = (n: number) => (n === 1 ? "" : "s");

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
      setPreview(await invoke<CsvImportPreview>("subjects_import_csv_preview", { path: file }));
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
    if (preview.summary.changes === 0) {
      showToast("Nothing to apply — CSV matches the database.", "info");
      return;
    }
    setApplying(true);
    try {
      const r = await invoke<{ updated_count: number }>("subjects_import_csv_apply", { path });
      showToast(`Applied ${r.updated_count} update${s(r.updated_count)}.`, "success");
      setPreview(await invoke<CsvImportPreview>("subjects_import_csv_preview", { path }));
    } catch (err) {
      showToast(`Apply failed: ${errorText(err)}`, "error");
    } finally {
      setApplying(false);
    }
  };

  const summary = preview?.summary;
  return (
    <section className="vyn-csv-screen" data-screen="Subjects CSV import">
      <header>
        <Link to="/subjects">← Back to Subjects</Link>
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
            </div>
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
              <p className="vyn-note">
                <em>
                  {summary.errors > 0
                    ? "No changes can apply until the errors above are fixed."
                    : "No changes detected — the CSV matches the database."}
                </em>
              </p>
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
                disabled={summary.errors > 0 || summary.changes === 0 || applying}
                aria-busy={applying}
                onClick={() => void apply()}
              >
                Apply {summary.changes} change{s(summary.changes)}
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
            <strong>Don't rename or reorder the columns.</strong> If the header row doesn't match exactly, the
            whole import aborts before anything changes.
          </li>
          <li>
            <strong>Don't add new rows.</strong> Adding people from CSV requires picking org and category, which
            aren't in this file. Add people in the Subjects screen instead.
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
