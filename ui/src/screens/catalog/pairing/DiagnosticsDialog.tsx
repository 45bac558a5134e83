// "Sync Diagnostics": what usually explains a phone that cannot connect, a
// self-test of this computer's own addresses, and the report to send along.
import { useCallback, useEffect, useRef, useState } from "react";
import { copyText } from "../../../core/clipboard";
import { invoke } from "../../../core/invoke";
import { errorText } from "../../../runners/env";
import { Modal } from "../../../services/modal/Modal";
import { useToast } from "../../../services/toast/ToastProvider";
import { formatCount } from "../format";
import { blockAllOn, diagnosticsReport } from "./report";
import type { SelftestResult, SyncDiagnostics } from "./types";

const TOKEN_CHANGED_TAIL =
  " Every phone paired before that is now being rejected, and the phone reports it as “Rizovaz not reachable” rather than as a pairing problem. Fix: unpair on the phone and re-scan the code above.";

export function DiagnosticsDialog({ onClose }: { onClose: () => void }) {
  const { showToast } = useToast();
  const [diag, setDiag] = useState<SyncDiagnostics | null>(null);
  // Kept only while the dialog is open: opening it again starts without results.
  const [results, setResults] = useState<SelftestResult[]>([]);
  const [busy, setBusy] = useState(0);
  const live = useRef(true);

  const fail = useCallback((err: unknown) => live.current && showToast(errorText(err), "error"), [showToast]);
  const run = useCallback(async <T,>(work: () => Promise<T>): Promise<T | undefined> => {
    setBusy((n) => n + 1);
    try {
      return await work();
    } catch (err) {
      fail(err);
      return undefined;
    } finally {
      if (live.current) setBusy((n) => n - 1);
    }
  }, [fail]);
  const load = useCallback(
    () =>
      run(async () => {
        const d = await invoke<SyncDiagnostics>("catalog_sync_diagnostics");
        if (live.current) setDiag(d);
      }),
    [run],
  );

  useEffect(() => {
    live.current = true;
    void load();
    return () => {
      live.current = false;
    };
  }, [load]);

  const selftest = async () => {
    const r = await run(() => invoke<SelftestResult[]>("catalog_sync_selftest"));
    if (!live.current || !r) return;
    setResults(r);
    await load();
  };

  const copy = async () => {
    if (!diag) return;
    if (await copyText(diagnosticsReport(diag, results))) showToast("Diagnostics copied", "success");
    else showToast("Copy failed", "error");
  };

  const resultOf = (ip: string) => results.find((r) => r.ip === ip);
  return (
    <Modal
      title="Sync Diagnostics"
      onClose={onClose}
      closeOnBackdrop
      className="vyn-catalog-dialog vyn-pairing-dialog"
      actions={
        diag && (
          <>
            <button type="button" className="vyn-pairing-link vyn-catalog-left" onClick={() => void load()}>
              Refresh
            </button>
            <button type="button" onClick={() => void copy()}>
              Copy Diagnostics
            </button>
          </>
        )
      }
    >
      {!diag ? (
        <p className="vyn-muted">Reading…</p>
      ) : (
        <>
          {(diag.token_minted_this_launch || diag.token_regenerated_this_launch) && (
            <section className="vyn-catalog-card vyn-pairing-warning" data-pairing-token-changed>
              <h3>The pairing token changed since these phones last synced.</h3>
              <p>
                {diag.token_regenerated_this_launch
                  ? "The pairing code was regenerated this session."
                  : "This launch found no stored token and made a new one."}
                {TOKEN_CHANGED_TAIL}
              </p>
            </section>
          )}
          {diag.vpn_route && (
            <section className="vyn-catalog-card vyn-pairing-warning" data-pairing-vpn>
              <h3>A VPN is active on this computer.</h3>
              <p>
                Traffic routes through <code>{diag.vpn_route}</code>, which is not an address on your local network.
                The sync server is still listening on the addresses below, but a phone that is also on a VPN generally
                cannot reach this computer at all — every other check here will look perfectly healthy while nothing
                arrives. Turn the VPN off on the phone (and on this computer if it blocks local network access), then
                tap Sync Now.
              </p>
            </section>
          )}
          <section className="vyn-catalog-card" aria-label="This computer">
            <h3>This computer</h3>
            <p>
              Lumora Rizovaz {diag.app_version} · {diag.os_version} · {diag.device_name}
            </p>
            <p>
              Sync server{" "}
              {diag.running ? <span className="vyn-pairing-ok">on</span> : <span className="vyn-pairing-bad">off</span>}
              {` · listening ${diag.bind} · ${formatCount(diag.asset_count)} photos`}
            </p>
            <p>
              Pairing token{" "}
              {diag.token_fingerprint ? (
                <code>{diag.token_fingerprint}…</code>
              ) : (
                <span className="vyn-pairing-bad">none stored</span>
              )}
            </p>
            <p>Firewall: {diag.firewall}</p>
            <p>Firewall, this app: {diag.firewall_app}</p>
            {blockAllOn(diag.firewall_block_all) ? (
              <p className="vyn-pairing-bad">
                Block all incoming connections is on, so no phone can reach this computer. Turn it off in the
                firewall settings of this computer.
              </p>
            ) : (
              <p>Firewall, block all: {diag.firewall_block_all ?? "unknown"}</p>
            )}
          </section>
          <section className="vyn-catalog-card" aria-label="Addresses in the pairing code">
            <div className="vyn-catalog-line">
              <h3 className="vyn-catalog-left">Addresses in the pairing code</h3>
              <button type="button" disabled={busy > 0} onClick={() => void selftest()}>
                Test from this computer
              </button>
            </div>
            <p className="vyn-muted">
              A phone paired before Rizovaz 1.0.46 only ever tries the first one. If that address has changed since
              it paired, it will never connect until it re-scans.
            </p>
            <ul className="vyn-pairing-addresses">
              {diag.addresses.map((a) => {
                const r = resultOf(a.ip);
                return (
                  <li key={`${a.interface} ${a.ip}`} data-pairing-address={a.ip}>
                    <code>{a.ip}</code> <span className="vyn-muted">({a.interface})</span>
                    {a.primary && <span className="vyn-pairing-primary">primary</span>}
                    {r &&
                      (r.ok ? (
                        <span className="vyn-pairing-ok">answered · {formatCount(r.ms)}ms</span>
                      ) : (
                        <span className="vyn-pairing-bad">{r.detail}</span>
                      ))}
                  </li>
                );
              })}
            </ul>
          </section>
          <section className="vyn-catalog-card" aria-label="What has reached this computer">
            <h3>What has reached this computer</h3>
            <p className="vyn-muted">
              {formatCount(diag.total_requests)} requests since the app started,{" "}
              {formatCount(diag.unauthorized_requests)} of them rejected for a bad token. An entry from the phone's
              address proves the network is fine and the problem is the token; no entries at all means nothing is
              getting through. Requests from this computer's own addresses are the self-test.
            </p>
            {diag.requests.length === 0 ? (
              <p>Nothing yet. Have the phone tap Sync Now, then reopen this.</p>
            ) : (
              <div className="vyn-pairing-requests">
                <table>
                  <thead>
                    <tr>
                      <th>Time</th>
                      <th>From</th>
                      <th>Request</th>
                      <th>Result</th>
                    </tr>
                  </thead>
                  <tbody>
                    {diag.requests.map((q, i) => (
                      <tr key={i}>
                        <td>{q.at}</td>
                        <td>{q.client}</td>
                        <td className="vyn-mono">{q.path}</td>
                        <td className={q.status === 200 ? "vyn-pairing-ok" : "vyn-pairing-bad"}>
                          {q.status}
                          {q.status === 401 ? " · token rejected" : ""}
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            )}
          </section>
        </>
      )}
    </Modal>
  );
}
