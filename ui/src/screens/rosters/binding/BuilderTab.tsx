// "Build new" and "From template" of the folder roster dialog: a roster pulled
// from the feed for chosen teams, previewed, saved and bound in one step.
import { forwardRef, useEffect, useImperativeHandle, useMemo, useRef, useState } from "react";
import { invoke } from "../../../core/invoke";
import { readColumnsConfig, writeColumnsConfig } from "../../../rosters/captionCells";
import { ExportColumnsEditor } from "../../../rosters/controls/ExportColumnsEditor";
import type { FeedPerson } from "../../../rosters/feedRoster";
import {
  DEFAULT_ORDER,
  previewRecords,
  previewRows,
  readTeamList,
  selectionCodes,
  slotCodes,
  type OrderKey,
  type PreviewOrder,
  type PreviewRow,
  type TeamCode,
} from "../../../rosters/builder";
import type { FolderRosterBinding } from "../../../rosters/binding";
import { isFootballLeague } from "../../../rosters/leagues";
import { readStructure, shortcodeCollisions, type Structure } from "../../../rosters/shortcodes";
import { useToast } from "../../../services/toast/ToastProvider";
import { CodeSetChecks, errorText, plural, toggled, type CodeSetSummary } from "../common";
import type { BuilderHandle, BuilderSeed, TemplateSummary } from "./types";

interface Props {
  mode: "build" | "template";
  folder: string;
  seed: BuilderSeed;
  own: FolderRosterBinding | null;
  templates: TemplateSummary[];
  leagues: { value: string; label: string }[];
  codeSets: CodeSetSummary[];
  cascade: boolean;
  onCascade: (v: boolean) => void;
  onDirty: (dirty: boolean) => void;
}

interface Form {
  name: string;
  templateId: number | null;
  league: string;
  selection: string[];
  codes: Map<string, TeamCode>;
  structure: Structure;
  coach: string;
  staff: string;
  columnCount: number;
  columnsConfig: string | null;
  codeSetIds: Set<number>;
  autoUpdate: boolean;
}

function assignedIds(list: unknown): Set<number> {
  if (!Array.isArray(list)) return new Set();
  return new Set(
    list
      .map((x) => (typeof x === "number" ? x : ((x as { set_id?: number; id?: number }).set_id ?? (x as { id?: number }).id)))
      .filter((v): v is number => typeof v === "number"),
  );
}

const clampCount = (n: unknown) => (typeof n === "number" && n >= 2 && n <= 6 ? n : 2);

function fromTemplate(form: Form, t: TemplateSummary | undefined): Form {
  if (!t) return { ...form, templateId: null };
  const teams = readTeamList(t.default_teams_json as string | null);
  return {
    ...form,
    templateId: t.id,
    league: (t.league as string | null) || form.league,
    columnCount: clampCount(t.column_count),
    columnsConfig: (t.columns_config_json as string | null) ?? null,
    structure: readStructure(t.shortcode_structure),
    coach: (t.coach_code as string) || "hc",
    staff: (t.staff_code as string) || "ac",
    ...(teams.length > 0 ? { selection: teams, codes: selectionCodes(form.codes, teams) } : {}),
  };
}

function initialForm(seed: BuilderSeed, templates: TemplateSummary[]): Form {
  const base: Form = {
    name: "",
    templateId: null,
    league: "",
    selection: [],
    codes: new Map(),
    structure: "prefix",
    coach: "hc",
    staff: "ac",
    columnCount: 2,
    columnsConfig: null,
    codeSetIds: new Set(),
    autoUpdate: true,
  };
  if (seed.kind === "own") {
    const r = seed.roster;
    if (!r) return { ...base, templateId: seed.templateId };
    const selection = readTeamList(r.teams_json);
    return {
      ...base,
      name: r.name,
      templateId: r.template_id ?? seed.templateId,
      league: r.league ?? seed.binding.league ?? "",
      selection,
      codes: selectionCodes(new Map(), selection),
      structure: readStructure(r.shortcode_structure),
      coach: r.coach_code || "hc",
      staff: r.staff_code || "ac",
      columnCount: clampCount(r.column_count),
      columnsConfig: r.columns_config_json ?? null,
      autoUpdate: r.auto_update !== false,
    };
  }
  if (seed.kind === "inherited") {
    const t = templates.find((x) => x.id === seed.effective.template_id);
    const f = fromTemplate({ ...base, name: seed.folderName }, t);
    const home = seed.effective.home_team ?? "";
    const selection = home ? [home] : f.selection;
    return { ...f, league: seed.effective.league || f.league, selection, codes: selectionCodes(new Map(), selection) };
  }
  return fromTemplate({ ...base, name: seed.folderName }, templates.find((x) => x.id === seed.templateId));
}

