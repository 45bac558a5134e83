// "FTP destinations": the saved delivery profiles with their test badge,
// password state and summary, and the editor and password dialogs.
import { useCallback, useEffect, useState } from "react";
import { confirmDialog } from "../../../core/nativeDialogs";
import { invoke } from "../../../core/invoke";
import type { Registry, TeamSharing } from "../../../rosters/teamSharing";
import { teamSharing } from "../../../rosters/teamSharingService";
import { Modal } from "../../../services/modal/Modal";
import { useToast } from "../../../services/toast/ToastProvider";
import { errorText, LOCKED_TIP, LockedButton } from "./cardParts";
import { DestinationEditor } from "./DestinationEditor";
import {
  destinationSummary,
  type FtpDestination,
  testBadge,
  type WatermarkPresetRef,
} from "./destinations";
import { lockedDestinations, sharedKeyOf, shareToast } from "./teamDestinations";

function PasswordDialog(props: {
  row: FtpDestination;
  onClose: () => void;
  onDone: () => void;
}) {
  const { showToast } = useToast();
  const [password, setPassword] = useState("");
  const [problem, setProblem] = useState<string | null>(null);
  const save = async () => {
    if (password === "") {
      setProblem("Password is empty");
      return;
    }
    try {
      await invoke("ftp_destinations_set_password", { id: props.row.id, password });
      showToast(`Password saved for ${props.row.name}`, "success");
      props.onDone();
    } catch (err) {
      setProblem(errorText(err));
    }
  };
  const clear = async () => {
    if (!(await confirmDialog(`Clear the saved password of ${props.row.name}?`))) return;
    try {
      await invoke("ftp_destinations_clear_password", { id: props.row.id });
      showToast(`Password cleared for ${props.row.name}`, "success");
      props.onDone();
    } catch (err) {
      setProblem(errorText(err));
    }
  };
  return (
    <Modal
      title={`Password for ${props.row.name}`}
      onClose={props.onClose}
      onEnter={() => void save()}
      actions={
        <>
          {props.row.password_present && (
            <button type="button" className="vyn-danger" onClick={() => void clear()}>
              Clear password
            </button>
          )}
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" onClick={() => void save()}>
            Save
          </button>
        </>
      }
    >
      {problem && (
        <p className="vyn-error-box" role="alert">
          {problem}
        </p>
      )}
      <label className="vyn-field">
        Password
        <input
          type="password"
          autoFocus
          autoComplete="new-password"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
      </label>
      <p className="vyn-muted">Kept in the system keyring, never in the database.</p>
    </Modal>
  );
}

