// The Defaults tab of /rosters: the global template default and the per-folder
// defaults that the folder roster dialog preselects.
import { useCallback, useEffect, useState } from "react";
import { invoke } from "../../../core/invoke";
import { confirmDialog, openFolderDialog } from "../../../core/nativeDialogs";
import { folderName } from "../../../rosters/binding";
import type { TemplateRecord } from "../../../rosters/templateForm";
import { useToast } from "../../../services/toast/ToastProvider";
import { errorText } from "../common";

export const ROSTER_DEFAULT_TEMPLATE_KEY = "roster_default_template_id";
const NONE = "__none__";

interface FolderDefault {
  folder_path: string;
  template_id: number;
}

interface Loaded {
  templates: TemplateRecord[];
  global: string | null;
  folders: FolderDefault[];
}

export function DefaultsTab() {
  const { showToast } = useToast();
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [form, setForm] = useState<{ folder: string | null; templateId: number | null } | null>(null);
  const [saving, setSaving] = useState(false);

  const load = useCallback(async () => {
    try {
      const [templates, global, folders] = await Promise.all([
        invoke<TemplateRecord[]>("roster_templates_list"),
        invoke<string | null>("settings_get", { key: ROSTER_DEFAULT_TEMPLATE_KEY }),
        invoke<FolderDefault[]>("folder_template_default_list"),
      ]);
      setLoaded({ templates, global, folders });
    } catch (err) {
      showToast(`Defaults load failed: ${errorText(err)}`, "error");
    }
  }, [showToast]);

  useEffect(() => {
    void load();
  }, [load]);

  const byName = [...(loaded?.templates ?? [])].sort((a, b) => a.name.localeCompare(b.name));
  const storedGlobal = (loaded?.global ?? "").trim();
  // A stored id of a deleted template shows as none; the stored text stays until another choice.
  const globalValue = storedGlobal && byName.some((t) => String(t.id) === storedGlobal) ? storedGlobal : NONE;

  const setGlobal = async (value: string) => {
    try {
      await invoke("settings_set", { key: ROSTER_DEFAULT_TEMPLATE_KEY, value: value === NONE ? "" : value });
    } catch (err) {
      showToast(`Couldn't save default: ${errorText(err)}`, "error");
    }
    await load();
  };

  const pickFolder = async () => {
    try {
      const folder = await openFolderDialog({ title: "Pick a folder for the default" });
      if (folder) setForm((f) => (f ? { ...f, folder } : f));
    } catch (err) {
      showToast(`Folder pick failed: ${errorText(err)}`, "error");
    }
  };

  const saveForm = async () => {
    if (!form) return;
    if (!form.folder) {
      showToast("Pick a folder first", "error");
      return;
    }
    if (form.templateId === null) {
      showToast("Pick a template", "error");
      return;
    }
    setSaving(true);
    try {
      await invoke("folder_template_default_upsert", { folderPath: form.folder, templateId: form.templateId });
      const name = loaded?.templates.find((t) => t.id === form.templateId)?.name ?? "template";
      showToast(`Default for ${folderName(form.folder)} → ${name}`, "success");
      setForm(null);
      await load();
    } catch (err) {
      showToast(`Save failed: ${errorText(err)}`, "error");
    } finally {
      setSaving(false);
    }
  };

  const changeRow = async (folder: string, templateId: number) => {
    try {
      await invoke("folder_template_default_upsert", { folderPath: folder, templateId });
      setLoaded((l) => (l ? { ...l, folders: l.folders.map((d) => (d.folder_path === folder ? { ...d, template_id: templateId } : d)) } : l));
    } catch (err) {
      showToast(`Save failed: ${errorText(err)}`, "error");
      await load();
    }
  };

  const removeRow = async (folder: string) => {
    const name = folderName(folder);
    if (!(await confirmDialog(`Remove the template default for "${name}"? Subfolders without their own default will fall back to the parent's default or the global one.`)))
      return;
    try {
      await invoke("folder_template_default_delete", { folderPath: folder });
      showToast(`Removed default for ${name}`, "success");
    } catch (err) {
      showToast(`Delete failed: ${errorText(err)}`, "error");
    }
    await load();
  };

  return (
    <section className="roster-list" data-tab-content="defaults">
      <h2>Defaults</h2>
      <p className="vyn-muted">
        Pre-select a template when binding a roster. Global default applies everywhere; per-folder defaults override it for the named
        folder and any subfolder without its own default.
      </p>
      {!loaded ? (
        <p className="vyn-muted">Loading…</p>
      ) : loaded.templates.length === 0 ? (
        <div className="vyn-card">
          <p>No templates yet.</p>
          <p className="vyn-muted">Create one in the Templates tab first.</p>
        </div>
      ) : (
        <>
          <section className="vyn-card">
            <label className="vyn-field">
              Global default
              <select value={globalValue} data-field="global-default" onChange={(e) => void setGlobal(e.target.value)}>
                <option value={NONE}>— No global default —</option>
                {byName.map((t) => (
                  <option key={t.id} value={String(t.id)}>
                    {t.name}
                  </option>
                ))}
              </select>
            </label>
            <p className="vyn-muted">Used by Bind Roster when a folder has no own default and no ancestor default.</p>
          </section>
          <section className="vyn-card">
            <div className="roster-actions">
              <h3>Folder defaults</h3>
              <button type="button" disabled={form !== null} onClick={() => setForm({ folder: null, templateId: byName[0]?.id ?? null })}>
                + Add folder default
              </button>
            </div>
            {form && (
              <div className="roster-default-form">
                <div className="vyn-field">
                  <span>Folder</span>
                  <div>
                    <button type="button" onClick={() => void pickFolder()}>
                      {form.folder ? "Change…" : "Pick folder…"}
                    </button>{" "}
                    <code>{form.folder ?? "(none)"}</code>
                  </div>
                </div>
                <label className="vyn-field">
                  Template
                  <select value={form.templateId ?? ""} onChange={(e) => setForm({ ...form, templateId: e.target.value === "" ? null : Number(e.target.value) })}>
                    <option value="">Pick a template…</option>
                    {byName.map((t) => (
                      <option key={t.id} value={t.id}>
                        {t.name}
                      </option>
                    ))}
                  </select>
                </label>
                <button type="button" onClick={() => setForm(null)}>
                  Cancel
                </button>
                <button type="button" className="vyn-primary" disabled={!form.folder || form.templateId === null || saving} onClick={() => void saveForm()}>
                  Save
                </button>
              </div>
            )}
            {loaded.folders.length === 0 ? (
              <p className="vyn-muted">No folder-level defaults yet. Add one to override the global default for a specific folder tree.</p>
            ) : (
              <ul className="roster-lines">
                {loaded.folders.map((d) => (
                  <li key={d.folder_path} data-folder-default={d.folder_path}>
                    <div>
                      <strong>{folderName(d.folder_path)}</strong>
                      <div>
                        <code>{d.folder_path}</code>
                      </div>
                    </div>
                    <div className="roster-line-actions">
                      <select value={d.template_id} onChange={(e) => void changeRow(d.folder_path, Number(e.target.value))}>
                        {byName.map((t) => (
                          <option key={t.id} value={t.id}>
                            {t.name}
                          </option>
                        ))}
                      </select>
                      <button type="button" onClick={() => void removeRow(d.folder_path)}>
                        Remove
                      </button>
                    </div>
                  </li>
                ))}
              </ul>
            )}
          </section>
        </>
      )}
    </section>
  );
}
