// /rosters/:id: one roster edited in memory (name, teams, shortcode rules,
// columns, code sets, rows) and written with one Save.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useNavigate, useParams } from "react-router";
import { registerDirtyEditor } from "../../core/guard";
import { invoke } from "../../core/invoke";
import { confirmDialog, saveDialog } from "../../core/nativeDialogs";
import { expandTeamSlots, readColumnsConfig, styleLong, writeColumnsConfig, type CaptionStyle, type ColumnKey, type ColumnSetting } from "../../rosters/captionCells";
import { CaptionStyleEditor } from "../../rosters/controls/CaptionStyleEditor";
import { ExportColumnsEditor } from "../../rosters/controls/ExportColumnsEditor";
import {
  editCell,
  editorRow,
  editorTeams,
  hasTypedCells,
  moveTeam,
  clickSortKey,
  displayOrder,
  newEditorRow,
  ORDER_FIELDS,
  orderRows,
  rememberCells,
  rowProblems,
  rowsForSave,
  teamProblem,
  teamThenShortcodeOrder,
  type EditorRow,
  type DisplayKey,
  type EditorTeam,
  type OrderField,
  type OrderKey,
  type RememberedCells,
} from "../../rosters/editorModel";
import { playersOfAddedTeams, rebuildAllShortcodes, releaseCorrections } from "../../rosters/editorRules";
import { buildExportTable, exportRosterTo, exportSlug, type ExportTable } from "../../rosters/exportTable";
import { FEED_FIELD_LABELS, readLockedFields, type FeedField, refreshFeedRoster, refreshSummary, RefreshError } from "../../rosters/feedRoster";
import { codeSetCells, storedCells, type CodeSetRowRecord, type RosterRowRecord, type TeamSettingRecord } from "../../rosters/rows";
import { positionDictionary } from "../../rosters/leagues";
import { readStructure, type Structure } from "../../rosters/shortcodes";
import { teamSharing } from "../../rosters/teamSharingService";
import { Modal } from "../../services/modal/Modal";
import { useToast } from "../../services/toast/ToastProvider";
import { CodeSetChecks, errorText, fetchedDate, plural, rosterTeams, sourceLabel, toggled, type CodeSetSummary, type RosterSummary } from "./common";
import { heldRowCount, RefreshQuestion, useCloseToBrowse } from "./RostersScreen";

interface Snapshot {
  name: string;
  columnCount: number;
  structure: Structure;
  coach: string;
  staff: string;
  config: string;
  teams: string;
  rows: string;
  sets: string;
}

interface Loaded {
  roster: RosterSummary;
  teams: EditorTeam[];
  rows: EditorRow[];
  setIds: number[];
  sets: CodeSetSummary[];
  feedTeams: string[] | null;
  sharing: { item_key: string; version: number; locked: boolean } | null;
}

const LETTERS = ["B", "C", "D", "E", "F"];
const TOKENS = ["\\code\\", "#2", "#3", "#4", "#5"];

export function RosterScreen() {
  const { id } = useParams();
  const rosterId = Number(id);
  if (!id || !Number.isInteger(rosterId) || rosterId <= 0) return <div className="vyn-page" data-screen="Roster">Invalid roster id.</div>;
  return <RosterEditor key={rosterId} rosterId={rosterId} />;
}

