// "Team sharing": when this machine last pulled the team's shared items, and
// a pull on demand.
import { useEffect, useState } from "react";
import { invoke } from "../../core/invoke";
import { pullSummary, TEAM_LAST_SYNC_KEY } from "../../rosters/teamSharing";
import { teamSharing } from "../../rosters/teamSharingService";
import { useToast } from "../../services/toast/ToastProvider";

export function syncedText(value: string | null): string {
  if (!value) return "Not synced yet";
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return `Synced ${value}`;
  return `Synced ${date.toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" })}`;
}

export function TeamSharingCard({ sharing = teamSharing }: { sharing?: Pick<typeof teamSharing, "pull"> }) {
  const { showToast } = useToast();
  const [last, setLast] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    invoke<string | null>("settings_get", { key: TEAM_LAST_SYNC_KEY }).then(
      (v) => live && setLast(v ?? null),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  const sync = async () => {
    setBusy(true);
    try {
      const counts = await sharing.pull();
      showToast(pullSummary(counts), "success");
      setLast(new Date().toISOString());
    } catch (err) {
      showToast(`Team sync failed: ${err instanceof Error ? err.message : String(err)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="vyn-card" data-card="team-sharing">
      <div className="vyn-card-row">
        <div>
          <h3>Team sharing</h3>
          <p className="vyn-muted" data-synced>
            {syncedText(last)}
          </p>
        </div>
        <button type="button" onClick={() => void sync()} disabled={busy} aria-busy={busy}>
          {busy ? <span className="vyn-spinner" aria-hidden="true" /> : null}
          Sync now
        </button>
      </div>
    </section>
  );
}
