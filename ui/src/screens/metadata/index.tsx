// The IPTC editor: one form of every field the application writes, applied
// to the Browse selection, kept as named templates, folder templates and the
// default XMP template.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { listen } from "../../core/bridge";
import { invoke } from "../../core/invoke";
import { openFileDialog, saveDialog } from "../../core/nativeDialogs";
import { storageGet, storageSet } from "../../core/storage";
import { modalOpen } from "../../core/surfaces";
import { trace } from "../../core/traceLog";
import { onWindowEvent } from "../../core/windowBus";
import { takePendingXmpLoad } from "../../app/notices/openWith";
import { afterApply } from "../../metadata/afterApply";
import { runApply } from "../../metadata/applyRoutine";
import { emptyHistory, recordStep, redoStep, undoStep, type History } from "../../metadata/editorHistory";
import { takeEditRequest, type EditTarget } from "../../metadata/editRequests";
import { loadStoredEditor, readBrowseSelection, saveStoredEditor } from "../../metadata/editorStorage";
import { FIELD_CATALOGUE } from "../../metadata/fieldCatalogue";
import { insertAt } from "../../metadata/insertToken";
import { folderTemplateFields, type ApplyMode } from "../../metadata/resolve";
import {
  applyPersonDefaults,
  completeTemplate,
  deleteTemplates,
  loadTemplates,
  personDefaultsNotice,
  quoted,
  renameInIngestProfiles,
  renameTemplate,
  saveAs,
  saveInto,
  shareNotice,
  storeTemplates,
  isLocked,
  ACTIVE_TEMPLATE_KEY,
  DEFAULT_NAME,
  type MetaTemplate,
  type Templates,
} from "../../metadata/templates";
import { loadTokenSets } from "../../metadata/tokenSets";
import { applyLoaded, collectExportFields, lastSegment, loadedNotice, mapXmpTags } from "../../metadata/xmpPresets";
import { teamSharing } from "../../rosters/teamSharingService";
import { useRosterCodes } from "../../rosters/useRosterCodes";
import { errorText } from "../../runners/env";
import { useToast } from "../../services/toast/ToastProvider";
import { choiceIsLocal, folderBindingToast, noneOptionLabel, RETURN_TO_EDITOR_KEY, type NamedSet } from "../../shotmark/choices";
import {
  folderOf,
  readBindings,
  writeDefaultBinding,
  writeFolderBindings,
  type ShotmarkBindings,
  type ShotmarkSetRecord,
} from "../../shotmark/matching";
import { EffectiveRosterBadge } from "../rosters/binding/EffectiveRosterBadge";
import { ShotmarkEditor } from "../shotmark/ShotmarkEditor";
import { loadDefaultXmpTemplate } from "../../metadata/defaultXmpTemplate";
import { FieldForm } from "./FieldForm";
import { LoadXmpDialog, ManageTemplatesDialog, SaveAsDialog } from "./TemplateDialogs";
import { TokenRail } from "./TokenRail";
import "./metadata.css";

type Form = MetaTemplate;

const LOAD_HELP =
  "Fills the fields from a standalone .xmp file and saves nothing. A field the file carries empty, which is how other captioning tools save a checked blank field, comes in checked and empty, so Apply clears it on the photos. If the fields already have values, it asks first: Replace clears them, Merge keeps any field the file doesn't carry. Opening an .xmp with the application from the file manager does the same. Save As… keeps it as a template.";
const EXPORT_HELP =
  "Writes the checked fields to a standalone .xmp file. A checked field you left empty goes in as a blank, so loading the file checks it again and Apply clears it.";

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

function formFromTemplate(template: Record<string, string>): Form {
  const values: Record<string, string> = {};
  const apply: Record<string, boolean> = {};
  for (const [id, text] of Object.entries(template)) {
    values[id] = text;
    apply[id] = true;
  }
  return completeTemplate({ values, apply });
}

