// The rail's Cloud section: the signed-in account's Cloud teams beside the
// local teams linked to them, the other accounts' linked teams, and each
// team's state at the end of its row.
import { useState } from "react";
import { teamSyncProgressText } from "../../cloud/teamSyncSummary";
import {
  accountCount,
  accountRows,
  indexAllTitle,
  localGroups,
  newestCheckedAt,
  signedInGroups,
  teamMark,
  timeSince,
  unindexedRefs,
  type AccountRow,
  type CloudGroup,
  type CloudTeamItem,
} from "../../people/cloudTeams";
import { FolderIcon } from "../../theme/icons";
import type { CloudSelection, CloudTeams } from "./useCloudTeams";

export function CloudIcon() {
  return (
    <svg className="vyn-icon" width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" aria-hidden="true">
      <path d="M4.5 12.5h7a3 3 0 0 0 .4-6 4 4 0 0 0-7.6-1A3.5 3.5 0 0 0 4.5 12.5z" />
    </svg>
  );
}

const Spinner = () => <span className="vyn-cloud-spin" aria-label="Working" role="status" />;

export interface CloudRailProps {
  cloud: CloudTeams;
  selection: CloudSelection | null;
  onChoose: (selection: CloudSelection) => void;
  // Shows the team's preview, indexes it, then chooses the new local team.
  onIndexTeam: (item: CloudTeamItem, accountName: string) => void;
}

function isChosen(item: CloudTeamItem, selection: CloudSelection | null): boolean {
  if (!selection) return false;
  if (selection.kind === "team") return item.linked?.subcategory_id === selection.subcategoryId;
  if (selection.kind === "preview")
    return item.linked === null && item.ref?.cloud_subcategory_id === selection.ref.cloud_subcategory_id;
  return false;
}

