// The Templates tab of /rosters: the saved roster templates and their editor.
import { useCallback, useEffect, useState } from "react";
import { invoke } from "../../../core/invoke";
import { confirmDialog } from "../../../core/nativeDialogs";
import { templateDetail, type TemplateRecord } from "../../../rosters/templateForm";
import { useToast } from "../../../services/toast/ToastProvider";
import { errorText } from "../common";
import { TemplateEditor } from "./TemplateEditor";

export function TemplatesTab() {
  const { showToast } = useToast();
  const [templates, setTemplates] = useState<TemplateRecord[] | null>(null);
  const [editing, setEditing] = useState<TemplateRecord | "new" | null>(null);

  const load = useCallback(async () => {
    try {
      setTemplates(await invoke<TemplateRecord[]>("roster_templates_list"));
    } catch (err) {
      setTemplates((t) => t ?? []);
      showToast(`Templates load failed: ${errorText(err)}`, "error");
    }
  }, [showToast]);

  useEffect(() => {
    void load();
  }, [load]);

  const remove = async (t: TemplateRecord) => {
    if (!(await confirmDialog(`Delete template "${t.name}"? Rosters built from it keep working — they just lose the template link.`))) return;
    try {
      await invoke("roster_templates_delete", { id: t.id });
      showToast(`${t.name} deleted`, "success");
      await load();
    } catch (err) {
      showToast(`Delete failed: ${errorText(err)}`, "error");
    }
  };

  return (
    <section className="roster-list" data-tab-content="templates">
      <header className="roster-tab-head">
        <div>
          <h2>Roster templates</h2>
          <p className="vyn-muted">Saved shortcode patterns + default league/teams. Pick a template in the Bind Roster modal to skip the setup.</p>
        </div>
      </header>
      <section className="vyn-card">
        <div className="roster-actions">
          <div>
            <h3>Roster templates</h3>
            <p className="vyn-muted">Shortcode pattern presets re-used when you bind a folder. Save common setups so you don't rebuild them every game.</p>
          </div>
          <button type="button" className="vyn-primary" onClick={() => setEditing("new")}>
            + New template
          </button>
        </div>
        {templates === null ? (
          <p className="vyn-muted">Loading…</p>
        ) : templates.length === 0 ? (
          <p className="vyn-muted">No templates yet. Create one here, or check "Also save this setup as a template" in the Bind Roster modal.</p>
        ) : (
          <ul className="roster-lines">
            {templates.map((t) => (
              <li key={t.id} data-template-id={t.id}>
                <div>
                  <strong>{t.name}</strong>
                  <div className="vyn-muted">{templateDetail(t)}</div>
                </div>
                <div className="roster-line-actions">
                  <button type="button" onClick={() => setEditing(t)}>
                    Edit
                  </button>
                  <button type="button" onClick={() => void remove(t)}>
                    Delete
                  </button>
                </div>
              </li>
            ))}
          </ul>
        )}
      </section>
      {editing && (
        <TemplateEditor
          template={editing === "new" ? null : editing}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            void load();
          }}
        />
      )}
    </section>
  );
}
