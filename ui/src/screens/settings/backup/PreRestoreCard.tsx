// "Pre-restore copies": what earlier restores set aside, removed only after a
// second, explicit yes.
import { useState } from "react";
import { invoke } from "../../../core/invoke";
import { errorText } from "../../../runners/env";
import { useToast } from "../../../services/toast/ToastProvider";
import { formatBackupSize } from "./backupTab";
import type { BackupTabState } from "./useBackupTab";
import "./restore.css";

export function PreRestoreCard({ tab }: { tab: BackupTabState }) {
  const { showToast } = useToast();
  const [confirming, setConfirming] = useState(false);
  const entries = tab.info?.pre_restore_entries ?? [];
  if (entries.length === 0) return null;
  const size = formatBackupSize(Number(tab.info?.pre_restore_bytes) || 0);

  const remove = () =>
    tab.track(async () => {
      try {
        const freed = await invoke<number>("backup_discard_pre_restore");
        showToast(`Removed the pre-restore copies (${formatBackupSize(Number(freed) || 0)}).`, "success");
      } catch (err) {
        showToast(`Could not remove them: ${errorText(err)}`, "error");
      } finally {
        setConfirming(false);
        // Also after a failure: copies removed before it are gone from the list.
        tab.reload();
      }
    });

  return (
    <section className="vyn-card vyn-pre-restore-card" aria-label="Pre-restore copies">
      <h3>Pre-restore copies</h3>
      <p className="vyn-muted">
        Earlier restores set the previous database and folders aside instead of deleting them. Once you're happy with
        the restored data they are just taking up space.
      </p>
      <ul className="vyn-mono vyn-backup-entries" data-role="pre-restore-entries">
        {entries.map((name) => (
          <li key={name}>{name}</li>
        ))}
      </ul>
      {confirming ? (
        <div className="vyn-row" data-role="pre-restore-confirm">
          <span>Remove {size}? You can't roll back to them afterwards.</span>
          <button type="button" className="vyn-backup-danger" disabled={tab.blocked} onClick={() => void remove()}>
            Yes, remove
          </button>
          <button type="button" onClick={() => setConfirming(false)}>
            Cancel
          </button>
        </div>
      ) : (
        <div className="vyn-row">
          <button type="button" disabled={tab.blocked} onClick={() => setConfirming(true)}>
            Remove pre-restore copies ({size})
          </button>
        </div>
      )}
    </section>
  );
}
