// "New roster": a roster built from the roster feed's league and teams.
// Also opened by the ingest dialog, which selects the roster it reports.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../../core/invoke";
import { readColumnsConfig, styleLong, type CaptionStyle, type ColumnKey, type ColumnSetting } from "../../rosters/captionCells";
import { CaptionStyleEditor } from "../../rosters/controls/CaptionStyleEditor";
import { ExportColumnsEditor } from "../../rosters/controls/ExportColumnsEditor";
import { TeamRowsEditor } from "../../rosters/controls/TeamRowsEditor";
import { buildFeedRoster } from "../../rosters/feedRoster";
import { DEFAULT_TEAM_ROW_SETTING, readStructure, readTeamRowSetting, type Structure, type TeamRowSetting } from "../../rosters/shortcodes";
import { Modal } from "../../services/modal/Modal";
import { useToast } from "../../services/toast/ToastProvider";
import { bySetName, CodeSetChecks, errorText, plural, rosterTeams, toggled, type CodeSetSummary } from "./common";
import "./rosters.css";

interface League {
  value: string;
  label: string;
}

interface RosterTemplate {
  id: number;
  name: string;
  league?: string | null;
  team_count?: number | null;
  default_teams_json?: string | null;
  shortcode_structure?: string | null;
  shortcode_codes_json?: string | null;
  coach_code?: string | null;
  staff_code?: string | null;
  mlb_coach_position_based?: boolean | null;
  mlb_coach_number_based?: boolean | null;
  column_count?: number | null;
  columns_config_json?: string | null;
  team_rows_json?: string | null;
}

const SLOT_LABELS = ["HOME", "AWAY", "3", "4"];
const DEFAULT_CODES = ["h", "a", "", ""];

// "26-0307 NCAA: Owls vs Hawks": today, the league and the teams in use.
export function autoRosterName(today: Date, league: string, teams: string[]): string {
  const yy = String(today.getFullYear() % 100).padStart(2, "0");
  const mmdd = String(today.getMonth() + 1).padStart(2, "0") + String(today.getDate()).padStart(2, "0");
  return `${yy}-${mmdd} ${league}: ${teams.filter((t) => t.trim() !== "").join(" vs ")}`;
}

// The first reason the dialog cannot create the roster yet.
export function newRosterProblem(name: string, league: string, teams: string[], codes: string[]): string | null {
  if (name.trim() === "") return "Give the roster a name";
  if (league === "") return "Pick a league";
  if (!teams.some((t) => t.trim() !== "")) return "Pick at least one team";
  const seen = new Set<string>();
  for (const code of codes) {
    const key = code.trim().toLowerCase();
    if (key === "") continue;
    if (seen.has(key)) return `Two teams share code "${code}" — adjust before saving`;
    seen.add(key);
  }
  return null;
}

function padded(list: string[], to = 4): string[] {
  const out = list.slice(0, to);
  while (out.length < to) out.push("");
  return out;
}

function readCodes(text: string | null | undefined): string[] {
  try {
    const v = JSON.parse(text ?? "") as unknown;
    if (Array.isArray(v)) return padded(v.map((c) => (typeof c === "string" ? c : "")));
  } catch {
    // unreadable: the default codes
  }
  return [...DEFAULT_CODES];
}

