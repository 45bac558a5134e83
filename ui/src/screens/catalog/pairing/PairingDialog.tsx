// "Pair a Phone": the phone server's switch, the code a phone scans, the
// phone app's store pages, the folder the phone's frames land in, and the
// door to the sync diagnostics.
import { useCallback, useEffect, useRef, useState } from "react";
import { copyText } from "../../../core/clipboard";
import { invoke } from "../../../core/invoke";
import { openFolderDialog } from "../../../core/nativeDialogs";
import { errorText } from "../../../runners/env";
import { Modal } from "../../../services/modal/Modal";
import { useToast } from "../../../services/toast/ToastProvider";
import { DiagnosticsDialog } from "./DiagnosticsDialog";
import { PHONE_LINK_NOTICE, passwordsState, SEND_PASSWORDS_KEY, sendPasswordsOn } from "./phoneLink";
import { INBOX_KEY, inboxPath, qrMarkup } from "./report";
import { StoreCard } from "./StoreCard";
import type { PairingQr, SyncStatus } from "./types";
import "./pairing.css";

export const QR_POLL_MS = 5000;

const homeDir = () => invoke<string>("browse_home_dir").then((h) => (typeof h === "string" ? h : ""), () => "");

export function PairingDialog({ onClose }: { onClose: () => void }) {
  const { showToast } = useToast();
  const [status, setStatus] = useState<SyncStatus | null>(null);
  const [qr, setQr] = useState<PairingQr | null>(null);
  const [inbox, setInbox] = useState<string | null>(null);
  const [sendPasswords, setSendPasswords] = useState<boolean | null>(null);
  const [switching, setSwitching] = useState(false);
  const [diagnostics, setDiagnostics] = useState(false);
  const live = useRef(true);
  // Numbered asks for the code: an answer older than the one shown is dropped,
  // so a poll that read the old token cannot bring back a code just regenerated.
  const asks = useRef({ next: 0, shown: 0 });

  const fail = useCallback((err: unknown) => live.current && showToast(errorText(err), "error"), [showToast]);
  const loadQr = useCallback(() => {
    const ask = ++asks.current.next;
    return invoke<PairingQr>("catalog_sync_qr").then((next) => {
      if (!live.current || ask <= asks.current.shown) return;
      asks.current.shown = ask;
      // The same payload keeps the shown code, so it is not redrawn.
      setQr((shown) => (shown && shown.payload === next.payload ? shown : next));
    });
  }, []);
  const loadStatus = useCallback(
    () => invoke<SyncStatus>("catalog_sync_status").then((s) => live.current && setStatus(s)),
    [],
  );

  useEffect(() => {
    live.current = true;
    void loadStatus().catch(fail);
    void loadQr().catch(fail);
    void Promise.all([invoke<string | null>("settings_get", { key: INBOX_KEY }), homeDir()]).then(
      ([setting, home]) => live.current && setInbox(inboxPath(setting, home)),
      fail,
    );
    // Unread, it shows as the phone server takes it: on.
    void invoke<string | null>("settings_get", { key: SEND_PASSWORDS_KEY }).then(
      (v) => live.current && setSendPasswords(sendPasswordsOn(v)),
      () => live.current && setSendPasswords(true),
    );
    return () => {
      live.current = false;
    };
  }, [loadStatus, loadQr, fail]);

  const running = status?.running === true;
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => void loadQr().catch(() => {}), QR_POLL_MS);
    return () => clearInterval(timer);
  }, [running, loadQr]);

  const toggleServer = async () => {
    setSwitching(true);
    try {
      const next = await invoke<SyncStatus>(running ? "catalog_sync_stop" : "catalog_sync_start", {});
      if (!live.current) return;
      setStatus(next);
      if (next.running) await loadQr().catch(fail);
    } catch (err) {
      fail(err);
    } finally {
      if (live.current) setSwitching(false);
    }
  };

  const changeInbox = async () => {
    const picked = await openFolderDialog({ title: "Pitchnote inbox: where the phone's captioned frames land" }).catch(
      () => null,
    );
    if (!picked) return;
    try {
      await invoke("settings_set", { key: INBOX_KEY, value: picked });
    } catch (err) {
      // Said aloud: a choice that silently did not stick would send frames elsewhere.
      fail(err);
      return;
    }
    if (!live.current) return;
    setInbox(picked);
    showToast("Pitchnote inbox folder set", "success");
  };

  const resetInbox = async () => {
    try {
      await invoke("settings_set", { key: INBOX_KEY, value: "" });
    } catch (err) {
      fail(err);
      return;
    }
    const home = await homeDir();
    if (!live.current) return;
    setInbox(inboxPath("", home));
    showToast("Pitchnote inbox reset to the default", "info");
  };

  const copyPayload = async () => {
    if (!qr) return;
    if (await copyText(qr.payload)) showToast("Pairing payload copied", "success");
    else showToast("Copy failed", "error");
  };

  const regenerate = async () => {
    let fresh: PairingQr;
    try {
      fresh = await invoke<PairingQr>("catalog_sync_regenerate");
    } catch (err) {
      fail(err);
      return;
    }
    if (!live.current) return;
    asks.current.shown = asks.current.next;
    setQr(fresh);
    // The restart may have left the server off: the status says which.
    await loadStatus().catch(fail);
    if (live.current) showToast("New pairing token — previously paired phones must re-scan.", "info");
  };

  const markup = qrMarkup(qr);
  return (
    <>
      <Modal title="Pair a Phone" onClose={onClose} closeOnBackdrop className="vyn-catalog-dialog vyn-pairing-dialog">
        <p>Your phone syncs this catalog directly over your wifi — nothing touches the cloud.</p>
        <section className="vyn-catalog-card" aria-label="Not encrypted">
          <p className="vyn-pairing-warn" data-phone-link-notice>
            {PHONE_LINK_NOTICE}
          </p>
          {sendPasswords !== null && <p data-phone-passwords>{passwordsState(sendPasswords)}</p>}
        </section>
        <StoreCard />
        <section className="vyn-catalog-card" aria-label="Sync server">
          <div className="vyn-catalog-line">
            <div className="vyn-catalog-left">
              <h3>
                Sync server{" "}
                {running ? <span className="vyn-pairing-ok">· on</span> : <span className="vyn-muted">· off</span>}
              </h3>
              <span className="vyn-mono vyn-muted" data-pairing-status>
                {status ? `${status.host_ip}:${status.port} · ${status.device_name}` : "…"}
              </span>
            </div>
            <button type="button" disabled={switching} onClick={() => void toggleServer()}>
              {running ? "Turn Off" : "Turn On"}
            </button>
          </div>
        </section>
        <section className="vyn-catalog-card" aria-label="Pitchnote · inbox folder">
          <h3>Pitchnote · inbox folder</h3>
          <p className="vyn-muted">
            Captioned frames the phone sends land here, one subfolder per phone folder, and get cataloged in place.
          </p>
          <div className="vyn-catalog-line">
            <code className="vyn-pairing-path vyn-catalog-left" data-pairing-inbox>
              {inbox ?? "…"}
            </code>
            <button type="button" onClick={() => void changeInbox()}>
              Change…
            </button>
          </div>
          <button type="button" className="vyn-pairing-link" onClick={() => void resetInbox()}>
            Reset to default
          </button>
        </section>
        <p>
          <button type="button" className="vyn-pairing-link" onClick={() => setDiagnostics(true)}>
            Phone can't connect? Open diagnostics
          </button>
        </p>
        <section className="vyn-catalog-card vyn-pairing-qr-card" aria-label="Pairing code">
          {running && qr ? (
            <>
              <h3>Scan to pair</h3>
              {markup !== null ? (
                <div className="vyn-pairing-qr" data-pairing-qr dangerouslySetInnerHTML={{ __html: markup }} />
              ) : (
                <p className="vyn-pairing-bad">The pairing code could not be drawn.</p>
              )}
              <p>In the app, scan this while on the same wifi, then tap Sync Now in the app's Sync menu.</p>
              <p className="vyn-muted">
                At a stadium or arena, join this computer to the phone's hotspot first. Venue wifi usually keeps
                devices from seeing each other. The code updates when this computer changes network.
              </p>
              <p className="vyn-pairing-warn">
                Scan it inside the Lumora app, not the iPhone Camera — the Camera app just opens a web page.
              </p>
              <div className="vyn-catalog-line">
                <button type="button" className="vyn-pairing-link" onClick={() => void copyPayload()}>
                  Copy pairing info
                </button>
                <button
                  type="button"
                  className="vyn-pairing-link"
                  title="Invalidates the old token — every paired phone must re-scan"
                  onClick={() => void regenerate()}
                >
                  Regenerate code
                </button>
              </div>
            </>
          ) : (
            <p className="vyn-muted">Turn the sync server on to show the pairing code.</p>
          )}
        </section>
      </Modal>
      {diagnostics && <DiagnosticsDialog onClose={() => setDiagnostics(false)} />}
    </>
  );
}
