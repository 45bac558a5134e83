// "Pending Edits": the metadata edits waiting to reach their files, the ones
// held because the file changed meanwhile, and the write-back started by hand.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../../../core/invoke";
import { onWindowEvent, raise } from "../../../core/windowBus";
import { errorText } from "../../../runners/env";
import { useCatalogIngest } from "../../../runners/CatalogIngestProvider";
import { Modal } from "../../../services/modal/Modal";
import { useToast } from "../../../services/toast/ToastProvider";
import { pendingChip, pendingLine, pendingName, splitPending, type PendingEdit } from "./rules";
import "./dialogs.css";

export interface PendingEditsDialogProps {
  onClose: () => void;
}

export const PENDING_CHANGED = "vyn:pending-edits-changed";

export function PendingEditsDialog({ onClose }: PendingEditsDialogProps) {
  const catalog = useCatalogIngest();
  const { showToast } = useToast();
  const [list, setList] = useState<PendingEdit[] | null>(null);
  const seq = useRef(0);
  // A card whose answer is on its way takes no second answer.
  const [resolving, setResolving] = useState<ReadonlySet<number>>(new Set());

  // Only the latest read lands; a failed read keeps what is shown.
  const load = useCallback(() => {
    const mine = ++seq.current;
    invoke<PendingEdit[]>("catalog_pending_list").then(
      (rows) => mine === seq.current && setList(Array.isArray(rows) ? rows : []),
      () => {},
    );
  }, []);

  useEffect(() => {
    load();
    // Every change of the queue, ours included, comes back through this event.
    const off = onWindowEvent(PENDING_CHANGED, load);
    return () => {
      seq.current++;
      off();
    };
  }, [load]);

  const resolve = async (assetId: number, apply: boolean) => {
    setResolving((s) => new Set(s).add(assetId));
    try {
      await invoke("catalog_resolve_conflicts", { assetIds: [assetId], apply });
    } catch (err) {
      showToast(errorText(err), "error");
      return;
    } finally {
      setResolving((s) => {
        const next = new Set(s);
        next.delete(assetId);
        return next;
      });
    }
    // The card would stay answerable until the reload lands; show what the core did now.
    setList((l) =>
      l === null
        ? l
        : apply
          ? l.map((e) => (e.asset_id === assetId && e.status === "conflict" ? { ...e, status: "approved" } : e))
          : l.filter((e) => !(e.asset_id === assetId && e.status === "conflict")),
    );
    showToast(
      apply
        ? "Approved — your edits write on the next flush."
        : "Kept the file's version — catalog re-read from the file.",
      "success",
    );
    raise(PENDING_CHANGED, { reason: apply ? "apply" : "resolve" });
  };

  const discard = async (id: number) => {
    try {
      await invoke("catalog_discard_edits", { ids: [id] });
    } catch (err) {
      showToast(errorText(err), "error");
      return;
    }
    raise(PENDING_CHANGED, { reason: "discard" });
  };

  const applyNow = () => {
    onClose();
    void catalog.startFlush();
  };

  const { conflicts, others } = splitPending(list ?? []);

  return (
    <Modal
      title="Pending Edits"
      onClose={onClose}
      className="vyn-catalog-dialog"
      actions={
        <p className="vyn-muted vyn-catalog-footer">
          Discard removes the queued write only — the catalog keeps the edited value until the next metadata sync
          re-reads the file.
        </p>
      }
    >
      <p>
        Metadata edited against catalog previews. Each edit is already in the catalog (search sees it) and writes into
        the original file or sidecar when its drive connects.
      </p>
      <div className="vyn-catalog-line">
        <button
          type="button"
          className="vyn-primary"
          disabled={catalog.isRunning || !list || list.length === 0}
          onClick={applyNow}
        >
          Apply Now
        </button>
        <span className="vyn-muted vyn-catalog-hint">Writes everything reachable right now; offline photos stay queued.</span>
      </div>
      {list === null && <p className="vyn-muted">Loading…</p>}
      {list !== null && list.length === 0 && (
        <p className="vyn-muted">Queue is empty — every edit has been written to its original.</p>
      )}
      {conflicts.length > 0 && (
        <section className="vyn-catalog-conflicts" aria-label="Needs your review">
          <h3>Needs your review — the file changed after you edited</h3>
          <p className="vyn-muted">
            Another tool (Photo Mechanic, Lightroom…) wrote this file after your offline edit. Apply your edits (only
            the queued fields are touched — the other tool's changes to other fields survive), or keep the file's
            version (your queued edits are dropped and the catalog re-reads the file).
          </p>
          {conflicts.map((card) => (
            <div className="vyn-catalog-card" data-role="conflict" key={card.assetId}>
              <strong>{card.name}</strong>
              {card.edits.map((e) => (
                <div key={e.id} className="vyn-catalog-edit-value">
                  {pendingLine(e)}
                </div>
              ))}
              <div className="vyn-catalog-line">
                <button
                  type="button"
                  disabled={resolving.has(card.assetId)}
                  onClick={() => void resolve(card.assetId, true)}
                >
                  Apply My Edits
                </button>
                <button
                  type="button"
                  disabled={resolving.has(card.assetId)}
                  onClick={() => void resolve(card.assetId, false)}
                >
                  Keep the File's Version
                </button>
              </div>
            </div>
          ))}
        </section>
      )}
      {others.length > 0 && (
        <ul className="vyn-catalog-pending" data-role="pending">
          {others.map((e) => {
            const chip = pendingChip(e.status);
            return (
              <li key={e.id}>
                <span className="vyn-catalog-pending-name">{pendingName(e)}</span>
                <span className="vyn-catalog-edit-value">{pendingLine(e)}</span>
                {e.status === "failed" && e.error && <span className="vyn-catalog-error">{String(e.error)}</span>}
                <span className={`vyn-pill vyn-catalog-status-${chip}`}>{chip}</span>
                <button
                  type="button"
                  title="Remove this queued write — nothing is written to the file"
                  onClick={() => void discard(e.id)}
                >
                  Discard
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </Modal>
  );
}
