// "Import roster from Cloud": choose people of a Cloud roster, download their
// headshots and hand them to the chosen team as staged cards. An account
// chosen here is switched back when the dialog closes.
import { useCallback, useEffect, useRef, useState } from "react";
import { listen } from "../../core/bridge";
import { invoke } from "../../core/invoke";
import type { CloudAccountsList, CloudMe, CloudMembership, CloudStatus } from "../../cloud/account";
import type { CloudPerson } from "../../cloud/types";
import {
  NOT_SIGNED_IN,
  SWITCH_BACK_FAILED,
  chosenPeople,
  countLine,
  downloadRequests,
  filterRoster,
  importOutcome,
  initialSelection,
  rosterTeamChoices,
  selectShown,
  toggleOne,
  type HeadshotAnswer,
} from "../../people/cloudImport";
import { cloudText, hasHeadshot, type CloudRosterCategory } from "../../people/cloudTeams";
import type { StagedCard } from "../../people/headshots";
import { errorText, type ToastKind } from "../../people/model";
import { Modal } from "../../services/modal/Modal";

type Phase = "checking" | "signedOut" | "ready";

export function CloudImportDialog(props: {
  teamName: string;
  stagedPaths: () => ReadonlySet<string>;
  onStage: (cards: StagedCard[]) => void;
  onClose: () => void;
  // The Cloud stays on the account chosen here: whoever shows the signed-in account reads it again.
  onSwitchBackFailed: () => void;
  showToast: (message: string, kind?: ToastKind) => void;
}) {
  const { showToast } = props;
  const switchBackFailed = useRef(props.onSwitchBackFailed);
  switchBackFailed.current = props.onSwitchBackFailed;
  const notSwitchedBack = () => {
    showToast(SWITCH_BACK_FAILED, "error");
    switchBackFailed.current();
  };
  const [phase, setPhase] = useState<Phase>("checking");
  const [me, setMe] = useState<CloudMe | null>(null);
  const [accounts, setAccounts] = useState<CloudMembership[]>([]);
  const [tree, setTree] = useState<CloudRosterCategory[]>([]);
  const [teamId, setTeamId] = useState<string>("");
  const [people, setPeople] = useState<CloudPerson[] | null>(null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [filter, setFilter] = useState("");
  const [switching, setSwitching] = useState(false);
  const [downloading, setDownloading] = useState<{ done: number; total: number } | null>(null);
  const starting = useRef<string | null>(null);
  // The account the Cloud is on now, for a dialog that goes with its screen rather than through close.
  const onAccount = useRef<string | null>(null);
  const live = useRef(true);

  const readAccount = useCallback(async (): Promise<boolean> => {
    try {
      const account = await invoke<CloudMe>("cloud_me");
      onAccount.current = account.client_id;
      if (!live.current) return true;
      setMe(account);
      if (starting.current === null) starting.current = account.client_id;
    } catch {
      if (live.current) setPhase("signedOut");
      return false;
    }
    try {
      const categories = await invoke<CloudRosterCategory[]>("cloud_list_roster_teams");
      if (live.current) setTree(Array.isArray(categories) ? categories : []);
    } catch {
      if (live.current) setTree([]);
    }
    return true;
  }, []);

  useEffect(() => {
    live.current = true;
    void (async () => {
      try {
        const status = await invoke<CloudStatus>("cloud_get_status");
        if (!status.signed_in) {
          setPhase("signedOut");
          return;
        }
      } catch {
        setPhase("signedOut");
        return;
      }
      if (!(await readAccount())) return;
      try {
        const list = await invoke<CloudAccountsList>("cloud_list_accounts");
        if (live.current) setAccounts(Array.isArray(list?.accounts) ? list.accounts : []);
      } catch {
        // One account is shown without a menu.
      }
      if (live.current) setPhase("ready");
    })();
    return () => {
      live.current = false;
      const back = starting.current;
      if (back !== null && onAccount.current !== null && onAccount.current !== back) {
        onAccount.current = back;
        invoke("cloud_select_account", { clientId: back }).catch(notSwitchedBack);
      }
    };
  }, [readAccount]);

  // The roster of the chosen team (or every team), again whenever the team or the account changes.
  const clientId = me?.client_id ?? null;
  useEffect(() => {
    if (phase !== "ready") return;
    let current = true;
    setPeople(null);
    invoke<CloudPerson[]>("cloud_list_people", {
      subcategoryId: teamId === "" ? null : teamId,
      teamName: null,
      search: null,
      limit: 2000,
    }).then(
      (list) => {
        if (!current) return;
        const roster = Array.isArray(list) ? list : [];
        setPeople(roster);
        setSelected(initialSelection(roster));
      },
      (err) => {
        if (!current) return;
        showToast(`Couldn't load the roster: ${errorText(err)}`, "error");
        setPeople([]);
        setSelected(new Set());
      },
    );
    return () => {
      current = false;
    };
  }, [phase, teamId, clientId, showToast]);

  // A team check downloads headshots too, one person at a time: only this import's own events count.
  const downloadRun = useRef<{ ids: Set<string>; total: number } | null>(null);
  useEffect(
    () =>
      listen("cloud-headshot-progress", (payload) => {
        const p = payload as { done?: number; total?: number; filename?: string } | null;
        const run = downloadRun.current;
        if (!run || Number(p?.total) !== run.total || !run.ids.has(String(p?.filename))) return;
        setDownloading((d) => (d ? { done: Number(p?.done ?? 0), total: run.total } : d));
      }),
    [],
  );

  const switchTo = async (next: string) => {
    if (next === me?.client_id) return;
    setSwitching(true);
    const before = onAccount.current;
    onAccount.current = next;
    try {
      await invoke("cloud_select_account", { clientId: next });
    } catch (err) {
      onAccount.current = before;
      showToast(`Couldn't switch account: ${errorText(err)}`, "error");
    }
    setTeamId("");
    await readAccount();
    if (live.current) setSwitching(false);
  };

  // Back to the account the dialog opened on.
  const switchBack = async () => {
    const back = starting.current;
    if (back !== null && me !== null && me.client_id !== back) {
      onAccount.current = back;
      try {
        await invoke("cloud_select_account", { clientId: back });
      } catch {
        notSwitchedBack();
      }
    }
  };

  const close = async () => {
    if (downloading || switching) return;
    await switchBack();
    props.onClose();
  };

  const shown = filterRoster(people ?? [], filter);
  const chosen = chosenPeople(people ?? [], selected);

  const runImport = async () => {
    if (chosen.length === 0 || downloading) return;
    setDownloading({ done: 0, total: chosen.length });
    downloadRun.current = { ids: new Set(chosen.map((p) => p.person_id)), total: chosen.length };
    let answers: HeadshotAnswer[];
    try {
      answers = await invoke<HeadshotAnswer[]>("cloud_download_headshots", { people: downloadRequests(chosen) });
    } catch (err) {
      showToast(`Import failed: ${errorText(err)}`, "error");
      return;
    } finally {
      downloadRun.current = null;
      setDownloading(null);
    }
    const out = importOutcome(Array.isArray(answers) ? answers : [], chosen, props.stagedPaths());
    if (out.cards.length > 0) props.onStage(out.cards);
    showToast(out.toast[0], out.toast[1]);
    if (out.cards.length > 0) {
      await switchBack();
      props.onClose();
    }
  };

  const teams = rosterTeamChoices(tree);
  const allShownChosen = shown.filter(hasHeadshot).every((p) => selected.has(p.person_id));
  const accountName = (a: { client_name: string | null }) => cloudText(a.client_name) ?? "Unnamed account";

  return (
    <Modal
      title="Import roster from Cloud"
      className="vyn-cloud-import"
      onClose={() => void close()}
      actions={
        phase === "ready" ? (
          <>
            <button type="button" disabled={downloading !== null || switching} onClick={() => void close()}>
              Cancel
            </button>
            <button
              type="button"
              className="vyn-primary"
              disabled={chosen.length === 0 || downloading !== null || switching}
              onClick={() => void runImport()}
            >
              {downloading
                ? downloading.done > 0
                  ? `Downloading ${downloading.done}/${downloading.total}…`
                  : "Downloading…"
                : `Import ${chosen.length} →`}
            </button>
          </>
        ) : (
          <button type="button" onClick={() => void close()}>
            Cancel
          </button>
        )
      }
    >
      {phase === "checking" && <p className="vyn-muted">Checking your Cloud session…</p>}
      {phase === "signedOut" && <p>{NOT_SIGNED_IN}</p>}
      {phase === "ready" && me && (
        <div className="vyn-cloud-import-body">
          {accounts.length > 1 ? (
            <label className="vyn-field">
              <span>Cloud account</span>
              <select value={me.client_id} disabled={switching || downloading !== null} onChange={(e) => void switchTo(e.target.value)}>
                {accounts.map((a) => (
                  <option key={a.client_id} value={a.client_id}>
                    {accountName(a)}
                    {a.role_name || a.role ? ` — ${a.role_name ?? a.role}` : ""}
                  </option>
                ))}
              </select>
              {switching && <span className="vyn-muted vyn-small">Switching…</span>}
              {!switching && starting.current !== null && me.client_id !== starting.current && (
                <span className="vyn-muted vyn-small">Switches back when this dialog closes.</span>
              )}
            </label>
          ) : (
            <p>Cloud account: {cloudText(me.client_name) ?? "Unnamed account"}</p>
          )}
          <p className="vyn-muted">
            Headshots download at full resolution and appear as pending cards in {props.teamName} — review names and
            numbers there, then Index as usual.
          </p>
          <label className="vyn-field">
            <span>Team</span>
            <select value={teamId} disabled={switching} onChange={(e) => setTeamId(e.target.value)}>
              <option value="">All teams</option>
              {teams.map((t) => (
                <option key={t.id} value={t.id}>
                  {t.label}
                </option>
              ))}
            </select>
          </label>
          <div className="vyn-row">
            <input
              placeholder="Filter by name or jersey #"
              aria-label="Filter by name or jersey #"
              value={filter}
              onChange={(e) => setFilter(e.target.value)}
            />
            <button type="button" onClick={() => setSelected(selectShown(selected, shown, !allShownChosen))}>
              {allShownChosen ? "Deselect shown" : "Select shown"}
            </button>
          </div>
          <p className="vyn-muted vyn-small" data-roster-count>
            {people === null ? "Loading roster…" : countLine(shown.length, chosen.length)}
          </p>
          <ul className="vyn-cloud-roster">
            {shown.map((p) => {
              const usable = hasHeadshot(p);
              const number = (p.jersey_number ?? "").trim();
              return (
                <li key={p.person_id} data-roster-person={p.person_id} className={usable ? "" : "vyn-muted"}>
                  <label>
                    <input
                      type="checkbox"
                      disabled={!usable}
                      checked={usable && selected.has(p.person_id)}
                      onChange={() => setSelected(toggleOne(selected, p))}
                    />
                    {number !== "" && <span className="vyn-muted">#{number} </span>}
                    <span>{cloudText(p.name) ?? "Unnamed"}</span>
                    {cloudText(p.team_name) && <span className="vyn-muted vyn-small"> {cloudText(p.team_name)}</span>}
                    {!usable && <span className="vyn-small"> no headshot</span>}
                  </label>
                </li>
              );
            })}
          </ul>
        </div>
      )}
    </Modal>
  );
}
