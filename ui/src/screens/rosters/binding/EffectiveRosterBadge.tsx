// The effective-roster badge of one folder, for the screens that show which
// roster a folder's tagging resolves against.
import { useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { invoke } from "../../../core/invoke";
import { badgeView, onRosterBindingChanged, type BadgeRoster, type BadgeView, type EffectiveRoster } from "../../../rosters/binding";

export function EffectiveRosterBadge({ folder }: { folder: string }) {
  const navigate = useNavigate();
  const [view, setView] = useState<BadgeView | "loading" | null>("loading");
  const [version, setVersion] = useState(0);

  useEffect(() => onRosterBindingChanged(folder, () => setVersion((v) => v + 1)), [folder]);

  useEffect(() => {
    let live = true;
    setView("loading");
    void (async () => {
      try {
        const effective = await invoke<EffectiveRoster>("roster_effective_for_folder", { folderPath: folder });
        const roster =
          effective.roster_id !== null ? await invoke<BadgeRoster | null>("rosters_get", { id: effective.roster_id }) : null;
        if (live) setView(badgeView(effective, roster));
      } catch {
        if (live) setView(null);
      }
    })();
    return () => {
      live = false;
    };
  }, [folder, version]);

  if (view === null) return null;
  if (view === "loading")
    return (
      <span className="roster-effective-badge vyn-muted" data-roster-badge>
        Roster · loading…
      </span>
    );
  return (
    <button
      type="button"
      className={`roster-effective-badge${view.dimmed ? " vyn-muted" : ""}`}
      data-roster-badge
      title={view.tooltip}
      onClick={() => void navigate(view.target)}
    >
      {view.label}
    </button>
  );
}
