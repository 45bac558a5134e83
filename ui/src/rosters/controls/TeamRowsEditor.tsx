import type { ReactNode } from "react";
import { teamRowColumnC, type TeamRowKind, type TeamRowSetting } from "../shortcodes";

interface Props {
  setting: TeamRowSetting;
  onChange: (s: TeamRowSetting) => void;
  firstTeam?: string; // the first team slot, for the sample
  league?: string | null;
  note?: ReactNode;
}

export function TeamRowsEditor({ setting, onChange, firstTeam = "", league = null, note }: Props) {
  const kind = setting.col_c.kind;
  const setKind = (k: TeamRowKind) => onChange({ ...setting, col_c: { kind: k, text: k === "custom" ? setting.col_c.text : "" } });
  const sample = (k: TeamRowKind) => teamRowColumnC({ kind: k, text: "" }, "Riverdale Wolves", league);
  const shown = firstTeam ? teamRowColumnC(setting.col_c, firstTeam, league) : "";
  return (
    <section className="roster-team-rows">
      <label>
        <input
          type="checkbox"
          checked={setting.enabled}
          onChange={(e) => onChange({ ...setting, enabled: e.target.checked })}
        />{" "}
        Add a team row per team (code = the team’s prefix/suffix)
      </label>
      {note}
      {setting.enabled && (
        <div>
          <label>
            Team row column C{" "}
            <select value={kind} onChange={(e) => setKind(e.target.value as TeamRowKind)}>
              <option value="blank">Leave blank</option>
              <option value="players_of">Players of {"{team_the}"} · {sample("players_of")}</option>
              <option value="team_players">{"{team}"} players · {sample("team_players")}</option>
              <option value="custom">Custom text…</option>
            </select>
          </label>
          {kind === "custom" ? (
            <label>
              Custom text — tokens {"{team}"}, {"{team_the}"}{" "}
              <input
                value={setting.col_c.text}
                placeholder="Players of {team_the}"
                onChange={(e) => onChange({ ...setting, col_c: { kind: "custom", text: e.target.value } })}
              />
            </label>
          ) : (
            <span className="sample">e.g. {shown || "(blank)"}</span>
          )}
        </div>
      )}
    </section>
  );
}