export function RosterEditor({ rosterId }: { rosterId: number }) {
  const { showToast } = useToast();
  const navigate = useNavigate();
  const close = useCloseToBrowse();
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [name, setName] = useState("");
  const [teams, setTeams] = useState<EditorTeam[]>([]);
  const [rows, setRows] = useState<EditorRow[]>([]);
  const [columnCount, setColumnCount] = useState(2);
  const [columns, setColumns] = useState<Partial<Record<ColumnKey, ColumnSetting>>>({});
  const [style, setStyle] = useState<CaptionStyle>({ long: "long2" });
  const [structure, setStructure] = useState<Structure>("prefix");
  const [coach, setCoach] = useState("hc");
  const [staff, setStaff] = useState("ac");
  const [setIds, setSetIds] = useState<Set<number>>(new Set());
  const [selected, setSelected] = useState<Set<number>>(new Set());
  const [view, setView] = useState<"output" | "fields">("output");
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [saving, setSaving] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const [sharingBusy, setSharingBusy] = useState(false);
  const [rebuild, setRebuild] = useState<{ codes: string[]; changed: number } | null>(null);
  const [asking, setAsking] = useState<number | null>(null);
  const [output, setOutput] = useState<ExportTable | "building" | "failed" | null>(null);
  const remembered = useRef<RememberedCells | null>(null);
  const [order, setOrder] = useState<OrderKey[]>([]);
  const [sortKeys, setSortKeys] = useState<DisplayKey[]>([]);
  const [customSets, setCustomSets] = useState<{ set: CodeSetSummary; rows: CodeSetRowRecord[] }[]>([]);

  const snap = useCallback(
    (s: { name: string; columnCount: number; structure: Structure; coach: string; staff: string; config: string; teams: EditorTeam[]; rows: EditorRow[]; sets: number[] }): Snapshot => ({
      name: s.name,
      columnCount: s.columnCount,
      structure: s.structure,
      coach: s.coach,
      staff: s.staff,
      config: s.config,
      teams: JSON.stringify(s.teams),
      rows: JSON.stringify(s.rows),
      sets: JSON.stringify([...s.sets].sort((a, b) => a - b)),
    }),
    [],
  );

  // The sets in force: the roster's own, else its template's.
  const loadCustomSets = useCallback(async (own: number[], templateId: number | null) => {
    try {
      const ids = own.length > 0 || templateId === null ? own : await invoke<number[]>("code_set_assignments_for_template", { templateId });
      const found = await Promise.all(
        ids.map(async (setId) => {
          const set = await invoke<CodeSetSummary | null>("code_sets_get", { id: setId });
          const rows = await invoke<CodeSetRowRecord[]>("code_set_rows_list", { setId });
          return set ? { set, rows: [...rows].sort((a, b) => a.code.localeCompare(b.code)) } : null;
        }),
      );
      setCustomSets(found.filter((f): f is { set: CodeSetSummary; rows: CodeSetRowRecord[] } => f !== null));
    } catch {
      setCustomSets([]);
    }
  }, []);

  const load = useCallback(async () => {
    try {
      const roster = await invoke<RosterSummary | null>("rosters_get", { id: rosterId });
      if (!roster) {
        setFailure(`Roster ${rosterId} not found`);
        return;
      }
      const [settings, rowRecords, ids, sets, sharing] = await Promise.all([
        invoke<TeamSettingRecord[]>("roster_team_settings_list", { rosterId }),
        invoke<RosterRowRecord[]>("roster_rows_list", { rosterId }),
        invoke<number[]>("roster_code_set_assignments_for_roster", { rosterId }),
        invoke<CodeSetSummary[]>("code_sets_list").catch(() => [] as CodeSetSummary[]),
        teamSharing.sharingState("roster", rosterId).catch(() => null),
      ]);
      let feedTeams: string[] | null = null;
      if (roster.source_kind === "linecast" && roster.league)
        feedTeams = await invoke<string[]>("roster_linecast_teams", { league: roster.league }).catch(() => null);
      const t = editorTeams(settings);
      const r = rowRecords.map(editorRow);
      const cc = roster.column_count && roster.column_count >= 2 && roster.column_count <= 6 ? roster.column_count : 2;
      const config = readColumnsConfig(roster.columns_config_json);
      const { style: st, ...cols } = config;
      const s = readStructure(roster.shortcode_structure);
      const c = roster.coach_code || "hc";
      const f = roster.staff_code || "ac";
      const capStyle = st ?? { long: styleLong(config) };
      setLoaded({ roster, teams: t, rows: r, setIds: ids, sets, feedTeams, sharing });
      void loadCustomSets(ids, roster.template_id ?? null);
      setName(roster.name);
      setTeams(t);
      setRows(r);
      setColumnCount(cc);
      setColumns(cols);
      setStyle(capStyle);
      setStructure(s);
      setCoach(c);
      setStaff(f);
      setSetIds(new Set(ids));
      setSelected(new Set());
      setSnapshot(snap({ name: roster.name, columnCount: cc, structure: s, coach: c, staff: f, config: writeColumnsConfig(cols, cc, capStyle), teams: t, rows: r, sets: ids }));
      setFailure(null);
    } catch (err) {
      setFailure(`Load failed: ${errorText(err)}`);
    }
  }, [rosterId, snap, loadCustomSets]);

  useEffect(() => {
    void load();
  }, [load]);

  const config = writeColumnsConfig(columns, columnCount, style);
  const current = snap({ name, columnCount, structure, coach, staff, config, teams, rows, sets: [...setIds] });
  const dirty = snapshot !== null && JSON.stringify(current) !== JSON.stringify(snapshot);
  const dirtyRef = useRef(dirty);
  dirtyRef.current = dirty;
  useEffect(() => registerDirtyEditor({ isDirty: () => dirtyRef.current, label: "This roster" }), []);

  const rebuildOutput = useCallback(() => {
    setOutput("building");
    buildExportTable(invoke, rosterId).then(setOutput, () => setOutput("failed"));
  }, [rosterId]);
  useEffect(() => {
    if (view === "output" && loaded) rebuildOutput();
  }, [view, loaded, rebuildOutput]);

  const roster = loaded?.roster;
  const locked = loaded?.sharing?.locked === true;
  const isFeed = roster?.source_kind === "linecast" && !!roster.league;
  const originalTeams = useMemo(() => rosterTeams(roster?.teams_json), [roster]);
  const bringing = useMemo(
    () => new Set(isFeed && loaded?.feedTeams ? teams.map((t) => t.team_name).filter((n) => loaded.feedTeams!.includes(n) && !originalTeams.includes(n)) : []),
    [isFeed, loaded, teams, originalTeams],
  );
  const problem = teamProblem(teams, structure, bringing);
  const { collisions, empty } = rowProblems(rows);
  const typed = hasTypedCells(rows);
  const hasRows = (roster?.row_count ?? rows.length) > 0;

  const save = async () => {
    if (!roster) return;
    if (name.trim() === "") return void showToast("Give the roster a name", "error");
    if (collisions > 0) return void showToast(`${plural(collisions, "shortcode collision")} — fix before saving`, "error");
    if (empty > 0) return void showToast(`${plural(empty, "row")} have no shortcode`, "error");
    setSaving(true);
    try {
      const settings: TeamSettingRecord[] = teams.map((t, i) => ({ team_name: t.team_name.trim(), prefix: t.prefix, suffix: t.suffix, sort_index: i }));
      const records = rowsForSave(rows);
      const added = await playersOfAddedTeams(
        invoke,
        { league: roster.league ?? "", teams: originalTeams, structure, coachCode: coach, staffCode: staff },
        settings,
        records,
        isFeed ? (loaded?.feedTeams ?? []) : [],
      );
      await invoke("rosters_update", {
        input: {
          id: roster.id,
          name: name.trim(),
          league: roster.league ?? null,
          teams_json: added.rows.length > 0 ? JSON.stringify(added.teams) : (roster.teams_json ?? "[]"),
          source_kind: roster.source_kind,
          source_file: roster.source_file ?? null,
          auto_update: roster.auto_update === true,
          column_count: columnCount,
          columns_config_json: config,
          shortcode_structure: structure,
          shortcode_codes_json: roster.shortcode_codes_json ?? "[]",
          coach_code: coach,
          staff_code: staff,
          mlb_coach_position_based: roster.mlb_coach_position_based !== false,
          mlb_coach_number_based: roster.mlb_coach_number_based === true,
        },
      });
      await invoke("roster_team_settings_replace", { rosterId: roster.id, settings });
      await invoke("roster_rows_replace", { rosterId: roster.id, rows: [...records, ...added.rows], origin: "edit" });
      await invoke("roster_code_set_assignments_replace_for_roster", { rosterId: roster.id, setIds: [...setIds].sort((a, b) => a - b) });
      const newTeams = added.teams.filter((t) => !originalTeams.includes(t));
      const people = added.rows.length;
      showToast(people > 0 ? `Saved — added ${plural(people, "player")} from ${newTeams.join(" and ")}` : `Saved ${plural(records.length, "row")}`, "success");
      await load();
    } catch (err) {
      showToast(`Save failed: ${errorText(err)}`, "error");
    } finally {
      setSaving(false);
    }
  };

  const refresh = async (keep: boolean) => {
    setRefreshing(true);
    try {
      const r = await refreshFeedRoster(invoke, rosterId, keep);
      showToast(`Refreshed: ${plural(r.rowCount, "row")}${refreshSummary(r)}`, "success");
      await load();
    } catch (err) {
      showToast(err instanceof RefreshError ? err.message : `Refresh failed: ${errorText(err)}`, "error");
    } finally {
      setRefreshing(false);
    }
  };

  const askRefresh = async () => {
    if (dirty && !(await confirmDialog("You have unsaved edits. Refreshing will discard them. Continue?"))) return;
    const held = await heldRowCount(rosterId);
    if (held === 0) await refresh(true);
    else setAsking(held);
  };

  const share = async () => {
    if (!roster) return;
    setSharingBusy(true);
    try {
      const answer = await teamSharing.publishRoster(roster.id);
      showToast(
        answer.version === 1
          ? `${roster.name} shared with the team. It reaches each machine at its next check-in.`
          : `Team copy updated (v${answer.version}). Machines get it as a new roster version.`,
        "success",
      );
      const sharing = await teamSharing.sharingState("roster", roster.id);
      setLoaded((l) => (l ? { ...l, sharing } : l));
    } catch (err) {
      showToast(`Share failed: ${errorText(err)}`, "error");
    } finally {
      setSharingBusy(false);
    }
  };

  const copyLocally = async () => {
    try {
      const copy = await teamSharing.copyRosterLocally(rosterId);
      showToast("Local copy made. You're now editing the copy.", "success");
      void navigate(`/rosters/${copy}`);
    } catch (err) {
      showToast(`Copy failed: ${errorText(err)}`, "error");
    }
  };

  const exportAs = async (ext: "tsv" | "txt" | "xlsx") => {
    if (!roster) return;
    const path = await saveDialog({ title: "Export roster", defaultPath: `${exportSlug(roster.name)}.${ext}`, filters: [{ name: ext.toUpperCase(), extensions: [ext] }] });
    if (!path) return;
    const text = await exportRosterTo(invoke, roster.id, path, "editor");
    showToast(text, text.startsWith("Export failed") ? "error" : "success");
  };

  const cancel = () => {
    if (!loaded) return;
    setName(loaded.roster.name);
    setTeams(loaded.teams);
    setRows(loaded.rows);
    setSetIds(new Set(loaded.setIds));
    setStructure(snapshot?.structure ?? "prefix");
    setCoach(snapshot?.coach ?? "hc");
    setStaff(snapshot?.staff ?? "ac");
    setColumnCount(snapshot?.columnCount ?? 2);
    const { style: st, ...cols } = readColumnsConfig(snapshot?.config);
    setColumns(cols);
    if (st) setStyle(st);
  };

  const applyToAll = () => {
    const settings = teams.map((t, i) => ({ team_name: t.team_name, prefix: structure === "suffix" ? t.suffix : t.prefix, suffix: t.suffix, sort_index: i }));
    const records = rowsForSave(rows);
    const result = rebuildAllShortcodes(records, settings, structure, coach, staff, roster?.league);
    if (result.changed === 0) return void showToast("Rebuilt 0 shortcodes — review, then Save", "info");
    setRebuild(result);
  };

  const applyOrder = (keys: OrderKey[]) => {
    setOrder(keys);
    if (keys.length > 0) setRows((rs) => orderRows(rs, keys));
  };

  const setRow = (i: number, change: (r: EditorRow) => EditorRow) => setRows((rs) => rs.map((r, j) => (j === i ? change(r) : r)));
  // The selected rows, or every row when none is selected.
  const setKinds = (common: boolean) => setRows((rs) => rs.map((r, i) => (selected.size === 0 || selected.has(i) ? { ...r, isCommonCode: common } : r)));
  const markSelected = (common: boolean) => setRows((rs) => rs.map((r, i) => (selected.has(i) ? { ...r, isCommonCode: common } : r)));
  const addRow = (common: boolean) => {
    setRows((rs) => [newEditorRow(teams[0]?.team_name ?? "", common, typed), ...rs]);
    setSelected(new Set());
  };
  const setTeamAt = (i: number, change: Partial<EditorTeam>) => setTeams((ts) => ts.map((t, j) => (j === i ? { ...t, ...change } : t)));
  const move = (i: number, by: -1 | 1) => {
    const next = moveTeam(teams, i, by);
    setTeams(next);
    setRows((rs) => teamThenShortcodeOrder(rs, next));
  };

  if (failure) return <div className="vyn-page" data-screen="Roster"><p className="roster-bad">{failure}</p></div>;
  if (!loaded || !roster) return <div className="vyn-page" data-screen="Roster"><p className="vyn-muted">Loading…</p></div>;

  const shared = loaded.sharing !== null;
  const cellsOf = (r: EditorRow): string[] => storedCells(r.customJson) ?? ["", "", "", "", ""];
  const widest = Math.max(1, ...rows.map((r) => cellsOf(r).reduce((w, c, i) => (c.trim() ? i + 1 : w), 0)));
  const cellValue = (r: EditorRow, column: string): string => {
    if (column.startsWith("cell")) return cellsOf(r)[Number(column.slice(4))] ?? "";
    if (column === "type") return r.isCommonCode ? "Code" : "Person";
    return String(r[column as keyof EditorRow] ?? "");
  };
  const shown = displayOrder(rows, sortKeys, cellValue);
  const positions = positionDictionary(roster.league);
  const sortHeader = (column: string) => ({
    onClick: (e: { shiftKey: boolean }) => setSortKeys((k) => clickSortKey(k, column, e.shiftKey)),
    "aria-sort": (sortKeys[0]?.column === column ? (sortKeys[0].descending ? "descending" : "ascending") : undefined) as "ascending" | "descending" | undefined,
  });
  const codeCounts = new Map<string, number>();
  for (const r of rows) if (r.shortcode.trim()) codeCounts.set(r.shortcode.trim(), (codeCounts.get(r.shortcode.trim()) ?? 0) + 1);
  const badRow = (r: EditorRow) => !r.shortcode.trim() || (codeCounts.get(r.shortcode.trim()) ?? 0) > 1;

  return (
    <div className="vyn-page roster-editor" data-screen="Roster">
      <header className="roster-editor-head">
        <button type="button" className="vyn-link" onClick={() => void navigate("/rosters")}>
          ← Rosters
        </button>
        <input className="roster-title" value={name} placeholder="Roster name" onChange={(e) => setName(e.target.value)} data-field="roster-name" />
        {locked && (
          <div className="roster-warning" data-locked-banner>
            Shared by your team and locked. Edits here are replaced at the next sync.{" "}
            <button type="button" onClick={() => void copyLocally()}>
              Copy to edit locally
            </button>
          </div>
        )}
        <p className="vyn-muted">
          {roster.league ?? ""} · source: {sourceLabel(roster.source_kind)}
          {roster.last_fetched_at && <> · fetched {fetchedDate(roster.last_fetched_at)}</>} · {plural(roster.row_count ?? rows.length, "row")}
        </p>
        <div className="roster-actions">
          <button type="button" className="vyn-close" title="Close and return to Browse (Esc)" aria-label="Close and return to Browse (Esc)" onClick={close}>
            ×
          </button>
          {isFeed && (
            <button type="button" disabled={refreshing || saving || locked} aria-busy={refreshing} title={locked ? "Locked by your team" : "Re-fetch from the Lumora Roster Feed"} onClick={() => void askRefresh()}>
              Refresh Roster
            </button>
          )}
          <button
            type="button"
            disabled={!hasRows || sharingBusy || locked}
            aria-busy={sharingBusy}
            title={
              dirty
                ? "Shares the last saved version. Unsaved edits here won't be included until you save and share again."
                : shared
                  ? `Shared with the team (v${loaded.sharing!.version}). Push the saved roster again as a new version.`
                  : "Send this roster to every machine on your team. It arrives as a roster version, so nobody's tags change."
            }
            onClick={() => void share()}
          >
            {shared && loaded.sharing!.version > 0 ? "Update team copy" : "Share with team"}
          </button>
          {(["tsv", "txt", "xlsx"] as const).map((ext) => (
            <button key={ext} type="button" disabled={!hasRows} onClick={() => void exportAs(ext)}>
              Export {ext.toUpperCase()}
            </button>
          ))}
          <button type="button" disabled={!dirty} onClick={cancel}>
            Cancel
          </button>
          <button
            type="button"
            className="vyn-primary"
            disabled={!dirty || problem !== null || locked || saving}
            aria-busy={saving}
            title={locked ? "Locked by your team — copy it to edit locally" : (problem ?? undefined)}
            onClick={() => void save()}
          >
            Save
          </button>
        </div>
      </header>

      <section>
        <h3>Team numbers</h3>
        {teams.length < 4 && !locked && (
          <button type="button" onClick={() => setTeams((t) => [...t, { team_name: "", prefix: "", suffix: "" }])}>
            + Add team
          </button>
        )}
        {isFeed && loaded.feedTeams && (
          <p className="vyn-muted">Pick from the {roster.league} teams. A team added here brings its players in when you Save, with codes built from its prefix below.</p>
        )}
        {teams.length === 0 && <p className="vyn-muted">No teams on this roster. Add one to give common codes a value for {"{team1}"}.</p>}
        <ul className="roster-team-list">
          {teams.map((t, i) => (
            <li key={i}>
              <code title={`This team's name replaces {team${i + 1}} in common codes`}>{`{team${i + 1}}`}</code>
              {isFeed && loaded.feedTeams ? (
                <select value={t.team_name} onChange={(e) => setTeamAt(i, { team_name: e.target.value })}>
                  <option value="">{`Pick a ${roster.league} team…`}</option>
                  {t.team_name && !loaded.feedTeams.includes(t.team_name) && <option value={t.team_name}>{`${t.team_name} (not in feed)`}</option>}
                  {loaded.feedTeams.map((f) => (
                    <option key={f} value={f}>
                      {f}
                    </option>
                  ))}
                </select>
              ) : (
                <input value={t.team_name} placeholder="Team name" onChange={(e) => setTeamAt(i, { team_name: e.target.value })} />
              )}
              {bringing.has(t.team_name) && <span className="roster-badge">players on Save</span>}
              <button type="button" title="Move up a slot" disabled={i === 0} onClick={() => move(i, -1)}>
                ↑
              </button>
              <button type="button" title="Move down a slot" disabled={i === teams.length - 1} onClick={() => move(i, 1)}>
                ↓
              </button>
              <button type="button" title="Remove this team" onClick={() => setTeams((ts) => ts.filter((_, j) => j !== i))}>
                ✕
              </button>
            </li>
          ))}
        </ul>
        {problem && <p className="roster-bad" data-team-problem>{problem}</p>}
      </section>

      <section>
        <h3>Teams · prefix / suffix</h3>
        {teams.map((t, i) => (
          <div key={i} className="roster-slot">
            <span>{t.team_name}</span>
            <input placeholder="prefix" maxLength={6} value={t.prefix} onChange={(e) => setTeamAt(i, { prefix: e.target.value })} />
            <input placeholder="suffix" maxLength={6} value={t.suffix} onChange={(e) => setTeamAt(i, { suffix: e.target.value })} />
          </div>
        ))}
      </section>

      {(collisions > 0 || empty > 0) && (
        <p className="roster-warning">
          {collisions > 0 && `${plural(collisions, "shortcode collision")}. `}
          {empty > 0 && `${plural(empty, "row")} with no shortcode.`}
        </p>
      )}

      <section>
        <h3>Shortcode structure</h3>
        {(["none", "prefix", "suffix"] as Structure[]).map((s) => (
          <button key={s} type="button" aria-pressed={structure === s} onClick={() => setStructure(s)}>
            {s === "none" ? "None" : s === "prefix" ? "Prefix" : "Suffix"}
          </button>
        ))}
        <p className="vyn-muted">Where a team's code sits relative to the number. Existing shortcodes are stored per row, so changing this only affects them when you apply it.</p>
        {structure !== "none" && (
          <>
            <label>
              HC prefix <input value={coach} onChange={(e) => setCoach(e.target.value)} />
            </label>
            <label>
              Staff prefix <input value={staff} onChange={(e) => setStaff(e.target.value)} />
            </label>
          </>
        )}
        <button type="button" disabled={rows.length === 0 || saving} title="Rebuild every player's shortcode from the structure, team prefixes and coach codes above" onClick={applyToAll}>
          Apply to all shortcodes
        </button>
        <p className="vyn-muted">
          Rewrites the <code>Code</code> column below, hand-typed codes included. Nothing is written until you Save, and Cancel undoes it.
        </p>
      </section>

      <CaptionStyleEditor style={style} onChange={setStyle} />
      <ExportColumnsEditor
        columns={columns}
        columnCount={columnCount}
        onChange={(c, n) => {
          setColumns(c);
          setColumnCount(n);
        }}
      />

      <section>
        <h3>Common code sets</h3>
        <p className="vyn-muted">Codes from the sets you pick here show up in the Common section beneath the roster cards, and resolve through {"{common_code}"}.</p>
        {loaded.sets.length === 0 ? (
          <p className="vyn-muted">No code sets yet — build one on the Rosters page → Codes tab.</p>
        ) : (
          <CodeSetChecks sets={loaded.sets} chosen={setIds} onToggle={(sid) => setSetIds((s) => toggled(s, sid))} />
        )}
      </section>

      {customSets.length > 0 && (
        <section>
          <h3>Custom codes · {plural(customSets.length, "set")} assigned</h3>
          {customSets.map(({ set, rows: codeRows }) => {
            const width = Math.max(2, Math.min(6, set.column_count)) - 1;
            const slots = teams.map((t, i) => ({ team_name: t.team_name, sort_index: i }));
            return (
              <div key={set.id}>
                <h4>
                  {set.name} <span className="vyn-muted">{plural(codeRows.length, "row")}</span>
                </h4>
                {codeRows.length === 0 ? (
                  <p className="vyn-muted">No rows in this code set.</p>
                ) : (
                  <table className="roster-grid">
                    <thead>
                      <tr>
                        <th>Code</th>
                        {LETTERS.slice(0, width).map((l) => (
                          <th key={l}>Col {l}</th>
                        ))}
                      </tr>
                    </thead>
                    <tbody>
                      {codeRows.map((r, i) => (
                        <tr key={i}>
                          <td>{r.code}</td>
                          {codeSetCells(r).slice(0, width).map((c, j) => (
                            <td key={j}>{expandTeamSlots(c, slots, roster.league).text}</td>
                          ))}
                        </tr>
                      ))}
                    </tbody>
                  </table>
                )}
              </div>
            );
          })}
        </section>
      )}

      <section className="roster-rows">
        <h3>
          Rows · {rows.length}
          {typed && <span className="vyn-muted"> · edit in place, or re-import to reload from the file</span>}
        </h3>
        {!typed && (
          <div>
            {(["output", "fields"] as const).map((v) => (
              <button key={v} type="button" aria-pressed={view === v} onClick={() => setView(v)} data-view={v}>
                {v === "output" ? "Output" : "Fields"}
              </button>
            ))}
          </div>
        )}
        <div className="roster-actions">
          <button type="button" onClick={() => addRow(false)}>
            + Add row
          </button>
          <button type="button" onClick={() => addRow(true)}>
            + Add common code
          </button>
          {selected.size > 0 && (
            <>
              <span>{selected.size} selected</span>
              <button type="button" onClick={() => markSelected(true)}>
                Mark as common codes
              </button>
              <button type="button" onClick={() => markSelected(false)}>
                Unmark
              </button>
            </>
          )}
        </div>
        {typed ? (
          <table className="roster-grid" data-rows="cells">
            <thead>
              <tr>
                <th />
                <th {...sortHeader("shortcode")}>Shortcode</th>
                <th {...sortHeader("type")}>Code</th>
                {LETTERS.slice(0, widest).map((l, i) => (
                  <th key={l} {...sortHeader(`cell${i}`)}>
                    {l} <code>{TOKENS[i]}</code>
                  </th>
                ))}
                <th>⌫</th>
              </tr>
            </thead>
            <tbody>
              {shown.map((i) => {
                const r = rows[i]!;
                return (
                <tr key={i} className={badRow(r) ? "roster-bad-row" : undefined}>
                  <td>
                    <input type="checkbox" checked={selected.has(i)} onChange={() => setSelected((s) => toggled(s, i))} />
                  </td>
                  <td>
                    <input value={r.shortcode} onChange={(e) => setRow(i, (x) => ({ ...x, shortcode: e.target.value }))} />
                  </td>
                  <td>
                    <input type="checkbox" checked={r.isCommonCode} onChange={(e) => setRow(i, (x) => ({ ...x, isCommonCode: e.target.checked }))} />
                  </td>
                  {cellsOf(r).slice(0, widest).map((c, ci) => (
                    <td key={ci}>
                      <input
                        value={c}
                        onFocus={() => (remembered.current = rememberCells(r))}
                        onBlur={() => (remembered.current = null)}
                        onChange={(e) => setRow(i, (x) => editCell(x, ci, e.target.value, remembered.current))}
                      />
                    </td>
                  ))}
                  <td>
                    <button type="button" title="Delete row" onClick={() => setRows((rs) => rs.filter((_, j) => j !== i))}>
                      ✕
                    </button>
                  </td>
                </tr>
                );
              })}
            </tbody>
          </table>
        ) : view === "output" ? (
          <div data-rows="output">
            {dirty && <p className="roster-warning">Showing the last SAVED output — unsaved edits are not in it yet. Save to refresh.</p>}
            <p className="vyn-muted">
              The file as it exports. Names, numbers and positions are edited in{" "}
              <button type="button" className="vyn-link" onClick={() => setView("fields")}>
                Fields
              </button>
              · row order is set above.
            </p>
            {output === "building" || output === null ? (
              <p className="vyn-muted">Building output…</p>
            ) : output === "failed" ? (
              <p className="roster-bad">Could not build the output preview.</p>
            ) : (
              <table className="roster-grid">
                <thead>
                  <tr>
                    {(output.header.length ? output.header : ["A · Shortcode", ...LETTERS.slice(0, Math.max(0, (output.rows[0]?.length ?? 1) - 1))]).map((h, i) => (
                      <th key={i}>{h}</th>
                    ))}
                  </tr>
                </thead>
                <tbody>
                  {output.rows.map((r, i) => (
                    <tr key={i}>
                      {r.map((c, j) => (
                        <td key={j}>{c}</td>
                      ))}
                    </tr>
                  ))}
                </tbody>
              </table>
            )}
          </div>
        ) : (
          <>
          {roster.source_kind === "linecast" && (
            <p className="vyn-muted">
              Edit any name, number, position or team and it’s kept as a manual correction — a refresh won’t overwrite it. Held fields show an amber mark and a count in the <strong>Held</strong> column; click the count to go back to tracking the feed. Corrections release themselves once the feed catches up.
            </p>
          )}
          {positions && (
            <details>
              <summary>{roster.league} position codes — type these in Pos to change what the long forms say</summary>
              <ul>
                {Object.entries(positions).map(([abbr, full]) => (
                  <li key={abbr}>
                    <code>{abbr}</code> {full}
                  </li>
                ))}
              </ul>
            </details>
          )}
          <div className="roster-order">
            Order{" "}
            <select value={order[0]?.field ?? ""} onChange={(e) => applyOrder(e.target.value ? [{ field: e.target.value as OrderField, descending: false }, ...order.slice(1)] : [])}>
              <option value="">As built</option>
              {ORDER_FIELDS.map((f) => (
                <option key={f.field} value={f.field}>
                  {f.label}
                </option>
              ))}
            </select>
            {order[0] && (
              <>
                <button type="button" onClick={() => applyOrder([{ ...order[0]!, descending: !order[0]!.descending }, ...order.slice(1)])}>
                  {order[0].descending ? "↓" : "↑"}
                </button>
                <select value={order[1]?.field ?? ""} onChange={(e) => applyOrder(e.target.value ? [order[0]!, { field: e.target.value as OrderField, descending: false }] : [order[0]!])}>
                  <option value="">Then — none</option>
                  {ORDER_FIELDS.map((f) => (
                    <option key={f.field} value={f.field}>
                      {f.label}
                    </option>
                  ))}
                </select>
                {order[1] && (
                  <button type="button" onClick={() => applyOrder([order[0]!, { ...order[1]!, descending: !order[1]!.descending }])}>
                    {order[1].descending ? "↓" : "↑"}
                  </button>
                )}
              </>
            )}
            <p className="vyn-muted">This is the order the exported file gets. Action-code rows sit after the people. Save to apply it to the output.</p>
          </div>
          <table className="roster-grid" data-rows="fields">
            <thead>
              <tr>
                <th>
                  <input type="checkbox" aria-label="Select all" checked={rows.length > 0 && selected.size === rows.length} onChange={(e) => setSelected(e.target.checked ? new Set(rows.map((_, i) => i)) : new Set())} />
                </th>
                <th {...sortHeader("shortcode")} title="The short code you type while culling to tag this person. Must be unique within the roster.">Shortcode</th>
                <th>
                  <span {...sortHeader("type")}>Type</span>{" "}
                  <button type="button" onClick={() => setKinds(false)}>
                    all Person
                  </button>
                  <button type="button" onClick={() => setKinds(true)}>
                    all Code
                  </button>
                </th>
                <th {...sortHeader("jersey")}>#</th>
                <th {...sortHeader("firstName")}>First</th>
                <th {...sortHeader("lastName")}>Last</th>
                <th {...sortHeader("team")}>Team</th>
                <th {...sortHeader("position")}>Pos</th>
                <th title="Optional text added before the shortcode (e.g. a team code) to keep codes unique across teams.">Prefix</th>
                <th title="Optional text added after the shortcode to keep codes unique across teams.">Suffix</th>
                <th>Held</th>
                <th>⌫</th>
              </tr>
            </thead>
            <tbody>
              {shown.map((i) => {
                const r = rows[i]!;
                const held = readLockedFields(r.lockedFields);
                const feedField: Partial<Record<string, FeedField>> = { jersey: "jersey", firstName: "first_name", lastName: "last_name", team: "team", position: "position" };
                const field = (key: "jersey" | "firstName" | "lastName" | "team" | "position" | "prefix" | "suffix", max?: number) => {
                  const f = feedField[key];
                  const isHeld = f !== undefined && held.includes(f);
                  const known = key === "position" && positions ? positions[r.position.trim().toUpperCase()] : undefined;
                  const title = isHeld
                    ? `${FEED_FIELD_LABELS[f!]} is your correction — a refresh won't overwrite it. It goes back to tracking the feed on its own once the feed matches.`
                    : known
                      ? `${r.position.trim().toUpperCase()} → ${known}`
                      : undefined;
                  return (
                    <td className={isHeld ? "roster-held" : undefined} title={title}>
                      <input value={r[key]} maxLength={max} onChange={(e) => setRow(i, (x) => ({ ...x, [key]: e.target.value }))} />
                    </td>
                  );
                };
                return (
                  <tr key={i} className={badRow(r) ? "roster-bad-row" : undefined} data-row={i}>
                    <td>
                      <input type="checkbox" checked={selected.has(i)} onChange={() => setSelected((s) => toggled(s, i))} />
                    </td>
                    <td>
                      <input value={r.shortcode} data-cell="shortcode" onChange={(e) => setRow(i, (x) => ({ ...x, shortcode: e.target.value }))} />
                    </td>
                    <td>
                      <button type="button" onClick={() => setRow(i, (x) => ({ ...x, isCommonCode: !x.isCommonCode }))}>
                        {r.isCommonCode ? "Code" : "Person"}
                      </button>
                    </td>
                    {field("jersey")}
                    {field("firstName")}
                    {field("lastName")}
                    {field("team")}
                    {field("position")}
                    {field("prefix", 6)}
                    {field("suffix", 6)}
                    <td>
                      {held.length > 0 && (
                        <button
                          type="button"
                          title={`Held: ${held.map((f) => FEED_FIELD_LABELS[f]).join(", ")} — click to track the feed again on the next refresh`}
                          onClick={() => setRow(i, (x) => {
                            const released = releaseCorrections({ shortcode: x.shortcode, feed_json: x.feedJson, locked_fields: x.lockedFields });
                            return { ...x, feedJson: released.feed_json ?? null, lockedFields: released.locked_fields ?? null };
                          })}
                        >
                          {held.length}
                        </button>
                      )}
                    </td>
                    <td>
                      <button type="button" title="Delete row" onClick={() => setRows((rs) => rs.filter((_, j) => j !== i))}>
                        ✕
                      </button>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
          </>
        )}
      </section>

      {rebuild && (
        <Modal
          title="Rebuild shortcodes"
          onClose={() => setRebuild(null)}
          actions={
            <>
              <button type="button" onClick={() => setRebuild(null)}>
                Cancel
              </button>
              <button
                type="button"
                className="vyn-primary"
                onClick={() => {
                  const codes = rebuild.codes;
                  setRows((rs) => rs.map((r, i) => ({ ...r, shortcode: codes[i] ?? r.shortcode })));
                  setView("fields");
                  showToast(`Rebuilt ${plural(rebuild.changed, "shortcode")} — review, then Save`, "success");
                  setRebuild(null);
                }}
              >
                Rebuild {rebuild.changed}
              </button>
            </>
          }
        >
          <p>{rebuild.changed === 1 ? "1 shortcode will change." : `${rebuild.changed} shortcodes will change.`}</p>
          <ul>
            <li>Each player's code is built again from the team's prefix or suffix and the jersey number, and every member of a duplicate group gets a letter (p1o and p1d in football, a, b, c elsewhere).</li>
            <li>
              <strong>Codes you typed by hand are replaced too</strong> — this rebuild cannot tell them from generated ones.
            </li>
            <li>Action-code rows keep their codes.</li>
          </ul>
          <p>Nothing is written until you Save, and Cancel on this screen still undoes it.</p>
        </Modal>
      )}
      {asking !== null && (
        <RefreshQuestion
          title="Refresh roster"
          question={asking === 1 ? "1 row on this roster has a manual correction." : `${asking} rows on this roster have manual corrections.`}
          keepNote=" — corrected fields stay as you typed them. Everything else updates: new players, players who left, changes elsewhere on the same row."
          feedNote=" — takes the feed’s values for everything and drops the corrections. This can’t be undone from here, though the roster’s previous version is still readable and existing tags still resolve against it."
          onAnswer={(keep) => {
            setAsking(null);
            if (keep !== null) void refresh(keep);
          }}
        />
      )}
    </div>
  );
}