export function CloudRail({ cloud, selection, onChoose, onIndexTeam }: CloudRailProps) {
  const { session, me, listing, progress, activeOrg, tree, now } = cloud;
  const [open, setOpen] = useState<Record<string, boolean>>({});

  const activeTeams = activeOrg ? listing.teams.filter((t) => t.organization_id === activeOrg.organization_id) : [];
  let status: string | null = null;
  if (cloud.switching) status = "Switching account…";
  else if (progress) status = teamSyncProgressText(progress);
  else if (cloud.syncing) status = "Checking Cloud…";
  else if (me && activeOrg) {
    const since = timeSince(newestCheckedAt(activeTeams), now);
    status = since ? `Checked ${since}` : null;
  } else if (me) status = "Open a team below and index it";

  const rows = accountRows(me, cloud.accounts, listing.orgs);
  const busy = cloud.syncing || progress !== null;

  const chooseItem = (item: CloudTeamItem, accountName: string) => {
    if (item.linked)
      onChoose({
        kind: "team",
        organizationId: item.linked.organization_id,
        categoryId: item.linked.category_id,
        subcategoryId: item.linked.subcategory_id,
      });
    else if (item.ref) onChoose({ kind: "preview", ref: item.ref, label: item.label, accountName });
  };

  const teamRow = (item: CloudTeamItem, accountName: string, signedIn: boolean) => {
    const mark = teamMark(item, progress, cloud.indexing);
    const local = item.linked !== null;
    return (
      <div
        key={item.key}
        className={`vyn-rail-row vyn-cloud-team ${local ? "" : "vyn-muted"} ${isChosen(item, selection) ? "vyn-active" : ""}`}
        style={{ paddingLeft: 8 + 2 * 14 }}
        data-cloud-team={item.ref?.cloud_subcategory_id ?? item.linked?.cloud_subcategory_id}
        title={local ? undefined : "Not on Rizovaz yet. Click to see who's on it."}
        onClick={() => chooseItem(item, accountName)}
      >
        {local ? <FolderIcon /> : <CloudIcon />}
        <span className="vyn-rail-name">{item.label}</span>
        {local && <span className="vyn-count">{item.linked?.subject_count ?? 0}</span>}
        {mark?.kind === "count" && (
          <span className="vyn-count" title={mark.title}>
            {mark.text}
          </span>
        )}
        {mark?.kind === "spinner" && <Spinner />}
        {mark?.kind === "warning" && <span className="vyn-cloud-warning" title={mark.title} data-warning="true" />}
        {mark?.kind === "paused" && (
          <span className="vyn-count" title="Not syncing. Open the team to resume.">
            paused
          </span>
        )}
        {mark?.kind === "index" && signedIn && (
          <span className="vyn-rail-actions">
            <button
              type="button"
              title="Index this team from Cloud to Rizovaz, then keep it in sync"
              onClick={(e) => {
                e.stopPropagation();
                onIndexTeam(item, accountName);
              }}
            >
              Index
            </button>
          </span>
        )}
      </div>
    );
  };

  const groupRow = (group: CloudGroup, accountName: string, signedIn: boolean) => {
    const chosenInside = group.teams.some((t) => isChosen(t, selection));
    const isOpen = open[group.key] ?? chosenInside;
    const working = group.teams.some((t) => {
      const m = teamMark(t, progress, cloud.indexing);
      return m?.kind === "spinner" || m?.kind === "count";
    });
    const notLocal = signedIn ? unindexedRefs(group) : [];
    return (
      <div key={group.key}>
        <div
          className="vyn-rail-row"
          style={{ paddingLeft: 8 + 14 }}
          data-cloud-group={group.label}
          onClick={() => setOpen((prev) => ({ ...prev, [group.key]: !isOpen }))}
        >
          <span className="vyn-rail-name">{group.label}</span>
          {group.count > 0 && <span className="vyn-count">{group.count}</span>}
          {working ? (
            <Spinner />
          ) : (
            notLocal.length > 0 && (
              <span className="vyn-rail-actions">
                <button
                  type="button"
                  title={indexAllTitle(notLocal.length)}
                  onClick={(e) => {
                    e.stopPropagation();
                    void cloud.index(notLocal);
                  }}
                >
                  Index all
                </button>
              </span>
            )
          )}
          <span className="vyn-chevron">{isOpen ? "▾" : "▸"}</span>
        </div>
        {isOpen && group.teams.map((t) => teamRow(t, accountName, signedIn))}
      </div>
    );
  };

  const accountBody = (row: AccountRow, groups: CloudGroup[]) => {
    const out = [];
    if (row.signedIn) {
      if (tree.categories === null)
        out.push(
          <div key="loading" className="vyn-cloud-placeholders" aria-label="Loading the Cloud teams">
            <span />
            <span />
            <span />
          </div>,
        );
      else if (groups.length === 0)
        out.push(
          <p key="empty" className="vyn-muted vyn-small vyn-cloud-note">
            {tree.error ? `Couldn't load the Cloud teams: ${tree.error}` : "No Cloud teams with people in this account."}
          </p>,
        );
    } else if (groups.length === 0)
      out.push(
        <p key="empty" className="vyn-muted vyn-small vyn-cloud-note">
          No teams from this account on Rizovaz yet.{row.membership ? " Switch to it to see its Cloud teams." : ""}
        </p>,
      );
    for (const g of groups) out.push(groupRow(g, row.name, row.signedIn));
    if (row.org && row.org.off_team_count > 0) {
      const org = row.org;
      const chosen = selection?.kind === "offTeam" && selection.organizationId === org.organization_id;
      out.push(
        <div
          key="off-team"
          className={`vyn-rail-row vyn-muted ${chosen ? "vyn-active" : ""}`}
          style={{ paddingLeft: 8 + 14 }}
          title="People who dropped off their Cloud team. Kept, with their tags and past matches."
          onClick={() => onChoose({ kind: "offTeam", organizationId: org.organization_id })}
        >
          <span className="vyn-rail-name">Not on a Cloud team</span>
          <span className="vyn-count">{org.off_team_count}</span>
        </div>,
      );
    }
    return out;
  };

  return (
    <div className="vyn-cloud-rail" data-cloud-rail={session.kind}>
      <div className="vyn-rail-heading vyn-rail-cloud">
        <h3>Cloud</h3>
        {me && activeOrg && (
          <button
            type="button"
            className="vyn-text-button"
            disabled={busy}
            title="Check Cloud now for changes to the teams you've indexed"
            onClick={() => void cloud.syncNow(null)}
          >
            Sync now
          </button>
        )}
      </div>
      {status && (
        <p className="vyn-muted vyn-small vyn-cloud-note" data-cloud-status>
          {status}
        </p>
      )}
      {session.kind === "checking" && <p className="vyn-muted vyn-small vyn-cloud-note">Checking your Cloud sign-in…</p>}
      {session.kind === "signedOut" && (
        <p className="vyn-muted vyn-small vyn-cloud-note">
          Sign in to Lumora Cloud under View ▸ Cloud (Ctrl+Alt+7) to see your Cloud teams here.
        </p>
      )}
      {session.kind === "unreachable" && (
        <p className="vyn-muted vyn-small vyn-cloud-note" title={session.error}>
          Couldn’t reach Lumora Cloud. Teams already on Rizovaz keep working; Rizovaz checks them again once Cloud
          answers.
        </p>
      )}
      {session.kind === "pickAccount" && (
        <p className="vyn-muted vyn-small vyn-cloud-note">
          Pick a Cloud account on the Cloud page (Ctrl+Alt+7) to see its teams here.
        </p>
      )}
      {rows.map((row) => {
        const orgTeams = row.org ? listing.teams.filter((t) => t.organization_id === row.org?.organization_id) : [];
        const groups = row.signedIn ? signedInGroups(tree.categories ?? [], orgTeams) : localGroups(orgTeams);
        const isOpen = open[row.key] ?? row.signedIn;
        const count = accountCount(groups, row.org);
        return (
          <div key={row.key} className="vyn-rail-group" data-cloud-account={row.clientId ?? undefined}>
            <div
              className="vyn-rail-row"
              title={
                row.signedIn
                  ? "The Cloud account you're signed in to"
                  : "Teams from this account on Rizovaz. They sync again when you're signed in to it."
              }
              onClick={() => setOpen((prev) => ({ ...prev, [row.key]: !isOpen }))}
            >
              <CloudIcon />
              <span className="vyn-rail-name">{row.name}</span>
              {row.signedIn && <span className="vyn-muted vyn-small">signed in</span>}
              {!row.signedIn && row.membership && row.clientId && (
                <span className="vyn-rail-actions">
                  <button
                    type="button"
                    title="Switch your Cloud account to this one (the same as the Cloud page's account menu)"
                    onClick={(e) => {
                      e.stopPropagation();
                      void cloud.switchAccount(row.clientId as string);
                    }}
                  >
                    Switch
                  </button>
                </span>
              )}
              {count > 0 && <span className="vyn-count">{count}</span>}
              <span className="vyn-chevron">{isOpen ? "▾" : "▸"}</span>
            </div>
            {isOpen && accountBody(row, groups)}
          </div>
        );
      })}
    </div>
  );
}
