// The subject editor (create, change or delete one person) and the move
// dialog (move the selected people to another organization, category or team).
import { useEffect, useState } from "react";
import { invoke } from "../../core/invoke";
import { confirmDialog } from "../../core/nativeDialogs";
import { trace } from "../../core/traceLog";
import { Modal } from "../../services/modal/Modal";
import { useToast } from "../../services/toast/ToastProvider";
import {
  errorText,
  moveToast,
  subcategoryLabel,
  trimOrNull,
  type Category,
  type MoveAnswer,
  type Organization,
  type Subcategory,
  type Subject,
} from "../../people/model";
import { reviewPanels } from "./reviewPanels";

const NO_AUTOFIX = {
  autoCapitalize: "off",
  autoCorrect: "off",
  autoComplete: "off",
  spellCheck: false,
} as const;

const idOrEmpty = (v: number | null | undefined) => (v === null || v === undefined ? "" : String(v));
const numberOrNull = (v: string) => (v === "" ? null : Number(v));

// Categories of an organization and subcategories of a category; a failed read is an empty list.
function useCategories(orgId: number | null, open: boolean): Category[] {
  const [list, setList] = useState<Category[]>([]);
  useEffect(() => {
    let live = true;
    setList([]);
    if (!open || orgId === null) return;
    invoke<Category[]>("categories_list", { organizationId: orgId }).then(
      (l) => live && setList(l),
      () => live && setList([]),
    );
    return () => {
      live = false;
    };
  }, [orgId, open]);
  return list;
}

// The subcategories of the chosen category: null without a category, [] while
// they load or when the read failed.
function useSubcategories(categoryId: string, subId: string, setSubId: (v: string) => void): Subcategory[] | null {
  const [loaded, setLoaded] = useState<{ cat: string; list: Subcategory[] } | null>(null);
  useEffect(() => {
    let live = true;
    if (categoryId === "") return;
    invoke<Subcategory[]>("subcategories_list", { categoryId: Number(categoryId) }).then(
      (list) => live && setLoaded({ cat: categoryId, list }),
      () => live && setLoaded({ cat: categoryId, list: [] }),
    );
    return () => {
      live = false;
    };
  }, [categoryId]);
  const current = loaded !== null && loaded.cat === categoryId ? loaded.list : null;
  // Without a category, or with one whose list lacks it, the subcategory is cleared.
  useEffect(() => {
    if (subId === "") return;
    if (categoryId === "" || (current !== null && !current.some((s) => String(s.id) === subId))) setSubId("");
  }, [categoryId, current, subId, setSubId]);
  if (categoryId === "") return null;
  return current ?? [];
}

export interface SubjectEditorProps {
  orgId: number | null;
  subject: Subject | null;
  // Where a new person starts: the category and team chosen on the rail.
  categoryId?: number | null;
  subcategoryId?: number | null;
  onClose: () => void;
  onSaved: () => void;
  onFacesChanged: () => void;
  onDiagnose: (s: Subject) => void;
}

// The category and subcategory pickers shared by the editor and the move dialog.
function CategoryTeamFields(props: {
  categories: Category[];
  categoryId: string;
  onCategory: (id: string) => void;
  categoryPlaceholder: string;
  subcategories: Subcategory[] | null;
  subcategoryId: string;
  onSubcategory: (id: string) => void;
}) {
  const { categories, subcategories } = props;
  const subPlaceholder =
    subcategories === null ? "Pick a category first" : subcategories.length === 0 ? "No subcategories" : "(none)";
  return (
    <>
      <label className="vyn-field">
        Category
        <select value={props.categoryId} onChange={(e) => props.onCategory(e.target.value)}>
          <option value="">{props.categoryPlaceholder}</option>
          {categories.map((c) => (
            <option key={c.id} value={c.id}>
              {c.name}
            </option>
          ))}
        </select>
      </label>
      <label className="vyn-field">
        Subcategory
        <select value={props.subcategoryId} onChange={(e) => props.onSubcategory(e.target.value)}>
          <option value="">{subPlaceholder}</option>
          {(subcategories ?? []).map((s) => (
            <option key={s.id} value={s.id}>
              {subcategoryLabel(s)}
            </option>
          ))}
        </select>
      </label>
    </>
  );
}

