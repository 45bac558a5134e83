import { useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { invoke } from "../../core/invoke";
import { Modal } from "../../services/modal/Modal";
import {
  noticeRows,
  parseVaultNotice,
  SAVED_LOGINS_BODY,
  SAVED_LOGINS_TITLE,
  type NoticeRow,
} from "./savedLogins";
import "./notices.css";

export function SavedLoginsNotice() {
  const navigate = useNavigate();
  const [rows, setRows] = useState<NoticeRow[]>([]);
  useEffect(() => {
    let gone = false;
    invoke("settings_get", { key: "vault_reset_notice" })
      .then((value) => {
        const notice = parseVaultNotice(value);
        if (!gone && notice) setRows(noticeRows(notice));
      })
      .catch(() => {});
    return () => {
      gone = true;
    };
  }, []);
  if (rows.length === 0) return null;
  const close = () => setRows([]);
  const done = () => {
    invoke("settings_set", { key: "vault_reset_notice", value: null }).catch(() => {});
    close();
  };
  return (
    <Modal
      title={SAVED_LOGINS_TITLE}
      onClose={close}
      actions={
        <button type="button" className="vyn-primary" onClick={done}>
          Done
        </button>
      }
    >
      <p>{SAVED_LOGINS_BODY}</p>
      <ul className="vyn-notice-rows">
        {rows.map((r) => (
          <li key={r.id}>
            <span>{r.text}</span>
            <button
              type="button"
              onClick={() => {
                close();
                void navigate(r.to, r.state === undefined ? undefined : { state: r.state });
              }}
            >
              {r.button}
            </button>
          </li>
        ))}
      </ul>
    </Modal>
  );
}