const snapshot = (f: Form, cascade: boolean, order: PreviewOrder) =>
  JSON.stringify([
    f.name,
    f.league,
    [...f.selection].sort(),
    [...f.codes].sort(),
    f.structure,
    f.coach,
    f.staff,
    f.columnCount,
    f.columnsConfig,
    [...f.codeSetIds].sort(),
    f.autoUpdate,
    cascade,
    order,
  ]);

const ORDER_LABELS: { key: OrderKey; label: string }[] = [
  { key: "number", label: "Number" },
  { key: "first", label: "First name" },
  { key: "last", label: "Last name" },
  { key: "position", label: "Position" },
  { key: "team", label: "Team" },
];

function columnsOf(text: string | null) {
  const { style: _style, ...columns } = readColumnsConfig(text);
  return columns;
}

const hasDefaultTeams = (t: TemplateSummary | undefined) => readTeamList(t?.default_teams_json as string | null).length > 0;

export const BuilderTab = forwardRef<BuilderHandle, Props>(function BuilderTab(props, ref) {
  const { showToast } = useToast();
  const [form, setForm] = useState<Form>(() => initialForm(props.seed, props.templates));
  const [teams, setTeams] = useState<string[] | null>(null);
  const [feed, setFeed] = useState<FeedPerson[] | null>(null);
  const [feedLoading, setFeedLoading] = useState(false);
  const [edits, setEdits] = useState<Map<string, Partial<PreviewRow>>>(new Map());
  const [deleted, setDeleted] = useState<Set<string>>(new Set());
  const [added, setAdded] = useState<PreviewRow[]>([]);
  const [order, setOrder] = useState<PreviewOrder>(DEFAULT_ORDER);
  const [view, setView] = useState<"fields" | "output">("fields");
  const [fullSetup, setFullSetup] = useState(false);
  const [saveTemplate, setSaveTemplate] = useState<"none" | "new" | "update">("none");
  const [newTemplateName, setNewTemplateName] = useState("");
  const opened = useRef(snapshot(form, props.cascade, DEFAULT_ORDER));
  const latest = useRef(0);

  // The bound roster's team codes and code sets fill in once they are read.
  useEffect(() => {
    if (props.seed.kind !== "own" || !props.seed.roster) return;
    const rosterId = props.seed.roster.id;
    void Promise.all([
      invoke<{ team_name: string; prefix?: string | null; suffix?: string | null }[]>("roster_team_settings_list", { rosterId }).catch(() => []),
      invoke<{ set_id?: number; id?: number }[]>("roster_code_set_assignments_for_roster", { rosterId }).catch(() => []),
    ]).then(([settings, sets]) => {
      setForm((f) => {
        const codes = new Map(f.codes);
        for (const s of settings) if (codes.has(s.team_name)) codes.set(s.team_name, { prefix: s.prefix ?? "", suffix: s.suffix ?? "" });
        const next = { ...f, codes, codeSetIds: assignedIds(sets) };
        opened.current = snapshot(next, props.cascade, DEFAULT_ORDER);
        return next;
      });
    });
  }, [props.seed]);

  useEffect(() => {
    if (!form.league) {
      setTeams(null);
      return;
    }
    let live = true;
    setTeams(null);
    invoke<string[]>("roster_linecast_teams", { league: form.league }).then(
      (list) => {
        if (!live) return;
        setTeams(list);
        if (list.length > 0) setForm((f) => ({ ...f, selection: f.selection.filter((t) => list.includes(t)) }));
      },
      (err) => {
        if (!live) return;
        setTeams([]);
        showToast(`Team load failed: ${errorText(err)}`, "error");
      },
    );
    return () => {
      live = false;
    };
  }, [form.league, showToast]);

  const selectionKey = form.selection.join("\u0000");
  useEffect(() => {
    if (!form.league || form.selection.length === 0) {
      setFeed(null);
      return;
    }
    const call = ++latest.current;
    setFeedLoading(true);
    invoke<FeedPerson[]>("roster_linecast_roster", { league: form.league, teams: form.selection }).then(
      (rows) => call === latest.current && (setFeed(rows), setFeedLoading(false)),
      (err) => {
        if (call !== latest.current) return;
        setFeed([]);
        setFeedLoading(false);
        showToast(`Roster fetch failed: ${errorText(err)}`, "error");
      },
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [form.league, selectionKey, showToast]);

  const preview = useMemo(
    () =>
      previewRows({
        feed: feed ?? [],
        selection: form.selection,
        codes: form.codes,
        structure: form.structure,
        coachCode: form.coach,
        staffCode: form.staff,
        league: form.league,
        deleted,
        edits,
        added,
        order,
      }),
    [feed, form, deleted, edits, added, order],
  );
  const collisions = shortcodeCollisions(preview.rows.map((r) => r.shortcode)).length;
  const noCode = preview.rows.filter((r) => r.shortcode === "").length;

  const dirty =
    edits.size > 0 || deleted.size > 0 || added.length > 0 || snapshot(form, props.cascade, order) !== opened.current;
  const template = props.templates.find((t) => t.id === form.templateId);
  const quick = props.mode === "template" && hasDefaultTeams(template) && !fullSetup;

  // Any change to the preview's rows stops the roster from following the feed.
  const edited = () => setForm((f) => (f.autoUpdate ? { ...f, autoUpdate: false } : f));
  const editRow = (row: PreviewRow, change: Partial<PreviewRow>) => {
    edited();
    if (row.key.startsWith("added-")) {
      setAdded((list) => list.map((r) => (r.key === row.key ? { ...r, ...change } : r)));
      return;
    }
    setEdits((m) => new Map(m).set(row.key, { ...(m.get(row.key) ?? {}), ...change }));
  };
  const deleteRow = (row: PreviewRow) => {
    edited();
    if (row.key.startsWith("added-")) setAdded((list) => list.filter((r) => r.key !== row.key));
    else setDeleted((d) => new Set(d).add(row.key));
  };
  const addRow = () => {
    edited();
    setAdded((list) => [
      ...list,
      {
        key: `added-${list.length + 1}`,
        team: form.selection[0] ?? "",
        jersey: "",
        firstName: "",
        lastName: "",
        position: "",
        conf: "",
        league: form.league,
        shortcode: "",
        typed: true,
      },
    ]);
  };
  const { onDirty } = props;
  useEffect(() => onDirty(dirty), [dirty, onDirty]);

  const select = (team: string, on: boolean) =>
    setForm((f) => {
      const selection = on ? [...f.selection, team] : f.selection.filter((t) => t !== team);
      return { ...f, selection, codes: selectionCodes(f.codes, selection) };
    });

  const setCode = (team: string, field: keyof TeamCode, value: string) =>
    setForm((f) => {
      const codes = new Map(f.codes);
      codes.set(team, { ...(codes.get(team) ?? { prefix: "", suffix: "" }), [field]: value.slice(0, 6) });
      return { ...f, codes };
    });

  useImperativeHandle(ref, () => ({
    async save(cascade: boolean) {
      const f = form;
      const problem = !f.league
        ? "Pick a league first"
        : f.selection.length === 0
          ? "Pick at least one team"
          : preview.rows.length === 0
            ? "Roster is empty — nothing to save"
            : collisions > 0
              ? `${collisions} shortcode collision${collisions === 1 ? "" : "s"} — adjust prefixes first`
              : noCode > 0
                ? `${noCode} row${noCode === 1 ? "" : "s"} have no shortcode — adjust prefixes or jerseys`
                : f.name.trim() === ""
                  ? "Give the roster a name"
                  : saveTemplate === "new" && newTemplateName.trim() === ""
                    ? "Name the new template (or pick a different save option)"
                    : saveTemplate === "update" && !template
                      ? "No template loaded — switch save option to 'new'"
                      : null;
      if (problem) {
        showToast(problem, "error");
        return false;
      }
      try {
        const ownRoster = props.seed.kind === "own" ? props.seed.roster : null;
        const read = readColumnsConfig(f.columnsConfig);
        const config = writeColumnsConfig(read, f.columnCount, read.style ?? { long: "long2" });
        const fields = {
          name: f.name.trim(),
          league: f.league,
          teams_json: JSON.stringify(f.selection),
          source_kind: "linecast",
          source_file: null,
          auto_update: f.autoUpdate,
          column_count: f.columnCount,
          columns_config_json: config,
          shortcode_structure: f.structure,
          shortcode_codes_json: JSON.stringify(slotCodes(f.selection, f.codes)),
          coach_code: f.coach.trim() || "hc",
          staff_code: f.staff.trim() || "ac",
        };
        let rosterId: number;
        if (props.own && ownRoster) {
          rosterId = ownRoster.id;
          await invoke("rosters_update", {
            input: {
              id: rosterId,
              ...fields,
              mlb_coach_position_based: ownRoster.mlb_coach_position_based ?? true,
              mlb_coach_number_based: ownRoster.mlb_coach_number_based ?? false,
            },
          });
        } else {
          const t = props.templates.find((x) => x.id === f.templateId);
          rosterId = await invoke<number>("rosters_create", {
            input: {
              ...fields,
              template_id: f.templateId,
              mlb_coach_position_based: t ? Boolean(t.mlb_coach_position_based) : true,
              mlb_coach_number_based: t ? Boolean(t.mlb_coach_number_based) : false,
            },
          });
        }
        await invoke("roster_team_settings_replace", {
          rosterId,
          settings: f.selection.map((team, sort_index) => ({
            team_name: team,
            prefix: f.codes.get(team)?.prefix ?? "",
            suffix: f.codes.get(team)?.suffix ?? "",
            sort_index,
          })),
        });
        const rows = previewRecords(preview.rows, f.codes);
        await invoke("roster_rows_replace", { rosterId, rows });
        await invoke("rosters_mark_fetched", { id: rosterId });
        const setIds = [...f.codeSetIds].sort((a, b) => a - b);
        if (setIds.length > 0) await invoke("roster_code_set_assignments_replace_for_roster", { rosterId, setIds });
        const t = props.templates.find((x) => x.id === f.templateId);
        const home = readTeamList(t?.default_teams_json as string | null)[0] ?? f.selection[0] ?? null;
        await invoke("roster_binding_upsert", {
          input: { folder_path: props.folder, roster_id: rosterId, cascade, league: f.league || null, home_team: home, template_id: f.templateId },
        });
        if (saveTemplate !== "none") {
          const shared = {
            league: f.league,
            team_count: Math.max(1, Math.min(4, f.selection.length)),
            column_count: f.columnCount,
            columns_config_json: config,
            shortcode_structure: f.structure,
            shortcode_codes_json: JSON.stringify(slotCodes(f.selection, f.codes)),
            default_teams_json: JSON.stringify(f.selection),
          };
          if (saveTemplate === "new") {
            await invoke("roster_templates_create", {
              input: {
                name: newTemplateName.trim(),
                description: null,
                ...shared,
                coach_code: f.coach,
                staff_code: f.staff,
                mlb_coach_position_based: true,
                mlb_coach_number_based: false,
              },
            });
          } else if (template) {
            await invoke("roster_templates_update", {
              input: {
                id: template.id,
                name: template.name,
                description: template.description ?? null,
                ...shared,
                coach_code: f.coach.trim() || "hc",
                staff_code: f.staff.trim() || "ac",
                mlb_coach_position_based: template.mlb_coach_position_based !== false,
                mlb_coach_number_based: template.mlb_coach_number_based === true,
                team_rows_json: template.team_rows_json ?? null,
              },
            });
          }
        }
        showToast(`${props.own ? "Updated" : "Saved"} ${plural(rows.length, "row")} for ${f.name.trim()}`, "success");
        return true;
      } catch (err) {
        showToast(`Save failed: ${errorText(err)}`, "error");
        return false;
      }
    },
  }));

  const templatePicker = (
    <label className="vyn-field">
      Template
      <select
        value={form.templateId ?? ""}
        onChange={(e) => {
          setFullSetup(false);
          setForm((f) => fromTemplate(f, props.templates.find((t) => t.id === Number(e.target.value))));
        }}
      >
        <option value="">— No template —</option>
        {props.templates.map((t) => (
          <option key={t.id} value={t.id}>
            {t.name}
          </option>
        ))}
      </select>
    </label>
  );
  const nameField = (
    <label className="vyn-field">
      Roster name
      <input
        value={form.name}
        placeholder="e.g. 2026 Riverdale weekend"
        data-field="builder-name"
        onChange={(e) => setForm((f) => ({ ...f, name: e.target.value }))}
      />
    </label>
  );
  const cascadeBox = (help: string) => (
    <>
      <label className="vyn-check">
        <input type="checkbox" checked={props.cascade} onChange={(e) => props.onCascade(e.target.checked)} /> Cascade to subfolders
      </label>
      <p className="vyn-muted">{help}</p>
    </>
  );
  const outputTable = (limit: number) => (
    <table className="roster-preview">
      <thead>
        <tr>
          <th>{quick ? "Code" : "A · Shortcode"}</th>
          <th>{"{col_b}"}</th>
        </tr>
      </thead>
      <tbody>
        {preview.rows.slice(0, limit).map((r) => (
          <tr key={r.key}>
            <td>{r.shortcode}</td>
            <td>{[r.firstName, r.lastName].filter(Boolean).join(" ")}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );

  if (quick) {
    const home = readTeamList(template?.default_teams_json as string | null)[0] ?? "";
    const opponent = form.selection.find((t) => t !== home) ?? "";
    return (
      <div className="roster-builder" data-binding-tab={props.mode} data-quick-view>
        {templatePicker}
        <div className="vyn-card">
          <strong>From the template</strong>
          <div>League: {form.league || "—"}</div>
          <div>
            Home team: {home} {form.codes.get(home)?.prefix ? <code>{form.codes.get(home)?.prefix}</code> : null}
          </div>
          <div>Structure: {form.structure}</div>
          <div>Columns: {form.columnCount}</div>
        </div>
        {nameField}
        <label className="vyn-field">
          Opponent
          <select
            value={opponent}
            onChange={(e) => {
              const other = e.target.value;
              setForm((f) => {
                const selection = other ? [home, other] : [home];
                return { ...f, selection, codes: selectionCodes(f.codes, selection) };
              });
            }}
          >
            <option value="">— none, home team only —</option>
            {(teams ?? []).filter((t) => t !== home).map((t) => (
              <option key={t} value={t}>
                {t}
              </option>
            ))}
          </select>
        </label>
        <p className="vyn-muted">Pulls that squad. This is the only per-game step.</p>
        <p>
          <code>{"{team1}"}</code> {home}
          {opponent && (
            <>
              {" · "}
              <code>{"{team2}"}</code> {opponent}
            </>
          )}
        </p>
        {cascadeBox(
          "Subfolders without their own roster inherit this one — including folders added later, since the cascade resolves at lookup time rather than being copied down.",
        )}
        <button type="button" className="vyn-link" onClick={() => setFullSetup(true)}>
          Change the full setup…
        </button>
        <section>
          <h4>What this roster writes · {feedLoading ? "loading…" : plural(preview.rows.length, "row")}</h4>
          {preview.rows.length === 0 ? (
            <p className="vyn-muted">{feedLoading ? "Pulling the squads…" : "Pick an opponent to pull both squads."}</p>
          ) : (
            <>
              {outputTable(60)}
              {preview.rows.length > 60 && <p className="vyn-muted">+{preview.rows.length - 60} more</p>}
            </>
          )}
        </section>
      </div>
    );
  }

  const orderSelect = (value: OrderKey | null, onChange: (k: OrderKey | null) => void, allowNone: boolean) => (
    <select value={value ?? ""} onChange={(e) => onChange(e.target.value === "" ? null : (e.target.value as OrderKey))}>
      {allowNone && <option value="">Then — none</option>}
      {ORDER_LABELS.map((o) => (
        <option key={o.key} value={o.key}>
          {o.label}
        </option>
      ))}
    </select>
  );
  const fieldCell = (r: PreviewRow, field: "shortcode" | "jersey" | "firstName" | "lastName" | "position" | "team") => (
    <td>
      <input
        value={r[field]}
        onChange={(e) => editRow(r, field === "shortcode" ? { shortcode: e.target.value, typed: true } : { [field]: e.target.value })}
      />
    </td>
  );

  return (
    <div className="roster-builder" data-binding-tab={props.mode}>
      {nameField}
      {props.mode === "template" && templatePicker}
      <label className="vyn-field">
        League
        <select value={form.league} onChange={(e) => setForm((f) => ({ ...f, league: e.target.value }))}>
          <option value="">Pick a league…</option>
          {props.leagues.map((l) => (
            <option key={l.value} value={l.value}>
              {l.label}
            </option>
          ))}
          {form.league && !props.leagues.some((l) => l.value === form.league) && <option value={form.league}>{form.league}</option>}
        </select>
      </label>
      {!form.league ? (
        <p className="vyn-muted">Pick a league above to load teams + preview.</p>
      ) : (
        <section>
          <h4>Teams {teams === null && <span className="vyn-muted">loading…</span>}</h4>
          {teams !== null && teams.length === 0 && <p className="vyn-muted">No teams returned for this league.</p>}
          <ul className="roster-builder-teams">
            {(teams ?? []).map((team) => {
              const on = form.selection.includes(team);
              const code = form.codes.get(team);
              return (
                <li key={team}>
                  <label>
                    <input type="checkbox" checked={on} onChange={(e) => select(team, e.target.checked)} /> {team}
                  </label>
                  {on && (
                    <>
                      {" "}
                      pre <input size={4} value={code?.prefix ?? ""} data-team-prefix={team} onChange={(e) => setCode(team, "prefix", e.target.value)} /> suf{" "}
                      <input size={4} value={code?.suffix ?? ""} onChange={(e) => setCode(team, "suffix", e.target.value)} />
                    </>
                  )}
                </li>
              );
            })}
          </ul>
        </section>
      )}
      <label className="vyn-field">
        Shortcode structure
        <select value={form.structure} onChange={(e) => setForm((f) => ({ ...f, structure: readStructure(e.target.value) }))}>
          <option value="none">None</option>
          <option value="prefix">Prefix</option>
          <option value="suffix">Suffix</option>
        </select>
      </label>
      {form.structure !== "none" && (
        <div className="roster-builder-codes">
          <label className="vyn-field">
            HC prefix
            <input value={form.coach} onChange={(e) => setForm((f) => ({ ...f, coach: e.target.value }))} />
          </label>
          <label className="vyn-field">
            Staff prefix
            <input value={form.staff} onChange={(e) => setForm((f) => ({ ...f, staff: e.target.value }))} />
          </label>
        </div>
      )}
      <div className="vyn-field">
        <span>Sort order</span>
        <div>
          {orderSelect(order.first.key, (k) => k && setOrder((o) => ({ ...o, first: { ...o.first, key: k } })), false)}
          <button type="button" onClick={() => setOrder((o) => ({ ...o, first: { ...o.first, descending: !o.first.descending } }))}>
            {order.first.descending ? "Descending" : "Ascending"}
          </button>{" "}
          {orderSelect(order.second?.key ?? null, (k) => setOrder((o) => ({ ...o, second: k ? { key: k, descending: o.second?.descending ?? false } : null })), true)}
          {order.second && (
            <button type="button" onClick={() => setOrder((o) => (o.second ? { ...o, second: { ...o.second, descending: !o.second.descending } } : o))}>
              {order.second.descending ? "Descending" : "Ascending"}
            </button>
          )}
        </div>
      </div>
      <section>
        <h4>Columns</h4>
        <ExportColumnsEditor
          columns={columnsOf(form.columnsConfig)}
          columnCount={form.columnCount}
          onChange={(columns, columnCount) =>
            setForm((f) => ({
              ...f,
              columnCount,
              columnsConfig: writeColumnsConfig(columns, columnCount, readColumnsConfig(f.columnsConfig).style ?? { long: "long2" }),
            }))
          }
        />
      </section>
      <section>
        <h4>Common code sets</h4>
        {props.codeSets.length === 0 ? (
          <p className="vyn-muted">No code sets yet — build one on the Rosters page → Codes tab.</p>
        ) : (
          <>
            <CodeSetChecks sets={props.codeSets} chosen={form.codeSetIds} onToggle={(id) => setForm((f) => ({ ...f, codeSetIds: toggled(f.codeSetIds, id) }))} />
            <p className="vyn-muted">
              Codes from these sets appear beneath the roster cards and resolve through {"{common_code}"}.
            </p>
          </>
        )}
      </section>
      <section className="roster-builder-preview">
        <h4>
          Preview · {feedLoading ? "loading…" : plural(preview.rows.length, "row")}{" "}
          <span className="vyn-muted">Pattern: {form.structure}</span>{" "}
          <button type="button" aria-pressed={view === "fields"} onClick={() => setView("fields")}>
            Fields
          </button>
          <button type="button" aria-pressed={view === "output"} onClick={() => setView("output")}>
            Output
          </button>
          {view === "fields" && (
            <button type="button" title="Add a blank row — type its shortcode and details in the grid" onClick={addRow}>
              + Add row
            </button>
          )}
        </h4>
        {!feedLoading && collisions > 0 && <p className="roster-bad">{plural(collisions, "collision")}.</p>}
        {!feedLoading && noCode > 0 && <p className="roster-bad">{plural(noCode, "row")} with no shortcode.</p>}
        {!feedLoading && preview.changed > 0 && (
          <p className="vyn-muted">
            {preview.changed} duplicate shortcode{preview.changed === 1 ? "" : "s"} auto-resolved with{" "}
            {isFootballLeague(form.league) ? "o / d / s for the side of the ball" : "a, b, c…"}. Adjust prefixes or type a code to
            customize.
          </p>
        )}
        {form.selection.length === 0 && preview.rows.length === 0 ? (
          <p className="vyn-muted">Pick one or more teams to preview the roster.</p>
        ) : view === "output" ? (
          outputTable(preview.rows.length)
        ) : preview.rows.length === 0 ? (
          <p className="vyn-muted">No rows — pick teams or use + Add row.</p>
        ) : (
          <table className="roster-preview" data-preview-fields>
            <thead>
              <tr>
                <th>Shortcode</th>
                <th>#</th>
                <th>First</th>
                <th>Last</th>
                <th>Pos</th>
                <th>Team</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {preview.rows.map((r) => (
                <tr key={r.key}>
                  {fieldCell(r, "shortcode")}
                  {fieldCell(r, "jersey")}
                  {fieldCell(r, "firstName")}
                  {fieldCell(r, "lastName")}
                  {fieldCell(r, "position")}
                  {fieldCell(r, "team")}
                  <td>
                    <button type="button" title="Delete row" onClick={() => deleteRow(r)}>
                      ✕
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
      {cascadeBox("Subfolders without their own roster inherit this one.")}
      <label className="vyn-field">
        Save template
        <select value={saveTemplate} onChange={(e) => setSaveTemplate(e.target.value as "none" | "new" | "update")}>
          <option value="none">Don't save</option>
          <option value="new">Save as new</option>
          {template && <option value="update">Update “{template.name}”</option>}
        </select>
      </label>
      {saveTemplate === "new" && (
        <input
          value={newTemplateName}
          placeholder={form.name.trim() ? `${form.name.trim()} template` : "New template"}
          onChange={(e) => setNewTemplateName(e.target.value)}
        />
      )}
    </div>
  );
});
