// One organization: its details, a short list of its people and jobs, and
// the caption templates of its photos.
import { useCallback, useEffect, useRef, useState } from "react";
import { Link, useNavigate, useParams } from "react-router";
import { invoke } from "../../core/invoke";
import { Modal } from "../../services/modal/Modal";
import { useToast } from "../../services/toast/ToastProvider";
import { TemplateSetEditor } from "../../templates/TemplateSetEditor";
import { errorText, plural, trimOrNull, type Job, type Organization, type Subject } from "../../people/model";
import "./people.css";

const SHOWN = 8;

interface Loaded {
  org: Organization;
  subjects: Subject[];
  jobs: Job[];
}

function More({ total }: { total: number }) {
  if (total <= SHOWN) return null;
  return <li className="vyn-muted">+ {total - SHOWN} more</li>;
}

export function OrganizationScreen() {
  const params = useParams();
  const id = Number(params.id);
  const navigate = useNavigate();
  const { showToast } = useToast();
  const [data, setData] = useState<Loaded | null>(null);
  const [loading, setLoading] = useState(true);
  const [name, setName] = useState("");
  const [type, setType] = useState("");
  const [notes, setNotes] = useState("");
  const [saving, setSaving] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const live = useRef(true);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const [org, subjects, jobs] = await Promise.all([
        invoke<Organization | null>("organizations_get", { id }),
        invoke<Subject[]>("subjects_list_by_org", { organizationId: id }),
        invoke<Job[]>("jobs_list_by_org", { organizationId: id }),
      ]);
      if (!live.current) return;
      if (!org) {
        showToast("Organization not found", "error");
        navigate("/subjects");
        return;
      }
      setData({ org, subjects, jobs });
      setName(org.name);
      setType(org.org_type ?? "");
      setNotes(org.notes ?? "");
      setLoading(false);
    } catch (err) {
      if (!live.current) return;
      showToast(`Failed to load: ${errorText(err)}`, "error");
      // The previous load stays on screen, if there was one.
      setLoading(false);
    }
  }, [id, navigate, showToast]);

  useEffect(() => {
    live.current = true;
    void load();
    return () => {
      live.current = false;
    };
  }, [load]);

  const save = async () => {
    if (!data) return;
    const trimmed = name.trim();
    if (trimmed === "") {
      showToast("Name is required", "error");
      return;
    }
    setSaving(true);
    try {
      await invoke("organizations_update", {
        payload: {
          id: data.org.id,
          name: trimmed,
          org_type: trimOrNull(type),
          notes: trimOrNull(notes),
          // Sent back as loaded: an absent value would clear the template override.
          stamp_templates: data.org.stamp_templates,
        },
      });
      showToast("Saved", "success");
      void load();
    } catch (err) {
      showToast(`Save failed: ${errorText(err)}`, "error");
    } finally {
      setSaving(false);
    }
  };

  const remove = async () => {
    if (!data) return;
    try {
      await invoke("organizations_delete", { id: data.org.id });
      showToast("Organization deleted", "success");
      setConfirmDelete(false);
      navigate("/subjects");
    } catch (err) {
      showToast(`Delete failed: ${errorText(err)}`, "error");
    }
  };

  if (loading || !data) return <section className="vyn-org-screen">Loading…</section>;
  const { org, subjects, jobs } = data;

  return (
    <section className="vyn-org-screen" data-screen="Organization">
      <header>
        <Link to="/subjects">← People</Link>
        <h1>{org.name}</h1>
        <p className="vyn-muted">
          {subjects.length} {plural(subjects.length, "subject", "subjects")} · {jobs.length}{" "}
          {plural(jobs.length, "job", "jobs")}
        </p>
      </header>

      <div className="vyn-card">
        <h3>Details</h3>
        <label className="vyn-field">
          Name
          <input value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <label className="vyn-field">
          Type
          <input value={type} onChange={(e) => setType(e.target.value)} />
        </label>
        <label className="vyn-field">
          Notes
          <input value={notes} onChange={(e) => setNotes(e.target.value)} />
        </label>
        <div className="vyn-row-split">
          <button type="button" className="vyn-danger" onClick={() => setConfirmDelete(true)}>
            Delete
          </button>
          <button
            type="button"
            className="vyn-primary"
            disabled={saving}
            aria-busy={saving}
            onClick={() => void save()}
          >
            {saving ? "Saving…" : "Save details"}
          </button>
        </div>
      </div>

      <div className="vyn-org-columns">
        <div className="vyn-card">
          <div className="vyn-card-head">
            <h3>Tagwise People</h3>
            <Link to="/subjects">Manage →</Link>
          </div>
          {subjects.length === 0 ? (
            <p className="vyn-muted">No people yet.</p>
          ) : (
            <ul className="vyn-short-list">
              {subjects.slice(0, SHOWN).map((s) => (
                <li key={s.id}>
                  <span>{s.display_name}</span>
                  <span className="vyn-mono vyn-muted vyn-small">{s.external_id}</span>
                </li>
              ))}
              <More total={subjects.length} />
            </ul>
          )}
        </div>
        <div className="vyn-card">
          <div className="vyn-card-head">
            <h3>Jobs</h3>
            <Link to="/browse">Browse →</Link>
          </div>
          {jobs.length === 0 ? (
            <p className="vyn-muted">No jobs yet.</p>
          ) : (
            <ul className="vyn-short-list">
              {jobs.slice(0, SHOWN).map((j) => (
                <li key={j.id}>
                  <Link to={`/jobs/${j.id}`}>
                    <span>{j.name}</span>
                    <span className="vyn-muted vyn-small">{j.external_id}</span>
                  </Link>
                </li>
              ))}
              <More total={jobs.length} />
            </ul>
          )}
        </div>
      </div>

      <TemplateSetEditor scope={{ kind: "organization", id: org.id }} onChanged={() => void load()} />

      {confirmDelete && (
        <Modal
          title={`Delete ${org.name}?`}
          onClose={() => setConfirmDelete(false)}
          actions={
            <>
              <button type="button" onClick={() => setConfirmDelete(false)}>
                Cancel
              </button>
              <button type="button" className="vyn-danger" onClick={() => void remove()}>
                Delete
              </button>
            </>
          }
        >
          <p>
            This will also delete all subjects and jobs under this organization (cascade delete).
            Photos on disk are not touched.
          </p>
        </Modal>
      )}
    </section>
  );
}