export function NewRosterDialog(props: { onClose: () => void; onCreated: (rosterId: number) => void }) {
  const { showToast } = useToast();
  const [name, setName] = useState("");
  const [templateId, setTemplateId] = useState<number | null>(null);
  const [league, setLeague] = useState("");
  const [count, setCount] = useState(2);
  const [teams, setTeams] = useState<string[]>(["", "", "", ""]);
  const [codes, setCodes] = useState<string[]>([...DEFAULT_CODES]);
  const [structure, setStructure] = useState<Structure>("prefix");
  const [coach, setCoach] = useState("hc");
  const [staff, setStaff] = useState("ac");
  const [mlbPosition, setMlbPosition] = useState(true);
  const [mlbNumber, setMlbNumber] = useState(false);
  const [columnCount, setColumnCount] = useState(2);
  const [columns, setColumns] = useState<Partial<Record<ColumnKey, ColumnSetting>>>({});
  const [customize, setCustomize] = useState(false);
  const [style, setStyle] = useState<CaptionStyle>({ long: "long2" });
  const [teamRows, setTeamRows] = useState<TeamRowSetting>({ ...DEFAULT_TEAM_ROW_SETTING, enabled: true, col_c: { kind: "blank", text: "" } });
  const [chosenSets, setChosenSets] = useState<Set<number>>(new Set());
  const [templates, setTemplates] = useState<RosterTemplate[]>([]);
  const [sets, setSets] = useState<CodeSetSummary[]>([]);
  const [leagues, setLeagues] = useState<League[] | null>(null);
  const [leagueError, setLeagueError] = useState<string | null>(null);
  const [feedTeams, setFeedTeams] = useState<string[] | null>(null);
  const [saving, setSaving] = useState(false);
  const lastAuto = useRef("");

  const loadLeagues = useCallback(() => {
    setLeagues(null);
    setLeagueError(null);
    invoke<League[]>("roster_linecast_leagues").then(
      (list) => {
        setLeagues(list);
        if (list.length === 0) setLeagueError("The Lumora Roster Feed returned an empty league list.");
      },
      (err) => {
        setLeagues([]);
        setLeagueError(errorText(err) || "No leagues available.");
      },
    );
  }, []);

  useEffect(() => {
    Promise.all([invoke<RosterTemplate[]>("roster_templates_list"), invoke<CodeSetSummary[]>("code_sets_list")]).then(
      ([t, s]) => {
        setTemplates([...t].sort((a, b) => a.name.localeCompare(b.name)));
        setSets([...s].sort(bySetName));
      },
      (err) => showToast(`Catalog load failed: ${errorText(err)}`, "error"),
    );
    loadLeagues();
  }, [loadLeagues, showToast]);

  useEffect(() => {
    if (!league) {
      setFeedTeams(null);
      return;
    }
    let live = true;
    setFeedTeams(null);
    invoke<string[]>("roster_linecast_teams", { league }).then(
      (list) => live && setFeedTeams(list),
      () => live && setFeedTeams([]),
    );
    return () => {
      live = false;
    };
  }, [league]);

  const inUse = teams.slice(0, count);
  // The automatic name never overwrites a typed one.
  useEffect(() => {
    if (!league || !inUse.some((t) => t.trim() !== "")) return;
    if (name !== "" && name !== lastAuto.current) return;
    const auto = autoRosterName(new Date(), league, inUse);
    lastAuto.current = auto;
    setName(auto);
  }, [league, inUse.join("\u0000")]);

  const pickTemplate = async (id: number | null) => {
    setTemplateId(id);
    const t = templates.find((x) => x.id === id);
    if (!t) return;
    if (t.league) setLeague(t.league);
    if (t.team_count && t.team_count >= 1 && t.team_count <= 4) setCount(t.team_count);
    setTeams(padded(rosterTeams(t.default_teams_json)));
    setStructure(readStructure(t.shortcode_structure));
    setCodes(readCodes(t.shortcode_codes_json));
    setCoach(t.coach_code || "hc");
    setStaff(t.staff_code || "ac");
    setMlbPosition(t.mlb_coach_position_based !== false);
    setMlbNumber(t.mlb_coach_number_based === true);
    const cc = t.column_count && t.column_count >= 2 && t.column_count <= 6 ? t.column_count : 2;
    setColumnCount(cc);
    const config = readColumnsConfig(t.columns_config_json);
    const { style: s, ...cols } = config;
    setColumns(cols);
    setCustomize(Object.values(cols).some((c) => c && c.value));
    setStyle(s ?? { long: styleLong(config) });
    setTeamRows(readTeamRowSetting(t.team_rows_json));
    if (name.trim() === "") setName(t.name);
    try {
      setChosenSets(new Set(await invoke<number[]>("code_set_assignments_for_template", { templateId: t.id })));
    } catch (err) {
      showToast(`Catalog load failed: ${errorText(err)}`, "error");
    }
  };

  const dirty =
    name !== "" ||
    league !== "" ||
    teams.some((t) => t !== "") ||
    codes.some((c, i) => c !== DEFAULT_CODES[i]) ||
    coach !== "hc" ||
    staff !== "ac" ||
    columnCount !== 2 ||
    chosenSets.size > 0;

  const create = async () => {
    const problem = newRosterProblem(name, league, inUse, codes.slice(0, count));
    if (problem) {
      showToast(problem, "error");
      return;
    }
    setSaving(true);
    try {
      const { rosterId, rowCount } = await buildFeedRoster(invoke, {
        name,
        league,
        slots: inUse.map((team, i) => ({ team, code: codes[i] ?? "" })),
        structure,
        coachCode: coach,
        staffCode: staff,
        mlbCoachPositionBased: mlbPosition,
        mlbCoachNumberBased: mlbNumber,
        templateId,
        customizeColumns: customize,
        columnCount,
        columns,
        style,
        teamRows,
        codeSetIds: [...chosenSets],
      });
      showToast(`Created roster · ${plural(rowCount, "row")}`, "success");
      props.onCreated(rosterId);
    } catch (err) {
      showToast(`Save failed: ${errorText(err)}`, "error");
    } finally {
      setSaving(false);
    }
  };

  const setAt = (list: string[], i: number, v: string) => list.map((x, j) => (j === i ? v : x));
  const teamPlaceholder = !league ? "Pick a league first" : feedTeams === null ? "Loading teams…" : "Pick a team…";

  return (
    <Modal
      title="New roster"
      className="roster-dialog"
      onClose={props.onClose}
      dirty={dirty}
      onSave={create}
      actions={
        <>
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" disabled={saving} aria-busy={saving} onClick={() => void create()}>
            Create roster
          </button>
        </>
      }
    >
      <label className="vyn-field">
        Roster name
        <input value={name} placeholder="e.g. Riverdale vs Westfield 2026" onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="vyn-field">
        Start from template (optional)
        <select value={templateId ?? ""} onChange={(e) => void pickTemplate(e.target.value ? Number(e.target.value) : null)}>
          <option value="">— No template —</option>
          {templates.map((t) => (
            <option key={t.id} value={t.id}>
              {t.name}
            </option>
          ))}
        </select>
      </label>
      <label className="vyn-field">
        League
        <select value={league} onChange={(e) => setLeague(e.target.value)}>
          <option value="">{leagues === null ? "Loading leagues…" : leagues.length === 0 ? "No leagues loaded" : "Pick a league…"}</option>
          {(leagues ?? []).map((l) => (
            <option key={l.value} value={l.value}>
              {l.label}
            </option>
          ))}
          {league && leagues && !leagues.some((l) => l.value === league) && <option value={league}>{league}</option>}
        </select>
      </label>
      {leagueError && (
        <p className="roster-warning">
          {leagueError}{" "}
          <button type="button" className="vyn-link" onClick={loadLeagues}>
            Retry
          </button>
        </p>
      )}
      <fieldset className="roster-teams">
        <legend>Teams</legend>
        {[1, 2, 3, 4].map((n) => (
          <button key={n} type="button" aria-pressed={count === n} onClick={() => setCount(n)}>
            {n}
          </button>
        ))}
        {inUse.map((team, i) => (
          <div key={i} className="roster-slot">
            <span>{SLOT_LABELS[i]}</span>
            <select value={team} disabled={!league} onChange={(e) => setTeams((t) => setAt(t, i, e.target.value))}>
              <option value="">{teamPlaceholder}</option>
              {team && !(feedTeams ?? []).includes(team) && <option value={team}>{team}</option>}
              {(feedTeams ?? []).map((t) => (
                <option key={t} value={t}>
                  {t}
                </option>
              ))}
            </select>
            <input
              className="vyn-mono"
              placeholder="prefix"
              value={codes[i] ?? ""}
              autoCorrect="off"
              autoCapitalize="off"
              spellCheck={false}
              onChange={(e) => setCodes((c) => setAt(c, i, e.target.value))}
            />
          </div>
        ))}
      </fieldset>
      <fieldset>
        <legend>Shortcode structure</legend>
        {(["none", "prefix", "suffix"] as Structure[]).map((s) => (
          <button key={s} type="button" aria-pressed={structure === s} onClick={() => setStructure(s)}>
            {s === "none" ? "None" : s === "prefix" ? "Prefix" : "Suffix"}
          </button>
        ))}
        <label>
          HC prefix <input value={coach} placeholder="hc" onChange={(e) => setCoach(e.target.value)} />
        </label>
        <label>
          Staff prefix <input value={staff} placeholder="ac" onChange={(e) => setStaff(e.target.value)} />
        </label>
      </fieldset>
      <TeamRowsEditor setting={teamRows} onChange={setTeamRows} firstTeam={inUse[0] ?? ""} league={league || null} />
      <CaptionStyleEditor style={style} onChange={setStyle} />
      <label>
        <input type="checkbox" checked={customize} onChange={(e) => setCustomize(e.target.checked)} /> Customize export columns
      </label>
      <p className="vyn-muted">
        Off, the Photo Mechanic file is shortcode, name, your caption style, number. Captions don’t need these; turn it
        on only to change the exported file.
      </p>
      {customize && (
        <ExportColumnsEditor
          columns={columns}
          columnCount={columnCount}
          onChange={(c, n) => {
            setColumns(c);
            setColumnCount(n);
          }}
        />
      )}
      <section>
        <h4>Custom code sets</h4>
        <p className="vyn-muted">Pick which code sets apply to this roster. Defaults come from the picked template's assignments if any.</p>
        {sets.length === 0 ? (
          <p className="vyn-muted">No code sets defined. Create one in the Custom codes tab.</p>
        ) : (
          <CodeSetChecks sets={sets} chosen={chosenSets} onToggle={(id) => setChosenSets((s) => toggled(s, id))} />
        )}
      </section>
      <fieldset>
        <legend>MLB coach handling</legend>
        <label>
          <input type="checkbox" checked={mlbPosition} onChange={(e) => setMlbPosition(e.target.checked)} /> Position-based
          shortcodes <span className="vyn-muted">Position code in the shortcode, full title in long form.</span>
        </label>
        <label>
          <input type="checkbox" checked={mlbNumber} onChange={(e) => setMlbNumber(e.target.checked)} /> Number-based
          shortcodes <span className="vyn-muted">Adds a second line with jersey # in the long-form column.</span>
        </label>
      </fieldset>
    </Modal>
  );
}
