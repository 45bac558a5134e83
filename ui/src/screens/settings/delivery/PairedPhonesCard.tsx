// "Paired phones": what the unencrypted phone link shows a listener on the
// network, and whether the delivery passwords travel over it.
import { useEffect, useState } from "react";
import { invoke } from "../../../core/invoke";
import { useToast } from "../../../services/toast/ToastProvider";
import {
  PHONE_LINK_NOTICE,
  SEND_PASSWORDS_KEY,
  SEND_PASSWORDS_LABEL,
  sendPasswordsOn,
} from "../../catalog/pairing/phoneLink";
import { errorText } from "./cardParts";

export function PairedPhonesCard() {
  const { showToast } = useToast();
  const [on, setOn] = useState<boolean | null>(null);

  useEffect(() => {
    let live = true;
    // An unread setting shows as the phone server takes it: on.
    void invoke<string | null>("settings_get", { key: SEND_PASSWORDS_KEY }).then(
      (v) => live && setOn(sendPasswordsOn(v)),
      () => live && setOn(true),
    );
    return () => {
      live = false;
    };
  }, []);

  const toggle = async (next: boolean) => {
    setOn(next);
    try {
      await invoke("settings_set", { key: SEND_PASSWORDS_KEY, value: next ? "true" : "false" });
    } catch (err) {
      setOn(!next);
      showToast(`Save failed: ${errorText(err)}`, "error");
    }
  };

  return (
    <section className="vyn-card" aria-label="Paired phones">
      <h3>Paired phones</h3>
      <p className="vyn-muted" data-phone-link-notice>
        {PHONE_LINK_NOTICE}
      </p>
      <label>
        <input
          type="checkbox"
          checked={on === true}
          disabled={on === null}
          onChange={(e) => void toggle(e.target.checked)}
        />
        {SEND_PASSWORDS_LABEL}
      </label>
      <p className="vyn-muted">
        Turned off, the next sync sends none. It cannot take back passwords a phone already has.
      </p>
    </section>
  );
}
