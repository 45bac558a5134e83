// The left column of the people screen: local organizations with their
// categories and teams and the number of people in each, the forms that make,
// rename and delete them, and the rows that take dropped people.
import { useEffect, useState, type DragEvent, type ReactNode } from "react";
import { invoke } from "../../core/invoke";
import { storageSet } from "../../core/storage";
import { useToast } from "../../services/toast/ToastProvider";
import {
  STORAGE_EXPANDED_ORGS,
  SUBJECTS_DRAG_TYPE,
  categoryDeleteRefusal,
  errorText,
  peopleCount,
  subcategoryDeleteRefusal,
  subcategoryLabel,
  teamApplyHint,
  trimOrNull,
  type Category,
  type Organization,
  type Scope,
  type Subcategory,
} from "../../people/model";
import { FolderIcon } from "../../theme/icons";

export interface RailData {
  categories: Category[];
  subcategories: Subcategory[];
  uncategorized: number;
}

export interface SubjectsRailProps {
  organizations: Organization[]; // local ones, in list order
  rail: Map<number, RailData>;
  viewedOrgId: number | null;
  scope: Scope;
  // A Cloud item is chosen: no local row is active, and no row takes dropped people.
  cloudSelected: boolean;
  // The Cloud section, below the local tree.
  cloudSection?: ReactNode;
  expanded: Set<number>;
  setExpanded: (next: Set<number>) => void;
  onChoose: (orgId: number, scope: Scope) => void;
  onScopeChange: (scope: Scope) => void;
  onReloadRail: () => void;
  onReloadList: () => void;
  onDropPeople: (orgId: number, categoryId: number, subcategoryId: number | null) => void;
  onNewOrganization: () => void;
  onEditOrganization: (org: Organization) => void;
}

const NO_AUTOFIX = { autoCapitalize: "off", autoCorrect: "off", autoComplete: "off", spellCheck: false } as const;

export function carriesSubjects(e: Pick<DragEvent, "dataTransfer">): boolean {
  return Array.from(e.dataTransfer?.types ?? []).includes(SUBJECTS_DRAG_TYPE);
}

function DropRow(props: {
  accepts: boolean;
  onDrop: () => void;
  className: string;
  depth: number;
  children: ReactNode;
  onClick: () => void;
  testId?: string;
}) {
  const [over, setOver] = useState(false);
  const handlers = props.accepts
    ? {
        onDragOver: (e: DragEvent) => {
          if (!carriesSubjects(e)) return;
          e.preventDefault();
          setOver(true);
        },
        onDragLeave: () => setOver(false),
        onDrop: (e: DragEvent) => {
          setOver(false);
          if (!carriesSubjects(e)) return;
          e.preventDefault();
          props.onDrop();
        },
      }
    : {};
  return (
    <div
      className={`${props.className} ${over ? "vyn-drop-over" : ""}`}
      style={{ paddingLeft: 8 + props.depth * 14 }}
      onClick={props.onClick}
      data-testid={props.testId}
      {...handlers}
    >
      {props.children}
    </div>
  );
}

interface TeamFields {
  name: string;
  team: string;
  base: string;
}
const EMPTY_TEAM: TeamFields = { name: "", team: "", base: "" };

function TeamInputs({
  fields,
  set,
  namePlaceholder,
  focusName = true,
}: {
  fields: TeamFields;
  set: (f: TeamFields) => void;
  namePlaceholder?: string;
  focusName?: boolean;
}) {
  return (
    <>
      <input
        aria-label="Subcategory"
        placeholder={namePlaceholder}
        value={fields.name}
        autoFocus={focusName}
        onChange={(e) => set({ ...fields, name: e.target.value })}
      />
      <input
        aria-label="Team / School"
        placeholder="e.g., State University"
        value={fields.team}
        onChange={(e) => set({ ...fields, team: e.target.value })}
      />
      <input
        aria-label="Person ID base"
        placeholder="e.g., bvol"
        value={fields.base}
        {...NO_AUTOFIX}
        onChange={(e) => set({ ...fields, base: e.target.value })}
      />
    </>
  );
}