export function FtpDestinationsCard({
  sharing = teamSharing,
}: {
  sharing?: Pick<TeamSharing, "registry" | "publish">;
}) {
  const { showToast } = useToast();
  const [rows, setRows] = useState<FtpDestination[] | null>(null);
  const [registry, setRegistry] = useState<Registry>({});
  const [sharingId, setSharingId] = useState<number | null>(null);
  const [presets, setPresets] = useState<WatermarkPresetRef[]>([]);
  const [editing, setEditing] = useState<FtpDestination | "new" | null>(null);
  const [password, setPassword] = useState<FtpDestination | null>(null);
  const [busy, setBusy] = useState<number | null>(null);

  const load = useCallback(async () => {
    // The presets only name the watermark in the summary; the list stands without them.
    const [list, marks, shared] = await Promise.allSettled([
      invoke<FtpDestination[]>("ftp_destinations_list"),
      invoke<WatermarkPresetRef[]>("watermark_presets_list"),
      sharing.registry(),
    ]);
    if (list.status === "fulfilled") setRows(list.value);
    else showToast(`Load failed: ${errorText(list.reason)}`, "error");
    setPresets(marks.status === "fulfilled" ? marks.value : []);
    setRegistry(shared.status === "fulfilled" ? shared.value : {});
  }, [showToast, sharing]);

  const locked = lockedDestinations(registry);

  const share = async (d: FtpDestination) => {
    setSharingId(d.id);
    try {
      const answer = await sharing.publish("destination", d.id);
      showToast(shareToast(d.name, Number(answer.version), d.password_present), "success");
    } catch (err) {
      showToast(`Share failed: ${errorText(err)}`, "error");
    } finally {
      setSharingId(null);
      await load();
    }
  };

  useEffect(() => {
    void load();
  }, [load]);

  const test = async (d: FtpDestination) => {
    if (!d.password_present) {
      showToast("Set the password first", "error");
      return;
    }
    setBusy(d.id);
    try {
      const r = await invoke<{ ok: boolean; error?: string | null }>("ftp_destinations_test", {
        id: d.id,
      });
      if (r.ok) showToast(`${d.name}: connection works`, "success");
      else showToast(`Test failed: ${r.error || "unknown"}`, "error");
    } catch (err) {
      showToast(`Test failed: ${errorText(err)}`, "error");
    } finally {
      setBusy(null);
      await load();
    }
  };

  const remove = async (d: FtpDestination) => {
    if (!(await confirmDialog(`Delete ${d.name}? Its send history stays in the Delivery log.`)))
      return;
    try {
      await invoke("ftp_destinations_delete", { id: d.id });
      showToast(`${d.name} deleted`, "success");
    } catch (err) {
      showToast(`Delete failed: ${errorText(err)}`, "error");
    }
    await load();
  };

  const forgetKey = async (d: FtpDestination) => {
    if (
      !(await confirmDialog(
        `Forget the server key pinned for ${d.host}:${d.port}? Do this only when the server's key was changed on purpose.`,
      ))
    )
      return;
    try {
      await invoke("ftp_destinations_forget_host_key", { id: d.id });
      showToast(`Server key forgotten. The next connection to ${d.host} pins the key it offers.`, "success");
    } catch (err) {
      showToast(errorText(err), "error");
    }
  };

  return (
    <section className="vyn-card" aria-label="FTP destinations">
      <h3>FTP destinations</h3>
      <p className="vyn-muted">
        Where Send delivers photos: FTP, FTPS or SFTP servers, each with its own folder, renaming
        and pre-send transform.
      </p>
      {rows === null ? (
        <p>Loading…</p>
      ) : rows.length === 0 ? (
        <p className="vyn-muted">No destinations yet.</p>
      ) : (
        <ul className="vyn-destinations">
          {rows.map((d) => {
            const badge = testBadge(d);
            const isLocked = locked.has(d.id);
            const lockTip = isLocked ? LOCKED_TIP : undefined;
            return (
              <li key={d.id} className="vyn-destination" data-destination={d.id}>
                <div className="vyn-row">
                  <strong>{d.name}</strong>
                  <span className={`vyn-pill vyn-pill-${badge.tone}`} title={badge.title}>
                    {badge.label}
                  </span>
                  {!d.password_present && (
                    <span className="vyn-pill vyn-pill-warning">Pwd missing</span>
                  )}
                </div>
                <div className="vyn-muted vyn-destination-summary">
                  {destinationSummary(d, presets)}
                </div>
                <div className="vyn-card-actions">
                  <LockedButton locked={isLocked} onClick={() => setEditing(d)}>
                    Edit
                  </LockedButton>
                  <LockedButton locked={isLocked} onClick={() => setPassword(d)}>
                    {d.password_present ? "Update pwd" : "Set pwd"}
                  </LockedButton>
                  <button type="button" disabled={busy === d.id} onClick={() => void test(d)}>
                    {busy === d.id ? "Testing…" : "Test"}
                  </button>
                  <button
                    type="button"
                    disabled={isLocked || sharingId === d.id}
                    title={lockTip}
                    onClick={() => void share(d)}
                  >
                    {sharedKeyOf(registry, d.id) ? "Update team" : "Share"}
                  </button>
                  {d.transport.trim().toLowerCase() === "sftp" && (
                    <button
                      type="button"
                      title="Forget the pinned server key, after the server's key was changed on purpose"
                      onClick={() => void forgetKey(d)}
                    >
                      Forget server key
                    </button>
                  )}
                  <LockedButton locked={isLocked} className="vyn-danger" onClick={() => void remove(d)}>
                    Delete
                  </LockedButton>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      <div className="vyn-card-actions">
        <button type="button" className="vyn-primary" onClick={() => setEditing("new")}>
          Add destination
        </button>
      </div>
      {editing !== null && (
        <DestinationEditor
          row={editing === "new" ? null : editing}
          presets={presets}
          onClose={() => setEditing(null)}
          onSaved={(note) => {
            setEditing(null);
            if (note) showToast(note, "error");
            void load();
          }}
        />
      )}
      {password && (
        <PasswordDialog
          row={password}
          onClose={() => setPassword(null)}
          onDone={() => {
            setPassword(null);
            void load();
          }}
        />
      )}
    </section>
  );
}
