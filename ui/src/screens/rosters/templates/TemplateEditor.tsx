// The roster template editor: league and team slots, shortcode pattern, team
// rows, caption style, output columns, code sets and coach handling.
import { useEffect, useRef, useState } from "react";
import { invoke } from "../../../core/invoke";
import { CaptionStyleEditor } from "../../../rosters/controls/CaptionStyleEditor";
import { ExportColumnsEditor } from "../../../rosters/controls/ExportColumnsEditor";
import { TeamRowsEditor } from "../../../rosters/controls/TeamRowsEditor";
import { formKey, newTemplateForm, templateFormOf, templateInput, type TemplateForm, type TemplateRecord } from "../../../rosters/templateForm";
import type { Structure } from "../../../rosters/shortcodes";
import { Modal } from "../../../services/modal/Modal";
import { useToast } from "../../../services/toast/ToastProvider";
import { errorText, type CodeSetSummary } from "../common";

const SLOT_LABELS = ["HOME", "AWAY", "3", "4"];

interface SetWithDescription extends CodeSetSummary {
  description?: string | null;
}

export function TemplateEditor(props: { template: TemplateRecord | null; onClose: () => void; onSaved: () => void }) {
  const { showToast } = useToast();
  const existing = props.template;
  const [form, setForm] = useState<TemplateForm>(() => (existing ? templateFormOf(existing, []) : newTemplateForm()));
  const opened = useRef(formKey(form));
  const [leagues, setLeagues] = useState<{ value: string; label: string }[] | null>(null);
  const [leagueError, setLeagueError] = useState<string | null>(null);
  const [teams, setTeams] = useState<string[] | null>(null);
  const [sets, setSets] = useState<SetWithDescription[]>([]);
  const [saving, setSaving] = useState(false);
  const leagueCall = useRef(0);

  const loadLeagues = () => {
    setLeagues(null);
    setLeagueError(null);
    invoke<{ value: string; label: string }[]>("roster_linecast_leagues").then(
      (l) => {
        setLeagues(l);
        if (l.length === 0) setLeagueError("The Lumora Roster Feed returned an empty league list.");
      },
      (err) => {
        setLeagues([]);
        setLeagueError(errorText(err) || "No leagues available.");
      },
    );
  };

  useEffect(() => {
    loadLeagues();
    void (async () => {
      const list = await invoke<SetWithDescription[]>("code_sets_list").catch(() => []);
      setSets(list);
      if (existing) {
        const ids = await invoke<number[]>("code_set_assignments_for_template", { templateId: existing.id }).catch(() => []);
        setForm((f) => {
          const next = { ...f, codeSetIds: [...ids].sort((a, b) => a - b) };
          opened.current = formKey(templateFormOf(existing, ids));
          return next;
        });
      }
    })();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const call = ++leagueCall.current;
    if (!form.league) {
      setTeams([]);
      return;
    }
    setTeams(null);
    invoke<string[]>("roster_linecast_teams", { league: form.league }).then(
      (t) => call === leagueCall.current && setTeams(t),
      () => call === leagueCall.current && setTeams([]),
    );
  }, [form.league]);

  const set = <K extends keyof TemplateForm>(key: K, value: TemplateForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const setSlot = (field: "teams" | "codes", i: number, value: string) =>
    setForm((f) => {
      const list = [...f[field]] as TemplateForm["teams"];
      list[i] = value;
      return { ...f, [field]: list };
    });

  const save = async () => {
    if (form.name.trim() === "") {
      showToast("Name the template", "error");
      return;
    }
    setSaving(true);
    try {
      const input = templateInput(form);
      let templateId: number;
      if (existing) {
        templateId = existing.id;
        await invoke("roster_templates_update", { input: { id: existing.id, ...input } });
      } else {
        templateId = await invoke<number>("roster_templates_create", { input });
      }
      await invoke("code_set_assignments_replace_for_template", { templateId, setIds: [...form.codeSetIds].sort((a, b) => a - b) });
      showToast(`${input.name} ${existing ? "saved" : "created"}`, "success");
      props.onSaved();
    } catch (err) {
      showToast(`Save failed: ${errorText(err)}`, "error");
    } finally {
      setSaving(false);
    }
  };

  const leaguePlaceholder = leagues === null ? "Loading leagues…" : leagues.length === 0 ? "No leagues loaded" : "Pick a league…";
  const teamPlaceholder = !form.league ? "Pick a league first" : teams === null ? "Loading teams…" : "Pick a team…";

  return (
    <Modal
      title={existing ? `Edit template · ${existing.name}` : "New roster template"}
      className="roster-dialog template-editor"
      onClose={props.onClose}
      dirty={formKey(form) !== opened.current}
      onSave={save}
      actions={
        <>
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" disabled={saving} aria-busy={saving} onClick={() => void save()}>
            {existing ? "Save" : "Create"}
          </button>
        </>
      }
    >
      <label className="vyn-field">
        Template name
        <input value={form.name} placeholder="e.g. Soccer - 2-team" data-field="template-name" onChange={(e) => set("name", e.target.value)} />
      </label>
      <label className="vyn-field">
        Description (optional)
        <input value={form.description} placeholder="What this template is for" onChange={(e) => set("description", e.target.value)} />
      </label>
      <div className="template-league">
        <label className="vyn-field">
          League
          <select value={form.league} onChange={(e) => set("league", e.target.value)}>
            <option value="">{leaguePlaceholder}</option>
            {(leagues ?? []).map((l) => (
              <option key={l.value} value={l.value}>
                {l.label}
              </option>
            ))}
            {form.league && !(leagues ?? []).some((l) => l.value === form.league) && <option value={form.league}>{form.league}</option>}
          </select>
        </label>
        {leagues === null && <p className="vyn-muted">Fetching leagues from the Lumora Roster Feed…</p>}
        {leagueError && (
          <p className="roster-bad">
            {leagueError}{" "}
            <button type="button" className="vyn-link" onClick={loadLeagues}>
              Retry
            </button>
          </p>
        )}
        <div className="vyn-field">
          <span>Teams</span>
          <div>
            {[1, 2, 3, 4].map((n) => (
              <button key={n} type="button" aria-pressed={form.teamCount === n} onClick={() => set("teamCount", n)}>
                {n}
              </button>
            ))}
          </div>
        </div>
      </div>
      {SLOT_LABELS.slice(0, form.teamCount).map((label, i) => (
        <div key={label} className="template-slot" data-slot={i}>
          <span>{label}</span>{" "}
          <select value={form.teams[i]} onChange={(e) => setSlot("teams", i, e.target.value)}>
            <option value="">{teamPlaceholder}</option>
            {(teams ?? []).map((t) => (
              <option key={t} value={t}>
                {t}
              </option>
            ))}
            {form.teams[i] && !(teams ?? []).includes(form.teams[i]) && <option value={form.teams[i]}>{form.teams[i]}</option>}
          </select>{" "}
          <input
            className="vyn-mono"
            value={form.codes[i]}
            placeholder="prefix"
            autoCapitalize="off"
            autoCorrect="off"
            spellCheck={false}
            onChange={(e) => setSlot("codes", i, e.target.value)}
          />
        </div>
      ))}
      <div className="vyn-field">
        <span>Shortcode structure</span>
        <div>
          {(["none", "prefix", "suffix"] as Structure[]).map((s) => (
            <button key={s} type="button" aria-pressed={form.structure === s} onClick={() => set("structure", s)}>
              {s === "none" ? "None" : s === "prefix" ? "Prefix" : "Suffix"}
            </button>
          ))}
        </div>
      </div>
      <label className="vyn-field">
        HC prefix
        <input value={form.coach} placeholder="hc" data-field="coach-code" onChange={(e) => set("coach", e.target.value)} />
        <span className="vyn-muted">Head coach / manager</span>
      </label>
      <label className="vyn-field">
        Staff prefix
        <input value={form.staff} placeholder="ac" onChange={(e) => set("staff", e.target.value)} />
        <span className="vyn-muted">Assistant coaches + other staff</span>
      </label>
      <TeamRowsEditor setting={form.teamRows} onChange={(s) => set("teamRows", s)} firstTeam={form.teams[0]} league={form.league || null} />
      <CaptionStyleEditor style={form.style} onChange={(s) => set("style", s)} />
      <section>
        <h4>Output columns</h4>
        <p className="vyn-muted">Column A is always the shortcode. Pick a type for each additional column.</p>
        <ExportColumnsEditor
          columns={form.columns}
          columnCount={form.columnCount}
          onChange={(columns, columnCount) => setForm((f) => ({ ...f, columns, columnCount }))}
        />
      </section>
      <section>
        <h4>Common codes</h4>
        <p className="vyn-muted">
          Attach saved code sets. Their codes are appended to every roster built from this template (a roster can override this in
          its own settings).
        </p>
        {sets.length === 0 ? (
          <p className="vyn-muted">No saved code sets yet — create one in the Custom codes tab.</p>
        ) : (
          <ul className="roster-code-sets">
            {sets.map((s) => (
              <li key={s.id}>
                <label>
                  <input
                    type="checkbox"
                    checked={form.codeSetIds.includes(s.id)}
                    onChange={() =>
                      set("codeSetIds", form.codeSetIds.includes(s.id) ? form.codeSetIds.filter((x) => x !== s.id) : [...form.codeSetIds, s.id])
                    }
                  />{" "}
                  {s.name}{" "}
                  <span className="vyn-muted">
                    {s.column_count} {s.column_count === 1 ? "col" : "cols"} · {s.row_count ?? 0} {(s.row_count ?? 0) === 1 ? "row" : "rows"}
                    {s.description ? ` · ${s.description}` : ""}
                  </span>
                </label>
              </li>
            ))}
          </ul>
        )}
      </section>
      <section>
        <h4>MLB coach handling</h4>
        <label className="vyn-check">
          <input type="checkbox" checked={form.positionBased} onChange={(e) => set("positionBased", e.target.checked)} /> Position-based
          shortcodes
        </label>
        <p className="vyn-muted">Position code in the shortcode, full title in long form.</p>
        <label className="vyn-check">
          <input type="checkbox" checked={form.numberBased} onChange={(e) => set("numberBased", e.target.checked)} /> Number-based
          shortcodes
        </label>
        <p className="vyn-muted">Adds a second line with jersey # in the long-form column.</p>
      </section>
    </Modal>
  );
}
