// The roster feed's backend key. It goes to the secrets store and never comes
// back to the page: the tab only learns whether one is stored.
import { useEffect, useState } from "react";
import { invoke } from "../../core/invoke";
import { confirmDialog } from "../../core/nativeDialogs";
import { useToast } from "../../services/toast/ToastProvider";

export const API_KEY_SETTING = "vps_api_key";
const BASE_URL_SETTING = "vps_base_url";

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

type KeyState = { kind: "checking" } | { kind: "known"; stored: boolean } | { kind: "failed"; error: string };

export function RosterFeedTab() {
  const { showToast } = useToast();
  const [key, setKey] = useState<KeyState>({ kind: "checking" });
  const [base, setBase] = useState<string | null>(null);
  const [draft, setDraft] = useState("");
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    invoke<boolean>("settings_get", { key: API_KEY_SETTING }).then(
      (stored) => live && setKey({ kind: "known", stored: stored === true }),
      (err) => live && setKey({ kind: "failed", error: errorText(err) }),
    );
    invoke<string | null>("settings_get", { key: BASE_URL_SETTING }).then(
      (url) => live && setBase(typeof url === "string" && url.trim() !== "" ? url : null),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  const stored = key.kind === "known" && key.stored;

  const save = async () => {
    const value = draft.trim();
    if (value === "") return;
    setBusy(true);
    try {
      await invoke("settings_set", { key: API_KEY_SETTING, value });
      setKey({ kind: "known", stored: true });
      setDraft("");
      showToast(stored ? "API key replaced" : "API key saved", "success");
    } catch (err) {
      showToast(`Save failed: ${errorText(err)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  const clear = async () => {
    if (!(await confirmDialog("Remove the stored API key? The roster feed stops answering until you enter a key again.")))
      return;
    setBusy(true);
    try {
      await invoke("settings_set", { key: API_KEY_SETTING, value: null });
      setKey({ kind: "known", stored: false });
      showToast("API key cleared", "success");
    } catch (err) {
      showToast(`Clear failed: ${errorText(err)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="vyn-card" aria-label="Backend API key">
      <h3>Backend API key</h3>
      <p className="vyn-muted">
        The Lumora Roster Feed fills rosters with the leagues, teams and players of the backend. Its requests carry
        this key. The key is kept in the secrets store, sealed by the system keyring, and is never shown again once
        saved.
      </p>
      <p>
        Backend: <span className="vyn-mono">{base ?? "not set"}</span>
      </p>
      <p data-testid="api-key-state">
        {key.kind === "checking"
          ? "Checking…"
          : key.kind === "failed"
            ? `Couldn't read the key's state: ${key.error}`
            : key.stored
              ? "A key is stored."
              : "No key stored yet."}
      </p>
      <form
        className="vyn-row"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <input
          type="password"
          aria-label="API key"
          value={draft}
          placeholder={stored ? "Type a new key to replace the stored one" : "Paste the API key"}
          autoComplete="off"
          autoCapitalize="off"
          autoCorrect="off"
          spellCheck={false}
          disabled={busy}
          onChange={(e) => setDraft(e.target.value)}
        />
        <button type="submit" className="vyn-primary" disabled={busy || draft.trim() === ""}>
          {stored ? "Replace key" : "Save key"}
        </button>
        <button type="button" disabled={busy || !stored} onClick={() => void clear()}>
          Clear key
        </button>
      </form>
    </section>
  );
}
