// The ingest dialog's stamping choices: roster, Shotmark and Tagwise scope
// bound to the folders written, the XMP options and the per-ingest edits.
import { useEffect, useState } from "react";
import { invoke } from "../../core/invoke";
import { storageGet, storageSet } from "../../core/storage";
import { FIELD_CATALOGUE } from "../../metadata/fieldCatalogue";
import { hasToken } from "../../metadata/resolve";
import { loadTemplates, INGEST_TEMPLATE_NAME_KEY, type Templates } from "../../metadata/templates";
import { ingestRosterHelp, ingestRosterLabel, replacementWarning } from "../../rosters/binding";
import { automaticLabel, ingestShotmarkInfo, type NamedSet } from "../../shotmark/choices";
import { Modal } from "../../services/modal/Modal";
import type { Category, Organization, Subcategory } from "../../people/model";
import { ImportRosterDialog } from "../rosters/ImportRosterDialog";
import { NewRosterDialog } from "../rosters/NewRosterDialog";
import type { RunStamping, TagwiseScope } from "../../ingest/runSlot";

export const XMP_OVERWRITE_KEY = "vyn-local.browse.ingestXmpOverwrite";
export const APPLY_TEMPLATE_KEY = "vyn-local.browse.ingestApplyTemplate";
export const ROSTER_SESSION_KEY = "vyn-local.browse.ingestRosterId";

export interface RosterChoice {
  id: number;
  name: string;
  row_count?: number | null;
  archived_at?: string | null;
}

export interface StampingValues {
  applyXmp: boolean;
  xmpOverwrite: boolean;
  applyTemplate: boolean;
  templateName: string;
  edits: Record<string, string>;
  rosterId: number | null;
  shotmarkSetId: number | null;
  tagwiseScope: TagwiseScope | null;
}

const sessionGet = (key: string) => {
  try {
    return sessionStorage.getItem(key);
  } catch {
    return null;
  }
};
const sessionSet = (key: string, value: string) => {
  try {
    sessionStorage.setItem(key, value);
  } catch {
    // A private window keeps no session values; the choice lasts for this dialog.
  }
};

// The lists the choices pick from, loaded when the dialog opens.
export function useStampingLists() {
  const [templates, setTemplates] = useState<Templates>({});
  const [openTemplate, setOpenTemplate] = useState<string>("");
  const [rosters, setRosters] = useState<RosterChoice[]>([]);
  const [sets, setSets] = useState<NamedSet[]>([]);
  const [loaded, setLoaded] = useState(false);
  const reloadRosters = () =>
    invoke<RosterChoice[]>("rosters_list").then(
      (r) => (setRosters(r ?? []), r ?? []),
      () => [] as RosterChoice[],
    );
  useEffect(() => {
    let live = true;
    void Promise.all([
      loadTemplates(invoke).catch(() => ({ templates: {} as Templates, active: "" })),
      reloadRosters(),
      invoke<NamedSet[]>("shotmark_sets_list").catch(() => [] as NamedSet[]),
    ]).then(([t, , s]) => {
      if (!live) return;
      const stored = storageGet(INGEST_TEMPLATE_NAME_KEY);
      const names = Object.keys(t.templates);
      const pick =
        stored && t.templates[stored] ? stored : t.active && t.templates[t.active] ? t.active : t.templates.Default ? "Default" : (names[0] ?? "");
      setTemplates(t.templates);
      setOpenTemplate(pick);
      setSets(s ?? []);
      setLoaded(true);
    });
    return () => {
      live = false;
    };
  }, []);
  return { templates, openTemplate, rosters, sets, loaded, reloadRosters };
}

export const initialStamping = (applyXmp: boolean): StampingValues => ({
  applyXmp,
  xmpOverwrite: storageGet(XMP_OVERWRITE_KEY) === "true",
  applyTemplate: storageGet(APPLY_TEMPLATE_KEY) !== "false",
  templateName: "",
  edits: {},
  rosterId: null,
  shotmarkSetId: null,
  tagwiseScope: null,
});

