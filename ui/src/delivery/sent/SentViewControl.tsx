// The grid's sent-view control: the six views with their counts, the reset
// of sent marks and the help topic on how marks work.
import { useState } from "react";
import "./sent.css";
import { invoke } from "../../core/bridge";
import { raise } from "../../core/windowBus";
import { Modal } from "../../services/modal/Modal";
import { useToast } from "../../services/toast/ToastProvider";
import {
  resetDialogText,
  resetItem,
  SENT_VIEWS,
  sentControlShown,
  viewCounts,
  type MarkStatus,
  type SentView,
} from "./sentMarks";

export interface SentViewProps {
  statuses: readonly MarkStatus[];
  view: SentView;
  setView: (view: SentView) => void;
  sendRunning: boolean;
  // Every file of a folder listing (pair members included); null for other listings.
  folderPaths: readonly string[] | null;
  listingInFlight: boolean;
  onReset: (paths: readonly string[]) => void;
}

export function SentViewControl(p: SentViewProps) {
  const { showToast } = useToast();
  const [open, setOpen] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [resetting, setResetting] = useState(false);
  if (!sentControlShown(p.statuses, p.view, p.sendRunning)) return null;
  const counts = viewCounts(p.statuses);
  const current = SENT_VIEWS.find((v) => v.view === p.view) ?? SENT_VIEWS[0];
  const reset = resetItem(p.statuses, p.listingInFlight);
  const marked = p.statuses.filter((s) => s === "sent" || s === "failed").length;

  const runReset = async () => {
    if (!p.folderPaths) return;
    setResetting(true);
    try {
      await invoke<number>("ftp_marks_reset", { paths: [...new Set(p.folderPaths)] });
      p.setView("all");
      p.onReset(p.folderPaths);
      showToast("Sent marks reset. Your Delivery log keeps the full history.", "success");
    } catch (e) {
      showToast(`Couldn't reset the sent marks: ${e instanceof Error ? e.message : String(e)}`, "error");
    } finally {
      setResetting(false);
      setConfirming(false);
    }
  };

  return (
    <span className="sent-view">
      <button
        type="button"
        className="sent-view-button"
        data-sent-view={p.view}
        aria-haspopup="menu"
        aria-expanded={open}
        title={current.help}
        onClick={() => setOpen((o) => !o)}
      >
        {current.label} ({counts[p.view]}) ▾
      </button>
      {open && (
        <div className="sent-view-menu" role="menu" onMouseLeave={() => setOpen(false)}>
          {SENT_VIEWS.map((v) => (
            <button
              key={v.view}
              type="button"
              role="menuitemradio"
              aria-checked={v.view === p.view}
              data-view={v.view}
              title={v.help}
              onClick={() => {
                p.setView(v.view);
                setOpen(false);
              }}
            >
              {v.label} <span className="vyn-muted">({counts[v.view]})</span>
              <span className="vyn-muted sent-view-help">{v.help}</span>
            </button>
          ))}
          <hr />
          {p.folderPaths && (
            <button
              type="button"
              role="menuitem"
              data-action="reset-marks"
              disabled={reset.disabled}
              onClick={() => {
                setOpen(false);
                setConfirming(true);
              }}
            >
              {reset.label}
            </button>
          )}
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setOpen(false);
              raise("vyn:help-open", "ftp");
            }}
          >
            How sent marks work
          </button>
        </div>
      )}
      {confirming && (
        <Modal
          title="Reset sent marks?"
          onClose={() => !resetting && setConfirming(false)}
          actions={
            <>
              <button type="button" disabled={resetting} onClick={() => setConfirming(false)}>
                Cancel
              </button>
              <button type="button" data-role="reset" disabled={resetting} onClick={() => void runReset()}>
                Reset marks
              </button>
            </>
          }
        >
          <p>{resetDialogText(marked)}</p>
          <p className="vyn-muted">Your Delivery log keeps the full history. This can't be undone.</p>
        </Modal>
      )}
    </span>
  );
}
