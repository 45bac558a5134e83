// The shared "Token sets" dialog: named texts to insert, optionally with the
// placeholder that Person Defaults swaps for them.
import { useState } from "react";
import { Modal } from "../services/modal/Modal";
import { FIELD_CATALOGUE } from "./fieldCatalogue";
import type { TokenSet } from "./templates";

export interface TokenSetsDialogProps {
  sets: TokenSet[];
  onSave: (sets: TokenSet[]) => Promise<void>;
  onClose: () => void;
}

let counter = 0;
const newId = () => `set-${Date.now().toString(36)}-${(counter++).toString(36)}`;

export function TokenSetsDialog({ sets, onSave, onClose }: TokenSetsDialogProps) {
  const [draft, setDraft] = useState<TokenSet[]>(sets);
  const [error, setError] = useState<string | null>(null);
  const dirty = JSON.stringify(draft) !== JSON.stringify(sets);
  const change = (i: number, patch: Partial<TokenSet>) =>
    setDraft((d) => d.map((s, j) => (j === i ? { ...s, ...patch } : s)));
  const save = async () => {
    const cleaned = draft.map((s) => ({ ...s, name: s.name.trim() }));
    if (cleaned.some((s) => s.name === "")) {
      setError("Every set needs a name");
      return;
    }
    try {
      await onSave(
        cleaned.map((s) => {
          const out: TokenSet = { id: s.id, name: s.name, text: s.text };
          if (s.placeholder) out.placeholder = s.placeholder;
          if (s.field) out.field = s.field;
          return out;
        }),
      );
      onClose();
    } catch (err) {
      setError(`Couldn't save token sets: ${String(err)}`);
    }
  };
  return (
    <Modal
      title="Token sets"
      onClose={onClose}
      dirty={dirty}
      onSave={save}
      actions={
        <>
          <button type="button" onClick={() => setDraft((d) => [...d, { id: newId(), name: "", text: "" }])}>
            Add set
          </button>
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" onClick={() => void save()}>
            Save
          </button>
        </>
      }
    >
      {draft.length === 0 && <p className="vyn-muted">No sets yet.</p>}
      {draft.map((s, i) => (
        <fieldset key={s.id} className="vyn-token-set-row">
          <input aria-label="Set name" placeholder="Name" value={s.name} onChange={(e) => change(i, { name: e.target.value })} />
          <input aria-label="Set text" placeholder="Text, tokens allowed" value={s.text} onChange={(e) => change(i, { text: e.target.value })} />
          <input
            aria-label="Replaces"
            placeholder="Replaces (optional)"
            value={s.placeholder ?? ""}
            onChange={(e) => change(i, { placeholder: e.target.value })}
          />
          <select aria-label="Field" value={s.field ?? ""} onChange={(e) => change(i, { field: e.target.value })}>
            <option value="">Every field</option>
            {FIELD_CATALOGUE.map((f) => (
              <option key={f.id} value={f.id}>
                {f.label}
              </option>
            ))}
          </select>
          <button type="button" className="vyn-text-button" onClick={() => setDraft((d) => d.filter((_, j) => j !== i))}>
            Delete
          </button>
        </fieldset>
      ))}
      {error && <p className="vyn-error">{error}</p>}
    </Modal>
  );
}
