// "Automatic backup": one bound external drive that the catalog task runner
// backs up to by itself whenever it is connected.
import { openFolderDialog } from "../../../core/nativeDialogs";
import { useCatalogIngest } from "../../../runners/CatalogIngestProvider";
import { useToast } from "../../../services/toast/ToastProvider";
import {
  bindingLine,
  boundToast,
  configureInput,
  currentSettings,
  estimateLines,
  INTERVAL_CHOICES,
  isBound,
  isConnected,
  KEEP_CHOICES,
  lastCheckedLine,
  type AutoBackupSettings,
  type Segment,
} from "./autoBackup";
import { previewStoreLabel } from "./backupTab";
import { useAutoBackup } from "./useAutoBackup";
import type { BackupTabState } from "./useBackupTab";
import "./autoBackup.css";

function Segments({ segments }: { segments: Segment[] }) {
  return (
    <>
      {segments.map((s, i) => (s.bold ? <strong key={i}>{s.text}</strong> : <span key={i}>{s.text}</span>))}
    </>
  );
}

export function AutoBackupCard({ tab }: { tab: BackupTabState }) {
  const catalog = useCatalogIngest();
  const { showToast } = useToast();
  const auto = useAutoBackup();
  const { status, estimate } = auto;
  const settings = currentSettings(status);
  const bound = isBound(status);
  // Another of the tab's actions (a picker, say) is on its way.
  const otherAction = tab.blocked && !catalog.isRunning;
  const locked = auto.pending || otherAction;

  const change = (field: Partial<AutoBackupSettings>) =>
    tab.track(async () => void (await auto.configure(configureInput(status, field))));

  const choose = () =>
    tab.track(async () => {
      const dest = await openFolderDialog({ title: "Automatic backup folder… (on the external drive)" }).catch(
        (err) => {
          console.warn("folder picker failed", err);
          return null;
        },
      );
      if (!dest) return;
      const next = await auto.configure(configureInput(status, { enabled: true }, dest));
      if (next) showToast(boundToast(next), "success");
    });

  const backUpNow = async () => {
    await catalog.runAutoBackup(true);
    auto.reload();
  };

  const last = lastCheckedLine(status);
  return (
    <section className="vyn-card vyn-auto-backup-card" aria-label="Automatic backup">
      <div className="vyn-auto-backup-head">
        <h3>Automatic backup</h3>
        <label className="vyn-auto-backup-switch">
          <input
            type="checkbox"
            checked={settings.enabled}
            disabled={!bound || locked}
            onChange={(e) => void change({ enabled: e.target.checked })}
          />
          <span>{settings.enabled ? "On" : "Off"}</span>
        </label>
      </div>
      <p className="vyn-muted">
        Bind one external drive. Whenever it's connected, Lumora backs up to it — at most once per interval, and not at
        all when nothing has changed since the last one. Old dated backups are rotated out; the previews folder is a
        single copy kept up to date in place, so repeat backups don't grow it.
      </p>
      <p data-role="auto-backup-binding">
        <Segments segments={bindingLine(status)} />
      </p>
      {estimate &&
        estimateLines(estimate, settings.include_previews).map((line) => (
          <p
            key={line.role}
            data-role={line.role}
            className={line.danger ? "vyn-auto-backup-line vyn-auto-backup-danger" : "vyn-auto-backup-line"}
          >
            <Segments segments={line.segments} />
          </p>
        ))}
      <div className="vyn-row">
        <button
          type="button"
          title="Pick a folder on the external drive; the drive is remembered by its volume identity, so a rename still matches"
          disabled={locked}
          onClick={() => void choose()}
        >
          {bound ? "Change drive folder…" : "Choose drive folder…"}
        </button>
        <button
          type="button"
          className="vyn-primary"
          title="Run the automatic backup now, even if nothing changed or the interval hasn't passed"
          disabled={!isConnected(status) || catalog.isRunning || locked}
          onClick={() => void backUpNow()}
        >
          Back up now
        </button>
      </div>
      {bound && (
        <>
          <label className="vyn-backup-check">
            <input
              type="checkbox"
              checked={settings.include_previews}
              disabled={locked}
              onChange={(e) => void change({ include_previews: e.target.checked })}
            />
            <span>Include previews ({previewStoreLabel(tab.store)}, first time only; incremental after)</span>
          </label>
          <div className="vyn-row">
            <label>
              At most{" "}
              <select
                value={settings.interval_hours}
                disabled={locked}
                onChange={(e) => void change({ interval_hours: Number(e.target.value) })}
              >
                {INTERVAL_CHOICES.map(([hours, name]) => (
                  <option key={hours} value={hours}>
                    {name}
                  </option>
                ))}
              </select>
            </label>
            <label>
              Keep last{" "}
              <select
                value={settings.keep}
                disabled={locked}
                onChange={(e) => void change({ keep: Number(e.target.value) })}
              >
                {KEEP_CHOICES.map((n) => (
                  <option key={n} value={n}>
                    {n}
                  </option>
                ))}
              </select>{" "}
              backups
            </label>
          </div>
        </>
      )}
      {last && (
        <p className="vyn-muted" data-role="auto-backup-last">
          {last}
        </p>
      )}
    </section>
  );
}