export function rememberedRoster(rosters: RosterChoice[]): number | null {
  const id = Number(sessionGet(ROSTER_SESSION_KEY));
  return Number.isInteger(id) && id > 0 && rosters.some((r) => r.id === id) ? id : null;
}

export function runStamping(v: StampingValues, templates: Templates, rosters: RosterChoice[], clearEdits: () => void): RunStamping {
  const roster = v.rosterId === null ? null : (rosters.find((r) => r.id === v.rosterId) ?? { id: v.rosterId, name: null });
  return {
    applyXmp: v.applyXmp,
    xmpOverwrite: v.applyXmp && v.xmpOverwrite,
    applyTemplate: v.applyTemplate && !!templates[v.templateName],
    template: templates[v.templateName] ?? null,
    edits: v.edits,
    roster: roster ? { id: roster.id, name: roster.name } : null,
    shotmarkSetId: v.shotmarkSetId,
    tagwiseScope: v.tagwiseScope,
    clearEdits,
  };
}

interface SectionProps {
  owner: string;
  values: StampingValues;
  change: (patch: Partial<StampingValues>) => void;
  lists: ReturnType<typeof useStampingLists>;
  bindFolder: string;
  toast: (message: string, type?: "info" | "success" | "error") => void;
}

const TOKEN_TITLE =
  "This value contains {tokens} that resolve per photo when the ingest writes. Editing it by hand replaces that behaviour.";

