// The Code assignments tab of /rosters: which code sets each template subscribes to.
import { useEffect, useState } from "react";
import { invoke } from "../../../core/invoke";
import type { TemplateRecord } from "../../../rosters/templateForm";
import { useToast } from "../../../services/toast/ToastProvider";
import { errorText, plural } from "../common";

interface SetRecord {
  id: number;
  name: string;
  column_count: number;
  row_count?: number | null;
  description?: string | null;
}

const sameIds = (a: Set<number>, b: Set<number>) => a.size === b.size && [...a].every((x) => b.has(x));

export function CodeAssignmentsTab() {
  const { showToast } = useToast();
  const [loaded, setLoaded] = useState<{ templates: TemplateRecord[]; sets: SetRecord[] } | null>(null);
  const [templateId, setTemplateId] = useState<number | null>(null);
  const [saved, setSaved] = useState<Set<number>>(new Set());
  const [ticked, setTicked] = useState<Set<number>>(new Set());
  const [loadingIds, setLoadingIds] = useState(false);
  const [filter, setFilter] = useState("");
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    Promise.all([invoke<TemplateRecord[]>("roster_templates_list"), invoke<SetRecord[]>("code_sets_list")]).then(
      ([templates, sets]) => {
        setLoaded({ templates, sets });
        setTemplateId(templates[0]?.id ?? null);
      },
      (err) => showToast(`Load failed: ${errorText(err)}`, "error"),
    );
  }, [showToast]);

  useEffect(() => {
    if (templateId === null) return;
    let live = true;
    setLoadingIds(true);
    invoke<number[]>("code_set_assignments_for_template", { templateId }).then(
      (ids) => {
        if (!live) return;
        setSaved(new Set(ids));
        setTicked(new Set(ids));
        setLoadingIds(false);
      },
      (err) => {
        if (!live) return;
        setSaved(new Set());
        setTicked(new Set());
        setLoadingIds(false);
        showToast(`Assignments load failed: ${errorText(err)}`, "error");
      },
    );
    return () => {
      live = false;
    };
  }, [templateId, showToast]);

  const save = async () => {
    if (templateId === null) return;
    setSaving(true);
    const ids = [...ticked].sort((a, b) => a - b);
    try {
      await invoke("code_set_assignments_replace_for_template", { templateId, setIds: ids });
      setSaved(new Set(ticked));
      showToast(`Saved ${plural(ids.length, "code set")}`, "success");
    } catch (err) {
      showToast(`Save failed: ${errorText(err)}`, "error");
    } finally {
      setSaving(false);
    }
  };

  const head = <h2>Code assignments</h2>;
  if (!loaded)
    return (
      <section className="roster-list" data-tab-content="code-assignments">
        {head}
        <p className="vyn-muted">Loading…</p>
      </section>
    );
  const intro = "Wire code sets to specific templates so each template only sees its relevant substitutions.";
  if (loaded.templates.length === 0 || loaded.sets.length === 0)
    return (
      <section className="roster-list" data-tab-content="code-assignments">
        {head}
        <p className="vyn-muted">{intro}</p>
        <div className="vyn-card">
          {loaded.templates.length === 0 ? (
            <>
              <p>No templates yet.</p>
              <p className="vyn-muted">Create a template first in the Templates tab.</p>
            </>
          ) : (
            <>
              <p>No code sets yet.</p>
              <p className="vyn-muted">Create one in the Custom codes tab first.</p>
            </>
          )}
        </div>
      </section>
    );
  const changed = !sameIds(saved, ticked);
  const template = loaded.templates.find((t) => t.id === templateId);
  const f = filter.trim().toLowerCase();
  const shown = loaded.sets.filter((s) => !f || s.name.toLowerCase().includes(f) || (s.description ?? "").toLowerCase().includes(f));
  return (
    <section className="roster-list" data-tab-content="code-assignments">
      {head}
      <p className="vyn-muted">
        Subscribe a template to one or more code sets. The assigned sets drive caption substitution when that template is active.
      </p>
      <div className="roster-actions">
        <button type="button" disabled={!changed || saving} onClick={() => setTicked(new Set(saved))}>
          Cancel
        </button>
        <button type="button" className="vyn-primary" disabled={!changed || saving} aria-busy={saving} onClick={() => void save()}>
          Save
        </button>
      </div>
      <label className="vyn-field">
        Template
        <select value={templateId ?? ""} onChange={(e) => setTemplateId(e.target.value === "" ? null : Number(e.target.value))}>
          <option value="">Pick a template…</option>
          {[...loaded.templates]
            .sort((a, b) => a.name.localeCompare(b.name))
            .map((t) => (
              <option key={t.id} value={t.id}>
                {t.name}
              </option>
            ))}
        </select>
      </label>
      <label className="vyn-field">
        Filter code sets
        <input value={filter} placeholder="name or description" onChange={(e) => setFilter(e.target.value)} />
      </label>
      {loadingIds ? (
        <p className="vyn-muted">Loading assignments…</p>
      ) : (
        <>
          <p data-assignment-summary>
            {ticked.size} of {plural(loaded.sets.length, "code set")} assigned to {template?.name ?? ""}
            {changed && <span className="vyn-muted"> • unsaved</span>}
          </p>
          {shown.length === 0 ? (
            <p className="vyn-muted">No matches for "{filter.trim()}".</p>
          ) : (
            <ul className="roster-code-sets">
              {shown.map((s) => (
                <li key={s.id}>
                  <label>
                    <input
                      type="checkbox"
                      checked={ticked.has(s.id)}
                      onChange={() =>
                        setTicked((t) => {
                          const next = new Set(t);
                          if (next.has(s.id)) next.delete(s.id);
                          else next.add(s.id);
                          return next;
                        })
                      }
                    />{" "}
                    {s.name}{" "}
                    <span className="vyn-muted">
                      {plural(s.column_count, "column")} · {plural(s.row_count ?? 0, "row")}
                      {s.description ? ` · ${s.description}` : ""}
                    </span>
                  </label>
                </li>
              ))}
            </ul>
          )}
        </>
      )}
    </section>
  );
}
