import { useEffect, useState } from "react";
import {
  confirmLeaveTexts,
  leave,
  type ConfirmLeaveRequest,
} from "../core/guard";
import { onWindowEvent } from "../core/windowBus";
import { Modal } from "../services/modal/Modal";

export function ConfirmLeaveDialog() {
  const [request, setRequest] = useState<ConfirmLeaveRequest | null>(null);
  useEffect(
    () =>
      onWindowEvent<ConfirmLeaveRequest>("vyn:confirm-leave", (r) =>
        setRequest(r),
      ),
    [],
  );
  if (!request) return null;
  const texts = confirmLeaveTexts(request);
  const stay = () => setRequest(null);
  return (
    <Modal
      title={texts.title}
      role="alertdialog"
      onClose={stay}
      actions={
        <>
          <button type="button" onClick={stay}>
            {texts.stayLabel}
          </button>
          <button
            type="button"
            className="vyn-danger"
            onClick={() => {
              setRequest(null);
              leave(request);
            }}
          >
            {texts.leaveLabel}
          </button>
        </>
      }
    >
      <p>{texts.body}</p>
    </Modal>
  );
}
