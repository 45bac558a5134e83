// The roster binding dialog of a folder: which roster the folder and its
// subfolders use, picked from the library, built from the feed or a template,
// or imported from a file.
import { useEffect, useMemo, useRef, useState } from "react";
import { confirmDialog } from "../../../core/nativeDialogs";
import { invoke } from "../../../core/invoke";
import type { RosterBindingDialogProps } from "../../../app/notices/RosterBindingHost";
import {
  folderName,
  raiseRosterBindingChanged,
  rowsText,
  type EffectiveRoster,
  type FolderRosterBinding,
} from "../../../rosters/binding";
import { Modal } from "../../../services/modal/Modal";
import { useToast } from "../../../services/toast/ToastProvider";
import { RosterEditor } from "../RosterEditor";
import { errorText, fetchedDate, plural, sourceLabel, type RosterSummary } from "../common";
import { BuilderTab } from "./BuilderTab";
import type { BindingTab, BuilderHandle, BuilderSeed, TemplateSummary } from "./types";
import { EMPTY_IMPORT, ImportFileTab, importDirty, importTabProblem, saveImportedRoster, type ImportFileState } from "./ImportFileTab";
import "../rosters.css";

const TAB_LABELS: { id: BindingTab; label: string }[] = [
  { id: "existing", label: "Existing roster" },
  { id: "build", label: "Build new" },
  { id: "template", label: "From template" },
  { id: "import", label: "Import a file" },
];

interface RosterVersion {
  id: number;
  origin: string;
  row_count: number;
  created_at: string;
  is_current: boolean;
}

interface Loaded {
  templates: TemplateSummary[];
  leagues: { value: string; label: string }[];
  own: FolderRosterBinding | null;
  effective: EffectiveRoster;
  codeSets: { id: number; name: string; column_count: number; row_count?: number | null }[];
  defaultTemplateId: number | null;
}

// The folder's own default template, else the one in the setting.
async function defaultTemplateFor(folder: string): Promise<number | null> {
  try {
    const own = await invoke<number | null>("folder_template_default_effective", { folderPath: folder });
    if (typeof own === "number" && own > 0) return own;
  } catch {
    // falls through to the setting
  }
  try {
    const text = await invoke<string | null>("settings_get", { key: "roster_default_template_id" });
    const n = Number(text);
    return Number.isFinite(n) && n > 0 ? n : null;
  } catch {
    return null;
  }
}

