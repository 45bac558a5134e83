// /rosters: the library's rail of five tabs and its Rosters tab, the list of
// every roster with its actions.
import { useCallback, useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { confirmDialog, saveDialog } from "../../core/nativeDialogs";
import { guardedNavigate } from "../../core/guard";
import { invoke } from "../../core/invoke";
import { exportRosterTo, exportSlug } from "../../rosters/exportTable";
import { readLockedFields, refreshFeedRoster, refreshSummary, RefreshError } from "../../rosters/feedRoster";
import type { RosterRowRecord } from "../../rosters/rows";
import { Modal } from "../../services/modal/Modal";
import { useToast } from "../../services/toast/ToastProvider";
import { errorText, fetchedDate, plural, rosterTeams, sourceLabel, type RosterSummary } from "./common";
import { ImportRosterDialog } from "./ImportRosterDialog";
import { NewRosterDialog } from "./NewRosterDialog";
import { CustomCodesTab } from "./codes/CustomCodesTab";
import { CodeAssignmentsTab } from "./templates/CodeAssignmentsTab";
import { DefaultsTab } from "./templates/DefaultsTab";
import { TemplatesTab } from "./templates/TemplatesTab";
import "./rosters.css";

export const ROSTER_TABS = [
  { id: "rosters", label: "Rosters", description: "Library of folder-bound rosters" },
  { id: "templates", label: "Templates", description: "Reusable column + shortcode presets" },
  { id: "custom-codes", label: "Custom codes", description: "Static substitutions like home / coach / ref" },
  { id: "code-assignments", label: "Code assignments", description: "Wire custom codes to specific templates" },
  { id: "defaults", label: "Defaults", description: "Global + per-folder-root template defaults" },
];

export function useCloseToBrowse() {
  const navigate = useNavigate();
  return () => {
    if (!guardedNavigate(() => void navigate("/browse"))) void navigate("/browse");
  };
}

export function teamsLine(teams: string[]): string {
  if (teams.length <= 4) return teams.join(", ");
  return `${teams.slice(0, 4).join(", ")} +${teams.length - 4} more`;
}

export function heldRowsQuestion(n: number, name: string): string {
  return n === 1
    ? `1 row on “${name}” has a manual correction.`
    : `${n} rows on “${name}” have manual corrections.`;
}

export function RefreshQuestion(props: {
  title: string;
  question: string;
  keepNote: string;
  feedNote: string;
  onAnswer: (keep: boolean | null) => void;
}) {
  return (
    <Modal
      title={props.title}
      onClose={() => props.onAnswer(null)}
      actions={
        <>
          <button type="button" onClick={() => props.onAnswer(null)}>
            Cancel
          </button>
          <button type="button" onClick={() => props.onAnswer(false)}>
            Use the feed
          </button>
          <button type="button" className="vyn-primary" onClick={() => props.onAnswer(true)}>
            Keep my changes
          </button>
        </>
      }
    >
      <p>{props.question}</p>
      <p>
        <strong>Keep my changes</strong>
        {props.keepNote}
      </p>
      <p>
        <strong>Use the feed</strong>
        {props.feedNote}
      </p>
    </Modal>
  );
}

// Rows with at least one held field; a failure to read them counts none.
export async function heldRowCount(rosterId: number): Promise<number> {
  try {
    const rows = await invoke<RosterRowRecord[]>("roster_rows_list", { rosterId });
    return rows.filter((r) => readLockedFields(r.locked_fields).length > 0).length;
  } catch {
    return 0;
  }
}

function RosterList() {
  const { showToast } = useToast();
  const navigate = useNavigate();
  const close = useCloseToBrowse();
  const [rosters, setRosters] = useState<RosterSummary[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [showArchived, setShowArchived] = useState(false);
  const [busy, setBusy] = useState<{ id: number; action: string } | null>(null);
  const [dialog, setDialog] = useState<"new" | "import" | null>(null);
  const [asking, setAsking] = useState<{ roster: RosterSummary; held: number } | null>(null);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      setRosters(await invoke<RosterSummary[]>("rosters_list"));
      setFailure(null);
    } catch (err) {
      setFailure(`Load failed: ${errorText(err)}`);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const run = async (roster: RosterSummary, action: string, work: () => Promise<void>) => {
    setBusy({ id: roster.id, action });
    try {
      await work();
    } finally {
      setBusy(null);
    }
  };

  const refresh = (roster: RosterSummary, keep: boolean) =>
    run(roster, "refresh", async () => {
      try {
        const r = await refreshFeedRoster(invoke, roster.id, keep);
        showToast(`${roster.name}: ${plural(r.rowCount, "row")}${refreshSummary(r)}`, "success");
      } catch (err) {
        showToast(err instanceof RefreshError ? err.message : `Refresh failed: ${errorText(err)}`, "error");
      }
      await load();
    });

  const askRefresh = async (roster: RosterSummary) => {
    const held = await heldRowCount(roster.id);
    if (held === 0) await refresh(roster, true);
    else setAsking({ roster, held });
  };

  const archive = (roster: RosterSummary, archived: boolean) =>
    run(roster, "archive", async () => {
      try {
        await invoke("rosters_set_archived", { id: roster.id, archived });
        showToast(archived ? `${roster.name} archived. Still linked to its folder and photos.` : `${roster.name} restored`, "success");
      } catch (err) {
        showToast(`${archived ? "Archive" : "Restore"} failed: ${errorText(err)}`, "error");
      }
      await load();
    });

  const remove = async (roster: RosterSummary) => {
    if (!(await confirmDialog(`Delete "${roster.name}"? Any folder bound to it will lose its roster.`))) return;
    await run(roster, "delete", async () => {
      try {
        await invoke("rosters_delete", { id: roster.id });
        showToast(`${roster.name} deleted`, "success");
      } catch (err) {
        showToast(`Delete failed: ${errorText(err)}`, "error");
      }
      await load();
    });
  };

  const exportRoster = (roster: RosterSummary) =>
    run(roster, "export", async () => {
      try {
        const path = await saveDialog({
          title: "Export roster",
          defaultPath: `${exportSlug(roster.name)}.tsv`,
          filters: [
            { name: "Tab-separated", extensions: ["tsv", "txt"] },
            { name: "Excel workbook", extensions: ["xlsx"] },
          ],
        });
        if (!path) return;
        const text = await exportRosterTo(invoke, roster.id, path, "list");
        showToast(text, text.startsWith("Export failed") ? "error" : "success");
      } catch (err) {
        showToast(`Export failed: ${errorText(err)}`, "error");
      }
    });

  const open = (id: number) => void navigate(`/rosters/${id}`);
  const archivedCount = (rosters ?? []).filter((r) => r.archived_at).length;
  const shown = (rosters ?? []).filter((r) => showArchived || !r.archived_at);

  return (
    <section className="roster-list" data-tab-content="rosters">
      <header className="roster-tab-head">
        <div>
          <h2>Rosters</h2>
          <p className="vyn-muted">
            Every roster bound to a folder. Right-click a folder in Browse to bind a new one, or import a spreadsheet here.
          </p>
        </div>
        <button type="button" className="vyn-close" title="Close and return to Browse (Esc)" aria-label="Close and return to Browse (Esc)" onClick={close}>
          ×
        </button>
      </header>
      <div className="roster-actions">
        <button type="button" onClick={() => setDialog("import")}>
          Import roster…
        </button>
        <button type="button" onClick={() => void load()} disabled={loading}>
          Refresh list
        </button>
        {archivedCount > 0 && (
          <button type="button" onClick={() => setShowArchived((s) => !s)}>
            {showArchived ? "Hide archived" : `Show archived (${archivedCount})`}
          </button>
        )}
        <button type="button" className="vyn-primary" onClick={() => setDialog("new")}>
          + New Roster
        </button>
      </div>
      {failure && <p className="roster-bad">{failure}</p>}
      {rosters === null && !failure ? (
        <p className="vyn-muted">Loading…</p>
      ) : rosters && rosters.length === 0 ? (
        <p className="vyn-muted">No rosters yet. Right-click a folder in Browse → Set roster to create one.</p>
      ) : (
        <ul className="roster-lines">
          {shown.map((r) => {
            const teams = rosterTeams(r.teams_json);
            const rows = r.row_count ?? 0;
            const mine = busy?.id === r.id;
            return (
              <li key={r.id} data-roster-id={r.id}>
                <div>
                  <button type="button" className="vyn-link roster-name" onClick={() => open(r.id)}>
                    {r.name}
                  </button>{" "}
                  <span className="roster-badge">{sourceLabel(r.source_kind)}</span>
                  {r.archived_at && <span className="roster-badge">Archived</span>}
                  <div className="vyn-muted">
                    {r.league ?? ""} <span title={teams.join(", ")}>{teamsLine(teams)}</span> · {plural(rows, "row")}
                    {r.last_fetched_at && <span title={r.last_fetched_at}> · fetched {fetchedDate(r.last_fetched_at)}</span>}
                  </div>
                </div>
                <div className="roster-line-actions">
                  <button type="button" disabled={mine} title="Edit this roster — rows, columns, shortcode structure, common codes and code-set assignments" onClick={() => open(r.id)}>
                    Edit
                  </button>
                  <button type="button" disabled={mine || rows === 0} aria-busy={mine && busy?.action === "export"} title={rows === 0 ? "Roster has no rows yet" : "Export as .tsv, .txt, or .xlsx"} onClick={() => void exportRoster(r)}>
                    Export…
                  </button>
                  {r.source_kind === "linecast" && r.league && (
                    <button type="button" disabled={mine} aria-busy={mine && busy?.action === "refresh"} title="Re-fetch from the Lumora Roster Feed" onClick={() => void askRefresh(r)}>
                      Refresh
                    </button>
                  )}
                  <button
                    type="button"
                    disabled={mine}
                    title={r.archived_at ? "Show this roster in the pickers again" : "Hide from the roster pickers. Folders and photos stay linked to it."}
                    onClick={() => void archive(r, !r.archived_at)}
                  >
                    {r.archived_at ? "Restore" : "Archive"}
                  </button>
                  <button type="button" disabled={mine} aria-busy={mine && busy?.action === "delete"} onClick={() => void remove(r)}>
                    Delete
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      {asking && (
        <RefreshQuestion
          title="Refresh from the feed"
          question={heldRowsQuestion(asking.held, asking.roster.name)}
          keepNote=" — corrected fields stay as you typed them. Everything else updates."
          feedNote=" — takes the feed’s values for everything and drops the corrections."
          onAnswer={(keep) => {
            const roster = asking.roster;
            setAsking(null);
            if (keep !== null) void refresh(roster, keep);
          }}
        />
      )}
      {dialog === "new" && (
        <NewRosterDialog
          onClose={() => setDialog(null)}
          onCreated={(id) => {
            setDialog(null);
            void load();
            open(id);
          }}
        />
      )}
      {dialog === "import" && (
        <ImportRosterDialog
          onClose={() => setDialog(null)}
          onImported={(id) => {
            void load();
            open(id);
          }}
        />
      )}
    </section>
  );
}

export function RostersScreen() {
  const [tab, setTab] = useState("rosters");
  return (
    <div className="vyn-page roster-page" data-screen="Rosters">
      <nav className="vyn-rail" aria-label="Rosters">
        <div className="vyn-rail-head">
          <h1>Rosters</h1>
        </div>
        <p className="vyn-muted">Templates, codes and defaults.</p>
        {ROSTER_TABS.map((t) => (
          <button
            key={t.id}
            type="button"
            className="vyn-rail-item"
            aria-current={t.id === tab ? "page" : undefined}
            data-tab={t.id}
            onClick={() => setTab(t.id)}
          >
            <span className="vyn-rail-label">{t.label}</span>
            <span className="vyn-rail-desc">{t.description}</span>
          </button>
        ))}
        <p className="vyn-muted roster-rail-foot">Open a roster from the Rosters tab to edit rows inline.</p>
      </nav>
      <div className="roster-page-content">
        {tab === "rosters" ? (
          <RosterList />
        ) : tab === "templates" ? (
          <TemplatesTab />
        ) : tab === "custom-codes" ? (
          <CustomCodesTab />
        ) : tab === "code-assignments" ? (
          <CodeAssignmentsTab />
        ) : (
          <DefaultsTab />
        )}
      </div>
    </div>
  );
}
