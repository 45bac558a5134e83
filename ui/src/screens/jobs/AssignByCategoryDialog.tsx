// Assigning a whole category (or subcategory) of subjects to a job at once,
// with Person-Event IDs from each subject's Person ID or from a numbered base.
import { useEffect, useMemo, useState } from "react";
import { invoke } from "../../core/invoke";
import { paddingFromText } from "../../core/prefixNumber";
import { Modal } from "../../services/modal/Modal";
import { useToast } from "../../services/toast/ToastProvider";
import { subcategoryLabel, type Category, type Subcategory } from "../../people/model";
import {
  bulkItems,
  bulkMessage,
  bulkProblem,
  firstIdLine,
  numberingOf,
  proposeRows,
  readyLine,
  subjectsCount,
  type AssignmentRow,
  type BulkAnswer,
  type BulkRow,
} from "../../jobs/jobPage";
import { errorText, type Subject } from "../../jobs/model";

type Step = "scope" | "review" | "done";

export function AssignByCategoryDialog(props: {
  jobId: number;
  organizationId: number;
  assignments: AssignmentRow[];
  onClose: () => void;
  onAssigned: () => void;
}) {
  const { showToast } = useToast();
  const [step, setStep] = useState<Step>("scope");
  const [categories, setCategories] = useState<Category[]>([]);
  const [subcategories, setSubcategories] = useState<Subcategory[]>([]);
  const [categoryId, setCategoryId] = useState<number | null>(null);
  const [subcategoryId, setSubcategoryId] = useState<number | null>(null);
  const [ownIds, setOwnIds] = useState(true);
  const [prefix, setPrefix] = useState("");
  const [paddingText, setPaddingText] = useState("4");
  const [padding, setPadding] = useState(4);
  const [existing, setExisting] = useState<{ prefix: string; ids: string[] } | null>(null);
  const [rows, setRows] = useState<BulkRow[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState("");

  useEffect(() => {
    let live = true;
    invoke<Category[]>("categories_list", { organizationId: props.organizationId }).then(
      (c) => live && setCategories(c),
      (err) => live && showToast(`Failed to load: ${errorText(err)}`, "error"),
    );
    return () => {
      live = false;
    };
  }, [props.organizationId, showToast]);

  useEffect(() => {
    setSubcategories([]);
    setSubcategoryId(null);
    if (categoryId === null) return;
    let live = true;
    invoke<Subcategory[]>("subcategories_list", { categoryId }).then(
      (s) => live && setSubcategories(s),
      () => live && setSubcategories([]),
    );
    return () => {
      live = false;
    };
  }, [categoryId]);

  useEffect(() => {
    if (ownIds || prefix === "") {
      setExisting(null);
      return;
    }
    let live = true;
    invoke<string[]>("subjects_external_ids_with_prefix", {
      organizationId: props.organizationId,
      prefix,
    }).then(
      (ids) => live && setExisting({ prefix, ids }),
      () => live && setExisting({ prefix, ids: [] }),
    );
    return () => {
      live = false;
    };
  }, [ownIds, prefix, props.organizationId]);

  const numbering = useMemo(
    () => numberingOf(prefix, existing?.prefix === prefix ? existing.ids : [], padding),
    [prefix, existing, padding],
  );
  const category = categories.find((c) => c.id === categoryId) ?? null;
  const subcategory = subcategories.find((s) => s.id === subcategoryId) ?? null;
  const scopeName = [category?.name, subcategory ? subcategoryLabel(subcategory) : null]
    .filter(Boolean)
    .join(" · ");

  const review = async () => {
    setRows(null);
    setStep("review");
    try {
      const subjects =
        subcategoryId !== null
          ? await invoke<Subject[]>("subjects_list_by_subcategory", { subcategoryId })
          : await invoke<Subject[]>("subjects_list_by_category", { categoryId });
      const taken = new Set(props.assignments.map((a) => a.subject_id));
      setRows(proposeRows(subjects.filter((s) => !taken.has(s.id)), ownIds, numbering));
    } catch (err) {
      showToast(`Failed to load: ${errorText(err)}`, "error");
      setStep("scope");
    }
  };

  const edit = (i: number, patch: Partial<BulkRow>) =>
    setRows((r) => (r ? r.map((row, j) => (j === i ? { ...row, ...patch } : row)) : r));

  const assign = async () => {
    const list = rows ?? [];
    const problem = bulkProblem(list);
    if (problem) {
      showToast(problem, "error");
      return;
    }
    setBusy(true);
    try {
      const a = await invoke<BulkAnswer>("assignments_create_bulk", {
        jobId: props.jobId,
        items: bulkItems(props.jobId, list),
      });
      const m = bulkMessage(a);
      showToast(m.text, m.error ? "error" : "success");
      setResult(m.text);
      setStep("done");
      props.onAssigned();
    } catch (err) {
      showToast(`Bulk assign failed: ${errorText(err)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  const title =
    step === "scope"
      ? "Assign by category — step 1 of 2"
      : step === "review"
        ? `Assign by category — step 2 of 2: ${scopeName}`
        : "Assign by category — done";

  let body;
  let actions;
  if (step === "scope") {
    body = (
      <>
        <label className="vyn-field">
          Category *
          <select
            value={categoryId ?? ""}
            onChange={(e) => setCategoryId(e.target.value === "" ? null : Number(e.target.value))}
          >
            <option value="">Pick a category…</option>
            {categories.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name} — {subjectsCount(c.subject_count ?? 0)}
              </option>
            ))}
          </select>
        </label>
        <label className="vyn-field">
          Subcategory (optional)
          <select
            value={subcategoryId ?? ""}
            disabled={categoryId === null}
            onChange={(e) =>
              setSubcategoryId(e.target.value === "" ? null : Number(e.target.value))
            }
          >
            <option value="">(all subcategories)</option>
            {subcategories.map((s) => (
              <option key={s.id} value={s.id}>
                {subcategoryLabel(s)}
              </option>
            ))}
          </select>
        </label>
        <label className="vyn-check">
          <input type="checkbox" checked={ownIds} onChange={(e) => setOwnIds(e.target.checked)} />
          Use each subject's Person ID as the Person-Event ID
        </label>
        {!ownIds && (
          <>
            <label className="vyn-field">
              Base Person-Event ID
              <input value={prefix} onChange={(e) => setPrefix(e.target.value)} />
            </label>
            <label className="vyn-field">
              Padding
              <input
                inputMode="numeric"
                value={paddingText}
                onChange={(e) => {
                  setPaddingText(e.target.value);
                  setPadding((p) => paddingFromText(e.target.value, p));
                }}
              />
            </label>
            {prefix !== "" && <p className="vyn-small">{firstIdLine(numbering)}</p>}
          </>
        )}
      </>
    );
    actions = (
      <>
        <button type="button" onClick={props.onClose}>
          Cancel
        </button>
        <button
          type="button"
          className="vyn-primary"
          disabled={
            categoryId === null ||
            // The numbers must start past the IDs already taken, so wait for them.
            (!ownIds && (prefix === "" || existing?.prefix !== prefix))
          }
          onClick={() => void review()}
        >
          Next: review subjects
        </button>
      </>
    );
  } else if (step === "review") {
    body =
      rows === null ? (
        <p>Loading subjects…</p>
      ) : rows.length === 0 ? (
        <p className="vyn-muted">No unassigned subjects in {scopeName}.</p>
      ) : (
        <>
          <p className="vyn-small">{readyLine(rows.length)}</p>
          <table className="vyn-csv-table">
            <tbody>
              {rows.map((r, i) => (
                <tr key={r.subject.id}>
                  <td>{r.subject.display_name}</td>
                  <td>
                    <input
                      aria-label={`Person-Event ID of ${r.subject.display_name}`}
                      value={r.stampValue}
                      onChange={(e) => edit(i, { stampValue: e.target.value })}
                    />
                  </td>
                  <td>
                    <input
                      aria-label={`Secondary Code of ${r.subject.display_name}`}
                      value={r.secondaryCode}
                      onChange={(e) => edit(i, { secondaryCode: e.target.value })}
                    />
                  </td>
                  <td>
                    <button
                      type="button"
                      title="Skip this subject"
                      aria-label="Skip this subject"
                      onClick={() => setRows((x) => (x ? x.filter((_, j) => j !== i) : x))}
                    >
                      ✕
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </>
      );
    actions = (
      <>
        <button type="button" onClick={() => setStep("scope")}>
          Back
        </button>
        <button
          type="button"
          className="vyn-primary"
          disabled={busy || rows === null}
          onClick={() => void assign()}
        >
          Assign {rows?.length ?? 0}
        </button>
      </>
    );
  } else {
    body = <p>{result}</p>;
    actions = (
      <button type="button" className="vyn-primary" onClick={props.onClose}>
        Close
      </button>
    );
  }

  return (
    <Modal title={title} onClose={props.onClose} actions={actions}>
      {body}
    </Modal>
  );
}
