// The organization dialog (new, or settings of one) and the delete dialog of
// the people screen.
import { useState } from "react";
import { useNavigate } from "react-router";
import { invoke } from "../../core/invoke";
import { Modal } from "../../services/modal/Modal";
import { useToast } from "../../services/toast/ToastProvider";
import { errorText, trimOrNull, type Organization } from "../../people/model";

export function OrganizationDialog(props: {
  org: Organization | null;
  onClose: () => void;
  // A new organization, or a saved one; the screen reloads and selects.
  onSaved: (org: Organization, created: boolean) => void;
}) {
  const { org } = props;
  const { showToast } = useToast();
  const navigate = useNavigate();
  const [name, setName] = useState(org?.name ?? "");
  const [type, setType] = useState(org?.org_type ?? "");
  const [notes, setNotes] = useState(org?.notes ?? "");

  const save = async () => {
    const trimmed = name.trim();
    if (trimmed === "") {
      showToast("Name is required", "error");
      return;
    }
    try {
      if (org) {
        const saved = await invoke<Organization>("organizations_update", {
          payload: {
            id: org.id,
            name: trimmed,
            org_type: trimOrNull(type),
            notes: trimOrNull(notes),
            // As stored: an absent value would clear the template override.
            stamp_templates: org.stamp_templates,
          },
        });
        props.onSaved(saved, false);
        showToast(`${trimmed} saved`, "success");
      } else {
        const created = await invoke<Organization>("organizations_create", {
          payload: { name: trimmed, org_type: trimOrNull(type), notes: trimOrNull(notes) },
        });
        props.onSaved(created, true);
        showToast(`${trimmed} created`, "success");
      }
      props.onClose();
    } catch (err) {
      showToast(`Save failed: ${errorText(err)}`, "error");
    }
  };

  return (
    <Modal
      title={org ? "Organization settings" : "New organization"}
      onClose={props.onClose}
      onEnter={() => void save()}
      actions={
        <>
          {org && (
            <button
              type="button"
              className="vyn-text-button"
              onClick={() => {
                props.onClose();
                navigate(`/organizations/${org.id}`);
              }}
            >
              Advanced: per-org metadata fields →
            </button>
          )}
          <span className="vyn-spacer" />
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" onClick={() => void save()}>
            {org ? "Save" : "Create"}
          </button>
        </>
      }
    >
      <label className="vyn-field">
        Name
        <input
          value={name}
          autoFocus
          placeholder="e.g. Riverdale University Athletics"
          onChange={(e) => setName(e.target.value)}
        />
      </label>
      <label className="vyn-field">
        Type (optional)
        <input value={type} placeholder="team, school, studio, club…" onChange={(e) => setType(e.target.value)} />
      </label>
      <label className="vyn-field">
        Notes (optional)
        <input value={notes} onChange={(e) => setNotes(e.target.value)} />
      </label>
    </Modal>
  );
}

export function DeleteOrganizationDialog(props: {
  org: Organization | null;
  orgId: number;
  onClose: () => void;
  onDeleted: () => void;
}) {
  const { showToast } = useToast();
  const remove = async () => {
    try {
      await invoke("organizations_delete", { id: props.orgId });
      showToast(`${props.org?.name ?? "Organization"} deleted`, "success");
      props.onClose();
      props.onDeleted();
    } catch (err) {
      showToast(`Delete failed: ${errorText(err)}`, "error");
    }
  };
  return (
    <Modal
      title={`Delete ${props.org?.name ?? "organization"}?`}
      onClose={props.onClose}
      actions={
        <>
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button type="button" className="vyn-danger" onClick={() => void remove()}>
            Delete organization
          </button>
        </>
      }
    >
      <p>
        This permanently deletes this organization along with all of its people (and their indexed headshots) and
        jobs. Photos on disk are not touched. This can't be undone.
      </p>
    </Modal>
  );
}