export function IngestStampingSections({ owner, values, change, lists, bindFolder, toast }: SectionProps) {
  const { templates, rosters, sets } = lists;
  const [replaces, setReplaces] = useState<string | null>(null);
  const [rosterDialog, setRosterDialog] = useState<"import" | "new" | null>(null);
  const [scopeOpen, setScopeOpen] = useState(false);
  const template = templates[values.templateName];
  const applied = template ? FIELD_CATALOGUE.filter((f) => template.apply[f.id]) : [];
  const editCount = Object.keys(values.edits).filter((id) => values.edits[id] !== (template?.values[id] ?? "")).length;

  useEffect(() => {
    setReplaces(null);
    if (!bindFolder || values.rosterId === null) return;
    let live = true;
    void replacementWarning(invoke, bindFolder, values.rosterId, rosters).then((w) => live && setReplaces(w));
    return () => {
      live = false;
    };
  }, [bindFolder, values.rosterId, rosters]);

  const pickRoster = (id: number | null) => {
    sessionSet(ROSTER_SESSION_KEY, id === null ? "" : String(id));
    change({ rosterId: id });
  };
  const rosterMade = async (id: number, imported: boolean) => {
    setRosterDialog(null);
    const list = await lists.reloadRosters();
    const name = list.find((r) => r.id === id)?.name;
    pickRoster(id);
    toast(
      imported
        ? `${name || "Imported roster"} imported and selected for this ingest`
        : `${name || "New roster"} selected for this ingest`,
      "success",
    );
  };
  const shown = rosters.filter((r) => !r.archived_at || r.id === values.rosterId);
  const templateNames = Object.keys(templates);

  return (
    <>
      <section className="ingest-bindings" aria-label="Folder bindings">
        <label className="vyn-field">
          Roster
          <select value={values.rosterId ?? ""} onChange={(e) => pickRoster(e.target.value ? Number(e.target.value) : null)}>
            <option value="">— None —</option>
            {shown.map((r) => (
              <option key={r.id} value={r.id}>
                {ingestRosterLabel(r)}
              </option>
            ))}
          </select>
          <span className="vyn-muted">{ingestRosterHelp(values.rosterId !== null)}</span>
          {replaces && <span className="ingest-warning">{replaces}</span>}
        </label>
        <div className="ingest-row">
          <button type="button" title="Import a roster file — it is added to your rosters and selected here" onClick={() => setRosterDialog("import")}>
            Import…
          </button>
          <button
            type="button"
            title="Build a roster: pick the league and teams. It's added to your rosters and selected here"
            onClick={() => setRosterDialog("new")}
          >
            New roster…
          </button>
        </div>
        <label className="vyn-field">
          Shotmark
          <select
            value={values.shotmarkSetId === null ? "auto" : String(values.shotmarkSetId)}
            onChange={(e) => change({ shotmarkSetId: e.target.value === "auto" ? null : Number(e.target.value) })}
          >
            <option value="0">— None —</option>
            <option value="auto">{automaticLabel(template?.shotmarkSetId ?? null, sets)}</option>
            {sets.map((s) => (
              <option key={s.id} value={s.id}>
                {s.name}
              </option>
            ))}
          </select>
          <span className="vyn-muted">{ingestShotmarkInfo(values.shotmarkSetId, sets)}</span>
        </label>
        <div className="ingest-row">
          <span>Tagwise scope: {values.tagwiseScope ? values.tagwiseScope.label : <span className="vyn-muted">none</span>}</span>
          <button
            type="button"
            title="Pick the teams Tagwise should match against in the folders this ingest creates"
            onClick={() => setScopeOpen(true)}
          >
            {values.tagwiseScope ? "Change…" : "Choose…"}
          </button>
          <span className="vyn-muted">{values.tagwiseScope ? "Set on each folder this ingest writes." : "Folders keep whatever scope they have."}</span>
        </div>
      </section>

      <section className="ingest-xmp" aria-label="XMP">
        <label>
          <input type="checkbox" checked={values.applyXmp} onChange={(e) => change({ applyXmp: e.target.checked })} /> Apply XMP sidecars{" "}
          <span className="vyn-muted">· Written to JPEG and TIFF files, copied alongside RAW.</span>
        </label>
        <label>
          <input
            type="checkbox"
            checked={values.xmpOverwrite}
            disabled={!values.applyXmp}
            onChange={(e) => {
              storageSet(XMP_OVERWRITE_KEY, String(e.target.checked));
              change({ xmpOverwrite: e.target.checked });
            }}
          />{" "}
          Overwrite existing <span className="vyn-muted">· Strips the destination's XMP and IPTC before applying the sidecar.</span>
        </label>
        <div className="ingest-row">
          <label>
            <input
              type="checkbox"
              checked={values.applyTemplate}
              onChange={(e) => {
                storageSet(APPLY_TEMPLATE_KEY, String(e.target.checked));
                change({ applyTemplate: e.target.checked });
              }}
            />{" "}
            Apply XMP template
          </label>
          <select
            aria-label="XMP template"
            value={templateNames.length === 0 ? "" : values.templateName}
            disabled={templateNames.length === 0}
            onChange={(e) => {
              storageSet(INGEST_TEMPLATE_NAME_KEY, e.target.value);
              change({ templateName: e.target.value, edits: {} });
            }}
          >
            {templateNames.length === 0 && <option value="">No saved templates</option>}
            {templateNames.map((n) => (
              <option key={n} value={n}>
                {n}
              </option>
            ))}
          </select>
          <span className="vyn-muted">· The selected Ctrl+I template writes to each photo.</span>
        </div>
        {values.applyTemplate && template && applied.length > 0 && (
          <fieldset className="ingest-iptc">
            <legend>IPTC for this ingest</legend>
            {applied.map((f) => {
              const value = values.edits[f.id] ?? template.values[f.id] ?? "";
              const edited = values.edits[f.id] !== undefined && values.edits[f.id] !== (template.values[f.id] ?? "");
              return (
                <label key={f.id} className="vyn-field">
                  <span>
                    {f.label}
                    {edited && <span className="vyn-muted"> · edited</span>}
                    {hasToken(value) && (
                      <span className="vyn-muted" title={TOKEN_TITLE}>
                        {" "}
                        · token
                      </span>
                    )}
                  </span>
                  <input
                    value={value}
                    placeholder="(blank)"
                    onChange={(e) => change({ edits: { ...values.edits, [f.id]: e.target.value } })}
                  />
                </label>
              );
            })}
            {editCount > 0 && (
              <button type="button" onClick={() => change({ edits: {} })}>
                Revert {editCount} {editCount === 1 ? "edit" : "edits"}
              </button>
            )}
            <p className="vyn-muted">Edits apply to these photos only. "{values.templateName}" isn't changed.</p>
          </fieldset>
        )}
      </section>

      {rosterDialog === "import" && (
        <ImportRosterDialog onClose={() => setRosterDialog(null)} onImported={(id) => void rosterMade(id, true)} />
      )}
      {rosterDialog === "new" && <NewRosterDialog onClose={() => setRosterDialog(null)} onCreated={(id) => void rosterMade(id, false)} />}
      {scopeOpen && (
        <ScopePicker
          owner={owner}
          onClose={() => setScopeOpen(false)}
          onPick={(scope) => {
            setScopeOpen(false);
            change({ tagwiseScope: scope });
          }}
        />
      )}
    </>
  );
}

