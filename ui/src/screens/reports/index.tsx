import { useCallback, useEffect, useMemo, useState } from "react";
import { invoke } from "../../core/invoke";
import { saveDialog } from "../../core/nativeDialogs";
import { storageGet, storageSet } from "../../core/storage";
import { STORAGE_SELECTED_ORG, errorText, type Organization } from "../../people/model";
import { useToast } from "../../services/toast/ToastProvider";
import {
  CSV_HEADER,
  STORAGE_HIDE_ZERO,
  STORAGE_INCLUDE_STAFF,
  csvFileName,
  csvRows,
  exportedText,
  shownRows,
  summaryText,
  type SubjectPhotoCount,
} from "./model";
import "./reports.css";

const storedOrg = (): number | null => {
  const v = Number(storageGet(STORAGE_SELECTED_ORG));
  return storageGet(STORAGE_SELECTED_ORG) !== null && Number.isInteger(v) ? v : null;
};

export const ReportsScreen = () => {
  const { showToast } = useToast();
  const [orgs, setOrgs] = useState<Organization[] | null>(null);
  const [orgError, setOrgError] = useState<string | null>(null);
  const [orgId, setOrgId] = useState<number | null>(storedOrg);
  const [from, setFrom] = useState("");
  const [to, setTo] = useState("");
  const [hideZero, setHideZero] = useState(storageGet(STORAGE_HIDE_ZERO) !== "0");
  const [includeStaff, setIncludeStaff] = useState(storageGet(STORAGE_INCLUDE_STAFF) === "1");
  const [rows, setRows] = useState<SubjectPhotoCount[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);
  const [reloads, setReloads] = useState(0);

  useEffect(() => {
    invoke<Organization[]>("organizations_list").then(
      (list) => {
        setOrgs(list);
        if (list.length === 1) setOrgId(list[0].id);
        else setOrgId((id) => (id !== null && list.some((o) => o.id === id) ? id : null));
      },
      (err) => setOrgError(errorText(err)),
    );
  }, []);

  useEffect(() => {
    if (orgId !== null) storageSet(STORAGE_SELECTED_ORG, String(orgId));
  }, [orgId]);

  useEffect(() => {
    if (orgId === null) {
      setRows(null);
      return;
    }
    let live = true;
    setLoading(true);
    setLoadError(null);
    invoke<SubjectPhotoCount[]>("reports_photos_per_subject", {
      organizationId: orgId,
      startDate: from || null,
      endDate: to || null,
    })
      .then(
        (answer) => live && setRows(answer),
        (err) => {
          if (!live) return;
          setRows(null);
          setLoadError(errorText(err));
        },
      )
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [orgId, from, to, reloads]);

  const shown = useMemo(() => shownRows(rows ?? [], hideZero, includeStaff), [rows, hideZero, includeStaff]);

  const exportCsv = useCallback(async () => {
    if (shown.length === 0) {
      showToast("Nothing to export", "error");
      return;
    }
    setExporting(true);
    try {
      const name = orgs?.find((o) => o.id === orgId)?.name;
      const path = await saveDialog({
        title: "Export photos-per-person CSV",
        defaultPath: csvFileName(name, new Date()),
        filters: [{ name: "CSV", extensions: ["csv"] }],
      });
      if (!path) return;
      await invoke("reports_write_csv", { path, header: CSV_HEADER, rows: csvRows(shown) });
      showToast(exportedText(shown.length), "success");
    } catch (err) {
      showToast(`Export failed: ${errorText(err)}`, "error");
    } finally {
      setExporting(false);
    }
  }, [shown, orgs, orgId, showToast]);

  let body;
  if (orgError) body = <p className="vyn-reports__note">Org load failed: {orgError}</p>;
  else if (orgs && orgs.length === 0) body = <p className="vyn-reports__note">Create an organization first.</p>;
  else if (orgId === null) body = <p className="vyn-reports__note">Pick an organization to load the report.</p>;
  else if (loadError) body = <p className="vyn-reports__note">Report load failed: {loadError}</p>;
  else if (loading && rows === null) body = <p className="vyn-reports__note">Loading…</p>;
  else if (rows && rows.length === 0) body = <p className="vyn-reports__note">No subjects in this organization.</p>;
  else if (shown.length === 0) body = <p className="vyn-reports__note">No rows match the current filters.</p>;
  else
    body = (
      <table className="vyn-reports__table">
        <thead>
          <tr>
            <th>Name</th>
            <th>Jersey #</th>
            <th>Person ID</th>
            <th>Team / Group</th>
            <th className="num">Photos</th>
            <th className="num">Jobs</th>
            <th>Last seen</th>
          </tr>
        </thead>
        <tbody>
          {shown.map((r) => (
            <tr key={r.subject_id}>
              <td>
                {r.display_name}
                {r.is_staff && <span className="vyn-reports__tag">staff</span>}
              </td>
              <td>{r.jersey_number ?? ""}</td>
              <td>{r.external_id}</td>
              <td>{r.team_or_group ?? ""}</td>
              <td className="num">{r.photo_count.toLocaleString()}</td>
              <td className="num">{r.job_count}</td>
              <td>{r.last_seen ?? ""}</td>
            </tr>
          ))}
        </tbody>
      </table>
    );

  return (
    <section className="vyn-reports" data-screen="Reports">
      <header className="vyn-reports__head">
        <div>
          <h1>Reports</h1>
          <p>Aggregated views across the catalog. Today: photos per person, filterable by shoot date. Export to CSV.</p>
        </div>
        <div className="vyn-reports__actions">
          <button type="button" disabled={loading || orgId === null} onClick={() => setReloads((n) => n + 1)}>
            Refresh
          </button>
          <button
            type="button"
            data-role="export-csv"
            title="Download the current table as a CSV file you can open in Excel or Numbers."
            disabled={orgId === null || shown.length === 0 || exporting}
            onClick={() => void exportCsv()}
          >
            Export CSV
          </button>
        </div>
      </header>
      <div className="vyn-reports__filters">
        <label>
          Organization
          <select
            value={orgId ?? ""}
            onChange={(e) => setOrgId(e.target.value === "" ? null : Number(e.target.value))}
          >
            <option value="">Pick an organization…</option>
            {(orgs ?? []).map((o) => (
              <option key={o.id} value={o.id}>
                {o.name}
              </option>
            ))}
          </select>
        </label>
        <label>
          From (shoot date)
          <input type="date" value={from} onChange={(e) => setFrom(e.target.value)} />
        </label>
        <label>
          To (shoot date)
          <input type="date" value={to} onChange={(e) => setTo(e.target.value)} />
        </label>
        <label className="vyn-reports__check">
          <input
            type="checkbox"
            checked={hideZero}
            onChange={(e) => {
              setHideZero(e.target.checked);
              storageSet(STORAGE_HIDE_ZERO, e.target.checked ? "1" : "0");
            }}
          />
          Hide subjects with 0 photos
        </label>
        <label className="vyn-reports__check" title="Count coaches and staff subjects in the report, not just athletes.">
          <input
            type="checkbox"
            checked={includeStaff}
            onChange={(e) => {
              setIncludeStaff(e.target.checked);
              storageSet(STORAGE_INCLUDE_STAFF, e.target.checked ? "1" : "0");
            }}
          />
          Include staff
        </label>
        {rows && <span className="vyn-reports__summary">{summaryText(shown)}</span>}
      </div>
      {loading && rows !== null && <p className="vyn-reports__note">Loading…</p>}
      {body}
    </section>
  );
};