export function SubjectEditor(props: SubjectEditorProps) {
  const { orgId, subject, onClose, onSaved, onFacesChanged, onDiagnose } = props;
  const { showToast } = useToast();
  const [f, setF] = useState(() => ({
    external_id: subject?.external_id ?? "",
    display_name: subject?.display_name ?? "",
    grade_or_year: subject?.grade_or_year ?? "",
    team_or_group: subject?.team_or_group ?? "",
    jersey_number: subject?.jersey_number ?? "",
    position: subject?.position ?? "",
    reference: subject?.reference ?? "",
    notes: subject?.notes ?? "",
  }));
  const [isStaff, setIsStaff] = useState(subject?.is_staff ?? false);
  const [categoryId, setCategoryId] = useState(idOrEmpty(subject ? subject.category_id : props.categoryId));
  const [subcategoryId, setSubcategoryId] = useState(
    idOrEmpty(subject ? subject.subcategory_id : props.subcategoryId),
  );
  const [busy, setBusy] = useState(false);
  const categories = useCategories(orgId ?? subject?.organization_id ?? null, true);
  const subcategories = useSubcategories(categoryId, subcategoryId, setSubcategoryId);
  const { SubjectReferencePanel } = reviewPanels();

  const text = (key: keyof typeof f) => ({
    value: f[key],
    onChange: (e: { target: { value: string } }) => setF((prev) => ({ ...prev, [key]: e.target.value })),
  });

  const save = async () => {
    if (f.external_id.trim() === "") {
      showToast("Person ID is required", "error");
      return;
    }
    if (f.display_name.trim() === "") {
      showToast("Name is required", "error");
      return;
    }
    if (!subject && orgId === null) {
      showToast("No organization selected", "error");
      return;
    }
    const fields = {
      external_id: f.external_id.trim(),
      display_name: f.display_name.trim(),
      grade_or_year: trimOrNull(f.grade_or_year),
      team_or_group: trimOrNull(f.team_or_group),
      is_staff: isStaff,
      notes: trimOrNull(f.notes),
      category_id: numberOrNull(categoryId),
      subcategory_id: numberOrNull(subcategoryId),
      jersey_number: trimOrNull(f.jersey_number),
      position: trimOrNull(f.position),
      reference: trimOrNull(f.reference),
    };
    setBusy(true);
    try {
      if (subject) {
        await invoke("subjects_update", { payload: { id: subject.id, ...fields } });
        showToast("Subject updated", "success");
      } else {
        await invoke("subjects_create", { payload: { ...fields, organization_id: orgId } });
        showToast("Subject created", "success");
      }
      onSaved();
    } catch (err) {
      trace("subjects", `${subject ? "subject update failed" : "subject create failed"}: ${errorText(err)}`);
      showToast(`Save failed: ${errorText(err)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  const remove = async () => {
    if (!subject) return;
    if (!(await confirmDialog(`Delete ${subject.display_name}? Their reference faces go too. This cannot be undone.`)))
      return;
    try {
      await invoke("subjects_delete", { id: subject.id });
      showToast("Subject deleted", "success");
      onSaved();
    } catch (err) {
      showToast(`Delete failed: ${errorText(err)}`, "error");
    }
  };

  const categoryPlaceholder = categories.length === 0 ? "No categories yet" : "(uncategorized)";

  return (
    <Modal
      title={subject ? `Edit ${subject.display_name}` : "New Subject"}
      onClose={onClose}
      className={subject ? "vyn-subject-editor vyn-wide" : "vyn-subject-editor"}
      actions={
        <>
          {subject && (
            <>
              <button type="button" className="vyn-danger" onClick={() => void remove()}>
                Delete
              </button>
              <button
                type="button"
                title="Re-detect this person's enrolled photos and verify each stored reference still matches (healthy scores are 0.95+)"
                onClick={() => onDiagnose(subject)}
              >
                Diagnose
              </button>
            </>
          )}
          <span className="vyn-spacer" />
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" disabled={busy} onClick={() => void save()}>
            {subject ? "Save" : "Create"}
          </button>
        </>
      }
    >
      <div className="vyn-editor-body">
        <div className="vyn-editor-fields">
          <label className="vyn-field">
            Person ID *
            <input {...text("external_id")} placeholder="LHS-12345" autoFocus {...NO_AUTOFIX} />
            <small className="vyn-muted">Photographer-supplied identifier. Permanent within the organization.</small>
          </label>
          <label className="vyn-field">
            Display Name *
            <input {...text("display_name")} placeholder="Jordan Rivera" />
          </label>
          <div className="vyn-row">
            <label className="vyn-field">
              Grade / Year
              <input {...text("grade_or_year")} placeholder="11" />
            </label>
            <label className="vyn-field">
              Team / Group
              <input {...text("team_or_group")} placeholder="Varsity Soccer" />
            </label>
            <label className="vyn-field">
              Jersey #
              <input {...text("jersey_number")} placeholder="7" inputMode="numeric" />
              <small className="vyn-muted">Auto-filled by OCR from indexed headshots when visible.</small>
            </label>
          </div>
          <div className="vyn-row">
            <label className="vyn-field">
              Position
              <input {...text("position")} placeholder="Forward" />
            </label>
            <label className="vyn-field">
              Reference
              <input {...text("reference")} placeholder="REF-4821" />
              <small className="vyn-muted">Separate reference ID, unrelated to jersey number.</small>
            </label>
          </div>
          <label className="vyn-check">
            <input type="checkbox" checked={isStaff} onChange={(e) => setIsStaff(e.target.checked)} />
            Staff / coach (not student / athlete)
          </label>
          <div className="vyn-row">
            <CategoryTeamFields
              categories={categories}
              categoryId={categoryId}
              onCategory={setCategoryId}
              categoryPlaceholder={categoryPlaceholder}
              subcategories={subcategories}
              subcategoryId={subcategoryId}
              onSubcategory={setSubcategoryId}
            />
          </div>
          <label className="vyn-field">
            Notes
            <textarea {...text("notes")} />
          </label>
        </div>
        {subject && (
          <div className="vyn-editor-references">
            <SubjectReferencePanel subject={subject} onChanged={onFacesChanged} />
          </div>
        )}
      </div>
    </Modal>
  );
}

export interface MoveDialogProps {
  ids: number[];
  organizations: Organization[];
  viewedOrgId: number | null;
  onClose: () => void;
  onMoved: () => void;
}

export function MoveDialog({ ids, organizations, viewedOrgId, onClose, onMoved }: MoveDialogProps) {
  const { showToast } = useToast();
  const [orgId, setOrgId] = useState(idOrEmpty(viewedOrgId));
  const [categoryId, setCategoryId] = useState("");
  const [subcategoryId, setSubcategoryId] = useState("");
  const categories = useCategories(orgId === "" ? null : Number(orgId), true);
  const subcategories = useSubcategories(categoryId, subcategoryId, setSubcategoryId);

  const move = async () => {
    if (orgId === "") {
      showToast("Pick a destination organization", "error");
      return;
    }
    try {
      const answer = await invoke<MoveAnswer>("subjects_move_bulk", {
        ids,
        organizationId: Number(orgId),
        categoryId: numberOrNull(categoryId),
        subcategoryId: numberOrNull(subcategoryId),
      });
      const [message, kind] = moveToast(answer, "destination");
      showToast(message, kind);
      onMoved();
    } catch (err) {
      showToast(`Move failed: ${errorText(err)}`, "error");
    }
  };

  const categoryPlaceholder =
    orgId === "" ? "Pick an organization first" : categories.length === 0 ? "No categories" : "(uncategorized)";

  return (
    <Modal
      title={`Move ${ids.length} ${ids.length === 1 ? "person" : "people"}`}
      onClose={onClose}
      actions={
        <>
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" onClick={() => void move()}>
            Move
          </button>
        </>
      }
    >
      <p>
        Faces, references, and tags move with each person. Anyone with the same Person ID already at the destination
        is skipped and reported.
      </p>
      <label className="vyn-field">
        Organization
        <select
          value={orgId}
          onChange={(e) => {
            setOrgId(e.target.value);
            setCategoryId("");
            setSubcategoryId("");
          }}
        >
          <option value="">Pick an organization</option>
          {organizations.map((o) => (
            <option key={o.id} value={o.id}>
              {o.name}
            </option>
          ))}
        </select>
      </label>
      <CategoryTeamFields
        categories={categories}
        categoryId={categoryId}
        onCategory={setCategoryId}
        categoryPlaceholder={categoryPlaceholder}
        subcategories={subcategories}
        subcategoryId={subcategoryId}
        onSubcategory={setSubcategoryId}
      />
    </Modal>
  );
}