// The least a Tagwise scope needs: an organization, a category and its teams.
function ScopePicker({ owner, onClose, onPick }: { owner: string; onClose: () => void; onPick: (s: TagwiseScope | null) => void }) {
  const [orgs, setOrgs] = useState<Organization[]>([]);
  const [cats, setCats] = useState<Category[]>([]);
  const [teams, setTeams] = useState<Subcategory[]>([]);
  const [org, setOrg] = useState<number | null>(null);
  const [cat, setCat] = useState<number | null>(null);
  const [picked, setPicked] = useState<number[]>([]);
  useEffect(() => void invoke<Organization[]>("organizations_list").then((o) => setOrgs(o ?? []), () => setOrgs([])), []);
  useEffect(() => {
    setCats([]);
    setCat(null);
    if (org !== null) void invoke<Category[]>("categories_list", { organizationId: org }).then((c) => setCats(c ?? []), () => {});
  }, [org]);
  useEffect(() => {
    setTeams([]);
    setPicked([]);
    if (cat !== null) void invoke<Subcategory[]>("subcategories_list", { categoryId: cat }).then((t) => setTeams(t ?? []), () => {});
  }, [cat]);
  const label = () => {
    const names = teams.filter((t) => picked.includes(t.id)).map((t) => t.display_name || t.name);
    const base = [orgs.find((o) => o.id === org)?.name, cats.find((c) => c.id === cat)?.name].filter(Boolean).join(" · ");
    return names.length > 0 ? `${base} · ${names.join(", ")}` : base;
  };
  return (
    <Modal
      title="Tagwise scope"
      onClose={onClose}
      actions={
        <>
          <button type="button" onClick={() => onPick(null)}>
            No scope
          </button>
          <button
            type="button"
            className="vyn-primary"
            disabled={org === null}
            onClick={() => onPick({ label: label(), orgId: org, categoryId: cat, subcategoryIds: picked })}
          >
            Use
          </button>
        </>
      }
    >
      <label className="vyn-field">
        Organization
        <select value={org ?? ""} onChange={(e) => setOrg(e.target.value ? Number(e.target.value) : null)}>
          <option value="">—</option>
          {orgs.map((o) => (
            <option key={o.id} value={o.id}>
              {o.name}
            </option>
          ))}
        </select>
      </label>
      <label className="vyn-field">
        Category
        <select value={cat ?? ""} disabled={org === null} onChange={(e) => setCat(e.target.value ? Number(e.target.value) : null)}>
          <option value="">—</option>
          {cats.map((c) => (
            <option key={c.id} value={c.id}>
              {c.name}
            </option>
          ))}
        </select>
      </label>
      {teams.map((t) => (
        <label key={t.id}>
          <input
            type="checkbox"
            name={`${owner}-scope`}
            checked={picked.includes(t.id)}
            onChange={(e) => setPicked((p) => (e.target.checked ? [...p, t.id] : p.filter((x) => x !== t.id)))}
          />{" "}
          {t.display_name || t.name}
        </label>
      ))}
    </Modal>
  );
}