// Checked fields with a non-blank value: what a folder or the default template keeps.
function filledChecked(form: Form): Record<string, string> {
  const out: Record<string, string> = {};
  for (const f of FIELD_CATALOGUE) {
    const v = form.values[f.id] ?? "";
    if (form.apply[f.id] && v.trim() !== "") out[f.id] = v;
  }
  return out;
}

export function MetadataScreen() {
  const navigate = useNavigate();
  const { showToast } = useToast();
  const [form, setForm] = useState<Form>(() => completeTemplate(loadStoredEditor()));
  const [baseline, setBaseline] = useState<Form>(form);
  const [history, setHistory] = useState<History>(emptyHistory);
  const [templates, setTemplates] = useState<Templates>({ [DEFAULT_NAME]: completeTemplate({}) });
  const [active, setActive] = useState(DEFAULT_NAME);
  const [editing, setEditing] = useState<EditTarget | null>(null);
  const setAside = useRef<Form | null>(null);
  const [selection] = useState<string[]>(readBrowseSelection);
  const [sets, setSets] = useState<NamedSet[]>([]);
  const [bindings, setBindings] = useState<ShotmarkBindings>({ folders: {}, defaultId: null });
  const [rosters, setRosters] = useState<{ id: number; name: string }[]>([]);
  const [attachedRoster, setAttachedRoster] = useState<number | null>(null);
  const [applying, setApplying] = useState(false);
  const [progress, setProgress] = useState<{ done: number; phase: string } | null>(null);
  const [stopping, setStopping] = useState(false);
  const [dialog, setDialog] = useState<
    | null
    | { kind: "saveAs" }
    | { kind: "manage" }
    | { kind: "load"; name: string; fields: Record<string, string> }
    | { kind: "shotmark"; set: ShotmarkSetRecord | null }
  >(null);
  const focused = useRef<{ id: string; el: HTMLInputElement | HTMLTextAreaElement } | null>(null);
  const formRef = useRef(form);
  formRef.current = form;

  const folder = editing?.kind === "folder" ? editing.folder : selection[0] ? folderOf(selection[0]) : null;
  const codes = useRosterCodes({ folder: attachedRoster === null ? folder : null, rosterId: attachedRoster });

  useEffect(() => {
    if (!editing) saveStoredEditor(form);
  }, [form, editing]);

  const leave = useCallback(() => {
    if (window.history.length > 1) void navigate(-1);
    else void navigate("/browse");
  }, [navigate]);

  // Changes of values record an undo step; field null for whole-form changes.
  const changeValues = useCallback((next: Form, field: string | null) => {
    setHistory((h) => recordStep(h, formRef.current.values, field, Date.now()));
    setForm(next);
  }, []);

  const reloadSets = useCallback(async () => {
    const list = await invoke<ShotmarkSetRecord[]>("shotmark_sets_list").catch(() => []);
    setSets((list ?? []).map((s) => ({ id: s.id, name: s.name })));
    return list ?? [];
  }, []);

  const loadXmp = useCallback(
    async (path: string) => {
      const name = lastSegment(path);
      try {
        const tags = await invoke<Record<string, unknown>>("metadata_load_xmp_file", { xmpPath: path });
        const fields = mapXmpTags(tags ?? {});
        if (Object.keys(fields).length === 0) throw "no metadata fields found in that file";
        const filled = FIELD_CATALOGUE.some((f) => (formRef.current.values[f.id] ?? "").trim() !== "");
        if (filled) setDialog({ kind: "load", name, fields });
        else {
          changeValues({ ...formRef.current, ...applyLoaded(formRef.current, fields, "replace") }, null);
          showToast(loadedNotice(fields, name), "success");
        }
      } catch (err) {
        showToast(`Couldn't read ${name}: ${errorText(err)}`, "error");
      }
    },
    [changeValues, showToast],
  );

  useEffect(() => {
    let live = true;
    void loadTemplates(invoke).then(({ templates: t, active: a }) => {
      if (!live) return;
      setTemplates(t);
      setActive(a);
    });
    void reloadSets();
    void readBindings(invoke).then((b) => live && setBindings(b));
    invoke<{ id: number; name: string }[]>("rosters_list")
      .then((r) => live && setRosters((r ?? []).map((x) => ({ id: x.id, name: x.name }))))
      .catch(() => {});
    const request = takeEditRequest();
    if (request) {
      setAside.current = formRef.current;
      const next = formFromTemplate(request.template);
      next.shotmarkSetId =
        request.kind === "folder" ? (bindings.folders[request.folder] ?? null) : bindings.defaultId;
      setEditing(request);
      setForm(next);
      setBaseline(next);
      void readBindings(invoke).then((b) => {
        if (!live) return;
        const id = request.kind === "folder" ? (b.folders[request.folder] ?? null) : b.defaultId;
        setForm((f) => ({ ...f, shotmarkSetId: id }));
      });
    }
    const pending = takePendingXmpLoad();
    if (pending) void loadXmp(pending);
    const off = onWindowEvent<{ path?: string } | string>("vyn:xmp-load-requested", (d) => {
      const path = typeof d === "string" ? d : d?.path;
      if (typeof path === "string") {
        takePendingXmpLoad();
        void loadXmp(path);
      }
    });
    return () => {
      live = false;
      off();
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const storeAll = async (next: Templates): Promise<boolean> => {
    try {
      await storeTemplates(invoke, next);
      setTemplates(next);
      return true;
    } catch (err) {
      showToast(`Couldn't save templates: ${errorText(err)}`, "error");
      return false;
    }
  };

  const pickTemplate = (name: string) => {
    const t = templates[name];
    if (!t) return;
    const next = completeTemplate(t);
    changeValues(next, null);
    setBaseline(next);
    setActive(name);
    void invoke("settings_set", { key: ACTIVE_TEMPLATE_KEY, value: name }).catch(() => {});
  };

  const save = async () => {
    const r = saveInto(templates, active, form);
    if (!r.ok) {
      showToast(r.error, "error");
      return;
    }
    if (await storeAll(r.templates)) showToast(`Saved template ${quoted(active)}`, "success");
  };

  const saveAsNamed = async (name: string) => {
    if (!(await storeAll(saveAs(templates, name, form)))) return;
    setActive(name);
    setDialog(null);
    void invoke("settings_set", { key: ACTIVE_TEMPLATE_KEY, value: name }).catch(() => {});
    showToast(`Saved template ${quoted(name)}`, "success");
  };

  const rename = async (from: string, to: string): Promise<string | null> => {
    const r = renameTemplate(templates, from, to);
    if (!r.ok) return r.error;
    if ("unchanged" in r) return null;
    const newName = to.trim();
    if (!(await storeAll(r.templates))) return null;
    if (active === from) {
      setActive(newName);
      void invoke("settings_set", { key: ACTIVE_TEMPLATE_KEY, value: newName }).catch(() => {});
    }
    await renameInIngestProfiles(invoke, from, newName, { get: storageGet, set: storageSet }).catch((err) =>
      console.error("template rename: ingest profiles not updated:", err),
    );
    showToast(`Renamed to ${quoted(newName)}`, "success");
    return null;
  };

  const remove = async (names: string[]) => {
    const r = deleteTemplates(templates, names, active);
    if (!r.ok) {
      showToast(r.error, "error");
      return;
    }
    if (!(await storeAll(r.templates))) return;
    if (r.active !== active) {
      setActive(r.active);
      void invoke("settings_set", { key: ACTIVE_TEMPLATE_KEY, value: r.active }).catch(() => {});
    }
    showToast(r.notice, "success");
  };

  const share = async (name: string) => {
    const t = templates[name];
    if (!t) return;
    try {
      const answer = await teamSharing.publishTemplate(
        name,
        { values: t.values, apply: t.apply, mode: t.mode },
        t.team?.item_key,
      );
      const version = Number(answer.version);
      const next = {
        ...templates,
        [name]: { ...t, team: { item_key: answer.item_key!, version, locked: t.team?.locked ?? false } },
      };
      await storeAll(next);
      showToast(shareNotice(name, version), "success");
    } catch (err) {
      showToast(`Share failed: ${errorText(err)}`, "error");
    }
  };

  const personDefaults = async () => {
    const [defaults, tokenSets] = await Promise.all([loadDefaultXmpTemplate(invoke), loadTokenSets(invoke)]);
    const r = applyPersonDefaults(form, defaults, tokenSets);
    if ("error" in r) {
      showToast(r.error, "error");
      return;
    }
    if (r.changed > 0) changeValues({ ...form, ...r.state }, null);
    showToast(personDefaultsNotice(r.changed), "success");
  };

  const pickXmp = async () => {
    try {
      const picked = await openFileDialog({
        title: "Choose XMP file to load",
        multiple: false,
        filters: [{ name: "XMP", extensions: ["xmp"] }],
      });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (path) await loadXmp(path);
    } catch (err) {
      showToast(`XMP load failed: ${errorText(err)}`, "error");
    }
  };

  const exportXmp = async () => {
    const fields = collectExportFields(form);
    if (fields.length === 0) {
      showToast("Nothing to export — check at least one field", "error");
      return;
    }
    try {
      const path = await saveDialog({
        title: "Export XMP",
        defaultPath: `${active}.xmp`,
        filters: [{ name: "XMP", extensions: ["xmp"] }],
      });
      if (!path) return;
      await invoke("metadata_export_xmp", { xmpPath: path, fields });
      showToast(`Exported ${plural(fields.length, "field")}`, "success");
    } catch (err) {
      showToast(`Export failed: ${errorText(err)}`, "error");
    }
  };

  const apply = useCallback(async () => {
    if (applying) return;
    setApplying(true);
    setProgress(null);
    setStopping(false);
    const current = formRef.current;
    const off = listen("metadata-apply-progress", (p) => {
      const payload = (p ?? {}) as { done?: number; phase?: string };
      setProgress({ done: Number(payload.done ?? 0), phase: String(payload.phase ?? "writing") });
    });
    try {
      const env = { invoke, toast: showToast, trace };
      const report = await runApply(env, { ...current, photos: selection });
      if (!report.answered) return;
      const clean = await afterApply(env, selection, folderTemplateFields(current), report);
      setBaseline(current);
      if (clean) leave();
    } finally {
      off();
      setApplying(false);
      setProgress(null);
    }
  }, [applying, selection, showToast, leave]);

  useEffect(() => onWindowEvent("vyn:apply-metadata", () => void apply()), [apply]);

  const cancelRun = () => {
    setStopping(true);
    void invoke("metadata_apply_cancel").catch(() => {});
  };

  const restoreAside = () => {
    const aside = setAside.current;
    setAside.current = null;
    setEditing(null);
    if (aside) {
      setForm(aside);
      setBaseline(aside);
      saveStoredEditor(aside);
    }
  };

  const saveEdited = async () => {
    if (!editing) return;
    const fields = filledChecked(form);
    try {
      if (editing.kind === "folder") {
        const text = await invoke<string | null>("settings_get", { key: "iptc_folder_templates" });
        const parsed: unknown = text ? JSON.parse(text) : {};
        const all = parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
        all[editing.folder] = fields;
        await invoke("settings_set", { key: "iptc_folder_templates", value: JSON.stringify(all) });
      } else {
        await invoke("settings_set", { key: "iptc_default_template", value: JSON.stringify(fields) });
      }
    } catch (err) {
      const what = editing.kind === "folder" ? "folder" : "default";
      {
      showToast(`Couldn't save ${what} template: ${errorText(err)}`, "error");
      return;
    }
    }
    try {
      if (editing.kind === "folder") await writeFolderBindings(invoke, [editing.folder], form.shotmarkSetId);
      else await writeDefaultBinding(invoke, form.shotmarkSetId);
    } catch (err) {
      showToast(`Template saved, but the Shotmark binding didn't: ${errorText(err)}`, "error");
    }
    showToast(editing.kind === "folder" ? "Folder template saved" : "Default XMP template saved", "success");
    restoreAside();
    leave();
  };

  const cancel = () => {
    if (editing) restoreAside();
    else setForm(completeTemplate({ ...form, values: baseline.values, apply: baseline.apply }));
    leave();
  };

  // Undo, redo and Escape while no dialog is open.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (modalOpen()) return;
      const primary = e.ctrlKey || e.metaKey;
      const key = e.key.toLowerCase();
      if (primary && key === "z" && !e.shiftKey) {
        e.preventDefault();
        const r = undoStep(history, form.values);
        if (r) {
          setHistory(r.history);
          setForm({ ...form, values: r.values });
        }
      } else if (primary && ((key === "z" && e.shiftKey) || key === "y")) {
        e.preventDefault();
        const r = redoStep(history, form.values);
        if (r) {
          setHistory(r.history);
          setForm({ ...form, values: r.values });
        }
      } else if (e.key === "Escape" && !editing) {
        e.preventDefault();
        leave();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [history, form, editing, leave]);

  const insert = (text: string): boolean => {
    const f = focused.current;
    if (!f || !f.el.isConnected) return false;
    const value = form.values[f.id] ?? "";
    const got = insertAt(value, f.el.selectionStart ?? value.length, f.el.selectionEnd ?? value.length, text);
    changeValues({ ...form, values: { ...form.values, [f.id]: got.value }, apply: { ...form.apply, [f.id]: true } }, f.id);
    const el = f.el;
    requestAnimationFrame(() => {
      el.focus();
      el.setSelectionRange(got.cursor, got.cursor);
    });
    return true;
  };

  // Shotmark picker.
  const targets = editing?.kind === "folder" ? [`${editing.folder}/_`] : editing?.kind === "default" ? [] : selection;
  const targetFolders = [...new Set(targets.map(folderOf))];
  const noneLabel =
    editing?.kind === "default"
      ? bindings.defaultId !== null
        ? `None — default is using “${sets.find((s) => s.id === bindings.defaultId)?.name ?? `#${bindings.defaultId}`}”`
        : "None"
      : noneOptionLabel(targets, bindings, sets);
  const local = !editing && choiceIsLocal(form.shotmarkSetId, targets, bindings);
  const unsavedSet = !editing && (templates[active]?.shotmarkSetId ?? null) !== form.shotmarkSetId;

  const pickSet = async (v: string) => {
    if (v === "new") return setDialog({ kind: "shotmark", set: null });
    if (v === "edit") {
      const list = await invoke<ShotmarkSetRecord[]>("shotmark_sets_list").catch(() => []);
      const set = (list ?? []).find((s) => s.id === form.shotmarkSetId) ?? null;
      return setDialog({ kind: "shotmark", set });
    }
    if (v === "manage") {
      storageSet(RETURN_TO_EDITOR_KEY, JSON.stringify({ ts: Date.now() }));
      return void navigate("/shotmark");
    }
    setForm({ ...form, shotmarkSetId: v === "" ? null : Number(v) });
  };

  const bindHere = async () => {
    try {
      await writeFolderBindings(invoke, targetFolders, form.shotmarkSetId);
      showToast(folderBindingToast(targetFolders.length), "success");
      setBindings(await readBindings(invoke));
    } catch (err) {
      showToast(`Couldn't set it for the folder: ${errorText(err)}`, "error");
    }
  };
  const bindEverywhere = async () => {
    try {
      await writeDefaultBinding(invoke, form.shotmarkSetId);
      showToast("Shotmark set as the default", "success");
      setBindings(await readBindings(invoke));
    } catch (err) {
      showToast(`Couldn't set the default: ${errorText(err)}`, "error");
    }
  };

  const completion = useMemo(
    () => ({ expandAtCursor: codes.expandAtCursor, names: [...codes.personMap.values()].map((p) => p.person_name).filter(Boolean) }),
    [codes.expandAtCursor, codes.personMap],
  );

  const n = selection.length;
  const applyLabel =
    progress === null
      ? `Apply (${n})`
      : progress.phase === "indexing"
        ? "Indexing…"
        : `${progress.done}/${n}`;
  const locked = isLocked(templates[active]);

  return (
    <div className="vyn-meta-screen">
      <div className="vyn-meta-main">
        {editing && (
          <div className="vyn-meta-banner" role="status">
            {editing.kind === "folder" ? (
              <>
                <b>Folder Template</b> {lastSegment(editing.folder)} — checked, filled fields save as this folder's XMP
                template
              </>
            ) : (
              <>
                <b>Default XMP Template</b> — checked, filled fields save as the default template for folders without
                their own (drives Quillmark AND Tagwise)
              </>
            )}
          </div>
        )}
        <p className="vyn-meta-selection">
          {n === 0 ? "No selection · Ctrl+I from Browse" : `${n} ${n === 1 ? "photo" : "photos"} · from Browse`}
          {n > 0 && folder && <> <EffectiveRosterBadge folder={folder} /></>}
        </p>
        <div className="vyn-meta-templatebar">
          <label>
            Template{" "}
            <select aria-label="Template" value={active} onChange={(e) => pickTemplate(e.target.value)}>
              {Object.keys(templates).map((t) => (
                <option key={t} value={t}>
                  {t}
                </option>
              ))}
            </select>
          </label>
          <label
            title={
              unsavedSet
                ? `Not saved into “${active}” yet — Apply will use what's shown here, but the template keeps its saved set until you press Save`
                : "Which Shotmark set {exif_b}..{exif_f} resolve against"
            }
          >
            {unsavedSet ? "Shotmark •" : "Shotmark"}{" "}
            <select
              aria-label="Shotmark set"
              title="Which Shotmark set {exif_b}..{exif_f} resolve against"
              value={form.shotmarkSetId === null ? "" : String(form.shotmarkSetId)}
              onChange={(e) => void pickSet(e.target.value)}
            >
              <option value="">{noneLabel}</option>
              {sets.map((s) => (
                <option key={s.id} value={s.id}>
                  {s.name}
                </option>
              ))}
              <option value="new">New set…</option>
              {form.shotmarkSetId !== null && <option value="edit">Edit this set…</option>}
              <option value="manage">Manage sets…</option>
            </select>
          </label>
          {local && (
            <span className="vyn-meta-local" title="Only this Apply uses it — the i view, Tagwise and ingest all read the binding">
              this screen only{" "}
              <button type="button" className="vyn-text-button" onClick={() => void bindHere()}>
                use for this folder
              </button>{" "}
              <button type="button" className="vyn-text-button" onClick={() => void bindEverywhere()}>
                use everywhere
              </button>
            </span>
          )}
        </div>
        <div className="vyn-meta-buttons">
          <button
            type="button"
            disabled={locked}
            title={locked ? "Locked by your team — Save As… keeps a local copy" : "Save current field values to the active template"}
            onClick={() => void save()}
          >
            Save
          </button>
          <button type="button" title="Save current field values as a new named template" onClick={() => setDialog({ kind: "saveAs" })}>
            Save As…
          </button>
          <button type="button" title="Rename or delete saved templates" onClick={() => setDialog({ kind: "manage" })}>
            Manage…
          </button>
          <button
            type="button"
            title="Apply the Default XMP template (Settings → Tagwise Metadata) to this one. Token sets with a Replaces value swap in first. Empty fields take the default's text. Where the default includes {person_name} and a filled field doesn't, it's added to the end, even if the field holds other tokens. Other filled fields stay as they are."
            onClick={() => void personDefaults()}
          >
            Person Defaults
          </button>
          <button type="button" title="Load values from a standalone .xmp file" onClick={() => void pickXmp()}>
            Load XMP…
          </button>
          <button type="button" title="Write checked fields to a standalone .xmp file" onClick={() => void exportXmp()}>
            Export XMP…
          </button>
          <button
            type="button"
            title="Clear all field values and apply checkboxes"
            onClick={() => changeValues(completeTemplate({ shotmarkSetId: form.shotmarkSetId, mode: form.mode }), null)}
          >
            Clear
          </button>
          <span className="vyn-spacer" />
          <button type="button" onClick={cancel}>
            Cancel
          </button>
          {editing ? (
            <button
              type="button"
              className="vyn-primary"
              title={
                editing.kind === "folder"
                  ? "Save these fields as the folder's XMP template and return to Browse"
                  : "Save these fields as the unified Default XMP template (folders without their own template use it)"
              }
              onClick={() => void saveEdited()}
            >
              {editing.kind === "folder" ? "Save to Folder" : "Save as Default"}
            </button>
          ) : (
            <>
              <button type="button" title="Keep your edits and close the editor (Esc)" onClick={leave}>
                Save &amp; Close
              </button>
              <button
                type="button"
                className="vyn-primary"
                data-action="apply"
                disabled={n === 0 || applying}
                title={
                  progress
                    ? `Writing photo ${progress.done + 1} of ${n}. Each one is a separate write, so closing now leaves the rest untouched.`
                    : undefined
                }
                onClick={() => void apply()}
              >
                {applyLabel}
              </button>
              {applying && progress?.phase === "writing" && (
                <button
                  type="button"
                  disabled={stopping}
                  title="Stop after the photos already in flight. Nothing further is written; what has been written stays."
                  onClick={cancelRun}
                >
                  {stopping ? "Stopping…" : "Cancel"}
                </button>
              )}
            </>
          )}
        </div>
        <details className="vyn-meta-help">
          <summary>Help</summary>
          <p>
            <b>Load XMP…</b> {LOAD_HELP}
          </p>
          <p>
            <b>Export XMP…</b> {EXPORT_HELP}
          </p>
        </details>
        <FieldForm
          state={form}
          completion={completion}
          onFocusField={(id, el) => (focused.current = { id, el })}
          onValue={(id, value) =>
            changeValues({ ...form, values: { ...form.values, [id]: value }, apply: { ...form.apply, [id]: true } }, id)
          }
          onApply={(ids, checked) => setForm({ ...form, apply: { ...form.apply, ...Object.fromEntries(ids.map((i) => [i, checked])) } })}
          onMode={(ids: string[], mode: ApplyMode) =>
            setForm({ ...form, mode: { ...form.mode, ...Object.fromEntries(ids.map((i) => [i, mode])) } })
          }
        />
      </div>
      <TokenRail
        insert={insert}
        codes={codes}
        rosters={rosters}
        attachedRoster={attachedRoster}
        onAttachRoster={setAttachedRoster}
      />
      {dialog?.kind === "saveAs" && (
        <SaveAsDialog templates={templates} onClose={() => setDialog(null)} onSave={(name) => void saveAsNamed(name)} />
      )}
      {dialog?.kind === "manage" && (
        <ManageTemplatesDialog
          templates={templates}
          active={active}
          onClose={() => setDialog(null)}
          onRename={rename}
          onDelete={remove}
          onShare={share}
        />
      )}
      {dialog?.kind === "load" && (
        <LoadXmpDialog
          fileName={dialog.name}
          onClose={() => setDialog(null)}
          onChoose={(how) => {
            changeValues({ ...form, ...applyLoaded(form, dialog.fields, how) }, null);
            showToast(loadedNotice(dialog.fields, dialog.name), "success");
            setDialog(null);
          }}
        />
      )}
      {dialog?.kind === "shotmark" && (
        <ShotmarkEditor
          set={dialog.set}
          onClose={() => setDialog(null)}
          onSaved={() => {
            const wasNew = dialog.set === null;
            setDialog(null);
            void reloadSets().then((list) => {
              if (!wasNew || list.length === 0) return;
              const newest = list.reduce((a, b) => (b.id > a.id ? b : a));
              setForm((f) => ({ ...f, shotmarkSetId: newest.id }));
            });
          }}
        />
      )}
    </div>
  );
}