export function SubjectsRail(props: SubjectsRailProps) {
  const { showToast } = useToast();
  const { organizations, rail, viewedOrgId, scope, cloudSelected, expanded } = props;
  const [expandedCats, setExpandedCats] = useState<Set<number>>(new Set());
  const [newCategoryOrg, setNewCategoryOrg] = useState<number | null>(null);
  const [newCategory, setNewCategory] = useState({ category: "", ...EMPTY_TEAM });
  const [newSubOf, setNewSubOf] = useState<number | null>(null);
  const [newSub, setNewSub] = useState<TeamFields>(EMPTY_TEAM);
  const [editing, setEditing] = useState<Subcategory | null>(null);
  const [edit, setEdit] = useState<TeamFields>(EMPTY_TEAM);

  useEffect(() => storageSet(STORAGE_EXPANDED_ORGS, JSON.stringify([...expanded])), [expanded]);

  const toggleOrg = (id: number, open?: boolean) => {
    const next = new Set(expanded);
    if (open ?? !next.has(id)) next.add(id);
    else next.delete(id);
    props.setExpanded(next);
  };
  const toggleCat = (id: number, open?: boolean) =>
    setExpandedCats((prev) => {
      const next = new Set(prev);
      if (open ?? !next.has(id)) next.add(id);
      else next.delete(id);
      return next;
    });

  const active = (orgId: number, s: Scope) => {
    if (cloudSelected || viewedOrgId !== orgId || scope.kind !== s.kind) return false;
    if (s.kind === "category" && scope.kind === "category") return s.categoryId === scope.categoryId;
    if (s.kind === "subcategory" && scope.kind === "subcategory") return s.subcategoryId === scope.subcategoryId;
    return true;
  };

  const createTeam = (categoryId: number, f: TeamFields) =>
    invoke("subcategories_create", {
      payload: {
        category_id: categoryId,
        name: f.name.trim(),
        display_name: null,
        description: null,
        team_name: trimOrNull(f.team),
        reference_base: trimOrNull(f.base),
      },
    });

  const saveNewCategory = async (orgId: number) => {
    try {
      const category = await invoke<Category>("categories_create", {
        payload: { organization_id: orgId, name: newCategory.category.trim(), description: null },
      });
      await createTeam(category.id, newCategory);
      showToast("Category created", "success");
      props.onChoose(orgId, { kind: "category", categoryId: category.id });
      setNewCategoryOrg(null);
      setNewCategory({ category: "", ...EMPTY_TEAM });
      props.onReloadRail();
    } catch (err) {
      showToast(`Create failed: ${errorText(err)}`, "error");
    }
  };

  const saveNewSub = async (categoryId: number) => {
    try {
      await createTeam(categoryId, newSub);
      showToast("Subcategory created", "success");
      setNewSubOf(null);
      setNewSub(EMPTY_TEAM);
      props.onReloadRail();
    } catch (err) {
      showToast(`Create failed: ${errorText(err)}`, "error");
    }
  };

  const saveEdit = async () => {
    if (!editing) return;
    const newTeam = edit.team.trim();
    const oldTeam = (editing.team_name ?? "").trim();
    try {
      await invoke("subcategories_update", {
        payload: {
          id: editing.id,
          name: edit.name.trim(),
          display_name: editing.display_name ?? null,
          description: null,
          team_name: trimOrNull(edit.team),
          reference_base: trimOrNull(edit.base),
        },
      });
      let applied = 0;
      if (newTeam !== "" && newTeam !== oldTeam) {
        applied = await invoke<number>("subcategory_apply_team", {
          subcategoryId: editing.id,
          teamName: newTeam,
          oldTeamName: oldTeam === "" ? null : oldTeam,
        });
      }
      showToast(applied > 0 ? `Saved — team applied to ${peopleCount(applied)}` : "Subcategory saved", "success");
      setEditing(null);
      props.onReloadRail();
      props.onReloadList();
    } catch (err) {
      showToast(`Save failed: ${errorText(err)}`, "error");
    }
  };

  const deleteCategory = async (c: Category) => {
    const refusal = categoryDeleteRefusal(c);
    if (refusal) {
      showToast(refusal, "error");
      return;
    }
    try {
      await invoke("categories_delete", { id: c.id });
      showToast(`${c.name} deleted`, "success");
      if (
        viewedOrgId === c.organization_id &&
        (scope.kind === "category" || scope.kind === "subcategory") &&
        scope.categoryId === c.id
      )
        props.onScopeChange({ kind: "all" });
      props.onReloadRail();
    } catch (err) {
      showToast(`Delete failed: ${errorText(err)}`, "error");
    }
  };

  const deleteSubcategory = async (s: Subcategory) => {
    const refusal = subcategoryDeleteRefusal(s);
    if (refusal) {
      showToast(refusal, "error");
      return;
    }
    try {
      await invoke("subcategories_delete", { id: s.id });
      showToast("Subcategory deleted", "success");
      if (scope.kind === "subcategory" && scope.subcategoryId === s.id)
        props.onScopeChange({ kind: "category", categoryId: s.category_id });
      props.onReloadRail();
    } catch (err) {
      showToast(`Delete failed: ${errorText(err)}`, "error");
    }
  };

  const stop = (fn: () => void) => (e: { stopPropagation: () => void }) => {
    e.stopPropagation();
    fn();
  };

  const editHint = editing ? teamApplyHint(edit.team, editing.team_name) : null;

  return (
    <aside className="vyn-people-rail" aria-label="Organizations">
      <div className="vyn-rail-heading">
        <h3>Organizations</h3>
        <button type="button" className="vyn-text-button" title="Create another organization" onClick={props.onNewOrganization}>
          + New org
        </button>
      </div>
      {organizations.length === 0 && <p className="vyn-muted">No organizations yet.</p>}
      {organizations.map((org) => {
        const data = rail.get(org.id);
        const open = expanded.has(org.id);
        const count = data
          ? data.categories.reduce((sum, c) => sum + (c.subject_count ?? 0), 0) + data.uncategorized
          : null;
        return (
          <div key={org.id} className="vyn-rail-group">
            <DropRow
              accepts={false}
              onDrop={() => {}}
              depth={0}
              className={`vyn-rail-row ${active(org.id, { kind: "all" }) ? "vyn-active" : ""}`}
              testId={`org-row-${org.id}`}
              onClick={() => {
                props.onChoose(org.id, { kind: "all" });
                if (!open) toggleOrg(org.id, true);
              }}
            >
              <FolderIcon />
              <span className="vyn-rail-name">{org.name}</span>
              <span className="vyn-rail-actions">
                <button
                  type="button"
                  title="New category in this organization"
                  onClick={stop(() => {
                    setNewCategoryOrg(org.id);
                    toggleOrg(org.id, true);
                  })}
                >
                  +
                </button>
                <button
                  type="button"
                  title="Organization settings: name, type and notes"
                  onClick={stop(() => props.onEditOrganization(org))}
                >
                  ✎
                </button>
              </span>
              <button
                type="button"
                className="vyn-chevron"
                aria-label={open ? "Collapse" : "Expand"}
                onClick={stop(() => toggleOrg(org.id))}
              >
                {open ? "▾" : "▸"}
              </button>
              {count !== null && <span className="vyn-count">{count}</span>}
            </DropRow>
            {open && (
              <div>
                {newCategoryOrg === org.id && (
                  <form
                    className="vyn-rail-form"
                    onSubmit={(e) => {
                      e.preventDefault();
                      void saveNewCategory(org.id);
                    }}
                  >
                    <input
                      aria-label="Category"
                      placeholder="e.g., State University"
                      value={newCategory.category}
                      autoFocus
                      onChange={(e) => setNewCategory({ ...newCategory, category: e.target.value })}
                    />
                    <TeamInputs
                      fields={newCategory}
                      namePlaceholder="e.g., 2025-26 Beach Volleyball"
                      focusName={false}
                      set={(f) => setNewCategory({ ...newCategory, ...f })}
                    />
                    <div className="vyn-row">
                      <button type="button" onClick={() => setNewCategoryOrg(null)}>
                        Cancel
                      </button>
                      <button
                        type="submit"
                        disabled={newCategory.category.trim() === "" || newCategory.name.trim() === ""}
                      >
                        Save
                      </button>
                    </div>
                  </form>
                )}
                {(data?.categories ?? []).map((c) => {
                  const subs = (data?.subcategories ?? []).filter((s) => s.category_id === c.id);
                  const inScope =
                    viewedOrgId === org.id &&
                    (scope.kind === "category" || scope.kind === "subcategory") &&
                    scope.categoryId === c.id;
                  const catOpen = expandedCats.has(c.id) || inScope;
                  return (
                    <div key={c.id}>
                      <DropRow
                        accepts={!cloudSelected}
                        onDrop={() => props.onDropPeople(org.id, c.id, null)}
                        depth={1}
                        className={`vyn-rail-row ${active(org.id, { kind: "category", categoryId: c.id }) ? "vyn-active" : ""}`}
                        testId={`category-row-${c.id}`}
                        onClick={() => {
                          props.onChoose(org.id, { kind: "category", categoryId: c.id });
                          if (subs.length > 0 && !catOpen) toggleCat(c.id, true);
                        }}
                      >
                        <span className="vyn-rail-name">{c.name}</span>
                        <span className="vyn-rail-actions">
                          <button
                            type="button"
                            title="Add subcategory"
                            onClick={stop(() => {
                              setNewSubOf(c.id);
                              setNewSub(EMPTY_TEAM);
                              toggleCat(c.id, true);
                            })}
                          >
                            +
                          </button>
                          <button type="button" title="Delete" onClick={stop(() => void deleteCategory(c))}>
                            ✕
                          </button>
                        </span>
                        {subs.length > 0 && (
                          <button
                            type="button"
                            className="vyn-chevron"
                            aria-label={catOpen ? "Collapse" : "Expand"}
                            onClick={stop(() => toggleCat(c.id))}
                          >
                            {catOpen ? "▾" : "▸"}
                          </button>
                        )}
                        <span className="vyn-count">{c.subject_count ?? 0}</span>
                      </DropRow>
                      {(catOpen || newSubOf === c.id) && (
                        <div>
                          {newSubOf === c.id && (
                            <form
                              className="vyn-rail-form"
                              onSubmit={(e) => {
                                e.preventDefault();
                                void saveNewSub(c.id);
                              }}
                            >
                              <TeamInputs fields={newSub} set={setNewSub} namePlaceholder="e.g., Varsity" />
                              {newSub.base.trim() !== "" && (
                                <small className="vyn-muted">
                                  IDs become {newSub.base.trim()}0001, {newSub.base.trim()}0002, and so on.
                                </small>
                              )}
                              <div className="vyn-row">
                                <button type="button" onClick={() => setNewSubOf(null)}>
                                  Cancel
                                </button>
                                <button type="submit" disabled={newSub.name.trim() === ""}>
                                  Save
                                </button>
                              </div>
                            </form>
                          )}
                          {subs.map((s) =>
                            editing?.id === s.id ? (
                              <form
                                key={s.id}
                                className="vyn-rail-form"
                                onSubmit={(e) => {
                                  e.preventDefault();
                                  void saveEdit();
                                }}
                              >
                                <TeamInputs fields={edit} set={setEdit} />
                                {editHint && <small className="vyn-muted">{editHint}</small>}
                                <div className="vyn-row">
                                  <button type="button" onClick={() => setEditing(null)}>
                                    Cancel
                                  </button>
                                  <button type="submit" disabled={edit.name.trim() === ""}>
                                    Save
                                  </button>
                                </div>
                              </form>
                            ) : (
                              <DropRow
                                key={s.id}
                                accepts={!cloudSelected}
                                onDrop={() => props.onDropPeople(org.id, c.id, s.id)}
                                depth={2}
                                className={`vyn-rail-row ${active(org.id, { kind: "subcategory", categoryId: c.id, subcategoryId: s.id }) ? "vyn-active" : ""}`}
                                testId={`subcategory-row-${s.id}`}
                                onClick={() =>
                                  props.onChoose(org.id, { kind: "subcategory", categoryId: c.id, subcategoryId: s.id })
                                }
                              >
                                <span className="vyn-rail-name">{subcategoryLabel(s)}</span>
                                <span className="vyn-rail-actions">
                                  <button
                                    type="button"
                                    title="Edit name, team and Person ID base"
                                    onClick={stop(() => {
                                      setEditing(s);
                                      setEdit({ name: s.name, team: s.team_name ?? "", base: s.reference_base ?? "" });
                                    })}
                                  >
                                    ✎
                                  </button>
                                  <button type="button" title="Delete" onClick={stop(() => void deleteSubcategory(s))}>
                                    ✕
                                  </button>
                                </span>
                                <span className="vyn-count">{s.subject_count ?? 0}</span>
                              </DropRow>
                            ),
                          )}
                        </div>
                      )}
                    </div>
                  );
                })}
                {(data?.uncategorized ?? 0) > 0 && (
                  <DropRow
                    accepts={false}
                    onDrop={() => {}}
                    depth={1}
                    className={`vyn-rail-row vyn-muted ${active(org.id, { kind: "uncategorized" }) ? "vyn-active" : ""}`}
                    onClick={() => props.onChoose(org.id, { kind: "uncategorized" })}
                  >
                    <span className="vyn-rail-name">Uncategorized</span>
                    <span className="vyn-count">{data?.uncategorized}</span>
                  </DropRow>
                )}
                {newCategoryOrg !== org.id && (
                  <button
                    type="button"
                    className="vyn-text-button"
                    style={{ paddingLeft: 8 + 14 }}
                    onClick={() => setNewCategoryOrg(org.id)}
                  >
                    + New category
                  </button>
                )}
              </div>
            )}
          </div>
        );
      })}
      {props.cloudSection}
    </aside>
  );
}
