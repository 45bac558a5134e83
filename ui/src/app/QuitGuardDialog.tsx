import { useEffect, useState } from "react";
import { listenWhileMounted } from "../core/events";
import { invoke } from "../core/invoke";
import { Modal } from "../services/modal/Modal";
import { QUIT_GUARD_TITLE, quitGuardBody } from "./quitGuard";
import { useTagwiseWaitingCount } from "./runnerHooks";

export function QuitGuardDialog() {
  const [open, setOpen] = useState(false);
  const waiting = useTagwiseWaitingCount();
  useEffect(() => listenWhileMounted("confirm-quit", () => setOpen(true)), []);
  if (!open) return null;
  const close = () => setOpen(false);
  return (
    <Modal
      title={QUIT_GUARD_TITLE}
      role="alertdialog"
      onClose={close}
      actions={
        <>
          <button type="button" onClick={close}>
            Keep working
          </button>
          <button
            type="button"
            className="vyn-danger"
            onClick={() => void invoke("force_quit").catch(() => {})}
          >
            Quit anyway
          </button>
        </>
      }
    >
      <p>{quitGuardBody(waiting)}</p>
    </Modal>
  );
}