export function RosterBindingDialog({ folder, onClose }: RosterBindingDialogProps) {
  const { showToast } = useToast();
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [tab, setTab] = useState<BindingTab>("existing");
  const [own, setOwn] = useState<FolderRosterBinding | null>(null);
  const [bound, setBound] = useState<RosterSummary | null>(null);
  const [inherited, setInherited] = useState<RosterSummary | null | "failed">(null);
  const [cascade, setCascade] = useState(true);
  const [pin, setPin] = useState<number | null>(null);
  const [rosters, setRosters] = useState<RosterSummary[] | null>(null);
  const [picked, setPicked] = useState<number | null>(null);
  const [versions, setVersions] = useState<RosterVersion[]>([]);
  const [filter, setFilter] = useState("");
  const [saving, setSaving] = useState(false);
  const [editing, setEditing] = useState(false);
  const [importState, setImportState] = useState<ImportFileState>(EMPTY_IMPORT);
  const [seed, setSeed] = useState<BuilderSeed | null>(null);
  const builder = useRef<BuilderHandle | null>(null);
  const [builderDirty, setBuilderDirty] = useState(false);

  // Opening: every load in parallel; one failure shows one toast.
  useEffect(() => {
    let live = true;
    setLoaded(null);
    setTab("existing");
    setImportState(EMPTY_IMPORT);
    setRosters(null);
    setFilter("");
    void (async () => {
      try {
        const [templates, leagues, ownBinding, effective, codeSets, defaultTemplateId] = await Promise.all([
          invoke<TemplateSummary[]>("roster_templates_list"),
          // Without the feed the dialog still works from the library and from files.
          invoke<{ value: string; label: string }[]>("roster_linecast_leagues").catch((err: unknown) => {
            showToast(`Load failed: ${errorText(err)}`, "error");
            return [];
          }),
          invoke<FolderRosterBinding | null>("roster_binding_get", { folderPath: folder }),
          invoke<EffectiveRoster>("roster_effective_for_folder", { folderPath: folder }),
          invoke<Loaded["codeSets"]>("code_sets_list"),
          defaultTemplateFor(folder),
        ]);
        if (!live) return;
        setLoaded({ templates, leagues, own: ownBinding, effective, codeSets, defaultTemplateId });
        setOwn(ownBinding);
        if (ownBinding) {
          setCascade(ownBinding.cascade);
          setPin(ownBinding.version_id);
          setPicked(ownBinding.roster_id);
          const r = await invoke<RosterSummary | null>("rosters_get", { id: ownBinding.roster_id }).catch(() => null);
          if (live) setBound(r);
          setSeed({ kind: "own", binding: ownBinding, roster: r, templateId: ownBinding.template_id ?? effective.template_id });
        } else {
          setCascade(true);
          setPin(null);
          setPicked(null);
          setBound(null);
          if (effective.roster_id !== null && effective.inherited_from !== null) {
            invoke<RosterSummary | null>("rosters_get", { id: effective.roster_id }).then(
              (r) => live && setInherited(r ?? "failed"),
              () => live && setInherited("failed"),
            );
          }
          if (effective.template_id !== null && effective.home_team) {
            setSeed({ kind: "inherited", effective, folderName: folderName(folder) });
            setTab("template");
          } else {
            setSeed({ kind: "fresh", templateId: defaultTemplateId, folderName: folderName(folder) });
          }
        }
      } catch (err) {
        if (live) showToast(`Load failed: ${errorText(err)}`, "error");
      }
    })();
    return () => {
      live = false;
    };
  }, [folder, showToast]);

  // The library, the first time the tab shows.
  useEffect(() => {
    if (tab !== "existing" || rosters !== null || !loaded) return;
    invoke<RosterSummary[]>("rosters_list").then(
      (list) => setRosters(list),
      (err) => {
        setRosters([]);
        showToast(`Load rosters failed: ${errorText(err)}`, "error");
      },
    );
  }, [tab, rosters, loaded, showToast]);

  useEffect(() => {
    if (picked === null) {
      setVersions([]);
      return;
    }
    let live = true;
    invoke<RosterVersion[]>("roster_versions_list", { rosterId: picked }).then(
      (v) => live && setVersions(Array.isArray(v) ? v : []),
      () => live && setVersions([]),
    );
    return () => {
      live = false;
    };
  }, [picked]);

  const pick = (id: number) => {
    setPicked(id);
    setPin(own && id === own.roster_id ? own.version_id : null);
  };

  const shown = useMemo(() => {
    const list = (rosters ?? []).filter((r) => !r.archived_at || r.id === picked || r.id === own?.roster_id);
    const sorted = own ? [...list.filter((r) => r.id === own.roster_id), ...list.filter((r) => r.id !== own.roster_id)] : list;
    const f = filter.trim().toLowerCase();
    return f ? sorted.filter((r) => r.name.toLowerCase().includes(f) || (r.league ?? "").toLowerCase().includes(f)) : sorted;
  }, [rosters, picked, own, filter]);

  const finish = () => {
    raiseRosterBindingChanged(folder);
    onClose();
  };

  const setRoster = async () => {
    if (picked === null) {
      showToast("Pick a roster from the list", "error");
      return;
    }
    setSaving(true);
    try {
      const same = own !== null && own.roster_id === picked;
      await invoke("roster_binding_upsert", {
        input: {
          folder_path: folder,
          roster_id: picked,
          cascade,
          version_id: pin,
          league: same ? own.league : null,
          home_team: same ? own.home_team : null,
          template_id: same ? own.template_id : null,
        },
      });
      showToast(pin !== null ? "Roster set — pinned to the selected version" : "Roster set for this folder", "success");
      finish();
    } catch (err) {
      showToast(`Set failed: ${errorText(err)}`, "error");
    } finally {
      setSaving(false);
    }
  };

  const importAndSet = async () => {
    const problem = importTabProblem(importState);
    if (problem) {
      showToast(problem, "error");
      return;
    }
    setSaving(true);
    try {
      const { rosterId, rows } = await saveImportedRoster(importState);
      await invoke("roster_binding_upsert", {
        input: { folder_path: folder, roster_id: rosterId, cascade, league: null, home_team: null, template_id: null },
      });
      showToast(`Imported ${plural(rows, "row")} and set for this folder`, "success");
      finish();
    } catch (err) {
      showToast(`Upload + set failed: ${errorText(err)}`, "error");
    } finally {
      setSaving(false);
    }
  };

  const saveBuilt = async () => {
    if (!builder.current) return;
    setSaving(true);
    try {
      const ok = await builder.current.save(cascade);
      if (ok) finish();
    } finally {
      setSaving(false);
    }
  };

  const clearBinding = async () => {
    if (!(await confirmDialog("Remove this folder's roster binding? Subfolders will fall back to whatever the parent folder cascades.")))
      return;
    try {
      await invoke("roster_binding_delete", { folderPath: folder });
      showToast("Binding cleared", "success");
      setOwn(null);
      setBound(null);
      setPicked(null);
      setPin(null);
      raiseRosterBindingChanged(folder);
    } catch (err) {
      showToast(`Clear failed: ${errorText(err)}`, "error");
    }
  };

  const building = tab === "build" || tab === "template";
  const save = tab === "existing" ? setRoster : tab === "import" ? importAndSet : saveBuilt;
  const saveLabel = tab === "existing" ? "Set roster" : tab === "import" ? "Import + set" : own ? "Update" : "Save";
  const saveDisabled =
    saving ||
    !loaded ||
    (tab === "existing" && picked === null) ||
    (tab === "import" && (!importState.answer || importState.name.trim() === ""));
  const dirty =
    (tab === "existing" && picked !== null && picked !== (own?.roster_id ?? null)) ||
    (tab === "import" && importDirty(importState)) ||
    (building && builderDirty);
  const effective = loaded?.effective;
  const pickedRoster = (rosters ?? []).find((r) => r.id === picked) ?? null;

  return (
    <Modal
      title={`${own ? "Edit roster" : "Set roster"} — ${folderName(folder)}`}
      className="roster-dialog roster-binding"
      onClose={onClose}
      dirty={dirty}
      onSave={async () => void (await save())}
      actions={
        <>
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          {own && building && (
            <button type="button" className="vyn-danger" onClick={() => void clearBinding()}>
              Clear binding
            </button>
          )}
          <button type="button" className="vyn-primary" disabled={saveDisabled} aria-busy={saving} onClick={() => void save()}>
            {saveLabel}
          </button>
        </>
      }
    >
      <p className="roster-binding-path">
        <code>{folder}</code>
      </p>
      {!own && effective && effective.roster_id !== null && effective.inherited_from !== null && (
        <div className="roster-banner" data-banner="inherited">
          <strong>Inherited from {folderName(effective.inherited_from)}</strong>{" "}
          {inherited && inherited !== "failed" ? inherited.name : inherited === "failed" ? "a roster on a parent folder" : ""}
          {inherited && inherited !== "failed" && (
            <span className="vyn-muted">
              {" "}
              {inherited.league ?? ""} · {rowsText(inherited.row_count ?? 0)} · tagging in this folder already uses it
            </span>
          )}
          <p className="vyn-muted">
            Setting a roster here overrides it for this folder and everything under it. Leave it alone to keep following the
            parent.
          </p>
        </div>
      )}
      {own && (
        <div className="roster-banner" data-banner="current">
          <strong>Currently set</strong> {bound?.name ?? `roster #${own.roster_id}`}
          <span className="vyn-muted">
            {" "}
            {bound?.league ?? ""} · {rowsText(bound?.row_count ?? 0)} · {sourceLabel(bound?.source_kind)}
            {own.version_id !== null && " · pinned to a version"}
          </span>{" "}
          <button type="button" disabled={!bound} onClick={() => setEditing(true)}>
            Edit roster…
          </button>
          {bound?.source_kind === "linecast" && (
            <button type="button" onClick={() => setTab("template")}>
              Change the team…
            </button>
          )}
        </div>
      )}
      <div className="roster-binding-tabs" role="tablist">
        {TAB_LABELS.map((t) => (
          <button key={t.id} type="button" role="tab" aria-selected={t.id === tab} data-tab={t.id} onClick={() => setTab(t.id)}>
            {t.label}
          </button>
        ))}
      </div>
      {building && own && (
        <p className="vyn-muted">
          Editing the roster already bound to this folder. Save updates it in place — the library won't accumulate duplicates.
        </p>
      )}
      {!loaded ? (
        <p className="vyn-muted">Loading…</p>
      ) : tab === "existing" ? (
        <div data-binding-tab="existing">
          <label className="vyn-field">
            Filter rosters
            <input value={filter} placeholder="name or league" onChange={(e) => setFilter(e.target.value)} />
          </label>
          {rosters === null ? (
            <p className="vyn-muted">Loading library…</p>
          ) : rosters.length === 0 ? (
            <p className="vyn-muted">No saved rosters yet. Switch to "Build new", "From template" or "Import a file".</p>
          ) : shown.length === 0 ? (
            <p className="vyn-muted">No matches for "{filter.trim()}".</p>
          ) : (
            <ul className="roster-binding-list">
              {shown.map((r) => (
                <li key={r.id} data-roster-id={r.id}>
                  <label>
                    <input type="radio" name="binding-roster" checked={picked === r.id} onChange={() => pick(r.id)} /> {r.name}
                    {own?.roster_id === r.id && <span className="roster-badge">Currently set</span>}{" "}
                    <span className="vyn-muted">
                      {r.league ?? ""} · {rowsText(r.row_count ?? 0)}
                      {r.last_fetched_at && ` · fetched ${fetchedDate(r.last_fetched_at)}`}
                    </span>
                  </label>
                </li>
              ))}
            </ul>
          )}
          {pickedRoster && versions.length > 1 && (
            <label className="vyn-field">
              Roster version
              <select value={pin ?? ""} onChange={(e) => setPin(e.target.value === "" ? null : Number(e.target.value))}>
                <option value="">Latest (follows refreshes)</option>
                {versions.map((v) => (
                  <option key={v.id} value={v.id}>
                    {fetchedDate(v.created_at)} · {rowsText(v.row_count)} · {v.origin}
                    {v.is_current ? " · current" : ""}
                  </option>
                ))}
              </select>
            </label>
          )}
          {pin !== null && (
            <p className="vyn-muted">
              Pinned: this folder keeps resolving this exact squad, even after the roster refreshes. New tags are stamped with
              this version.
            </p>
          )}
          <label className="vyn-check">
            <input type="checkbox" checked={cascade} onChange={(e) => setCascade(e.target.checked)} /> Cascade to subfolders
          </label>
          <p className="vyn-muted">Subfolders without their own roster inherit this one.</p>
        </div>
      ) : tab === "import" ? (
        <ImportFileTab
          state={importState}
          onChange={setImportState}
          cascade={cascade}
          onCascade={setCascade}
          onError={(t) => showToast(t, "error")}
        />
      ) : (
        seed && (
          <BuilderTab
            key={`${folder}\n${tab}`}
            ref={builder}
            mode={tab === "template" ? "template" : "build"}
            folder={folder}
            seed={seed}
            own={own}
            templates={loaded.templates}
            leagues={loaded.leagues}
            codeSets={loaded.codeSets}
            cascade={cascade}
            onCascade={setCascade}
            onDirty={setBuilderDirty}
          />
        )
      )}
      {editing && bound && (
        <Modal title={`Edit roster — ${bound.name}`} className="roster-dialog roster-binding-editor" onClose={() => setEditing(false)}>
          <RosterEditor rosterId={bound.id} />
        </Modal>
      )}
    </Modal>
  );
}
