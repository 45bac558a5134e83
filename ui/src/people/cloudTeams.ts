// The Cloud side of the subjects screen: the records the team commands
// answer, Cloud texts made readable, and the rail's accounts, groups and the
// mark at the end of each team row.
import type { CloudMe, CloudMembership } from "../cloud/account";
import { teamSyncProgressText } from "../cloud/teamSyncSummary";

export interface CloudRosterSubcategory {
  subcategory_id: string;
  name: string | null;
  display_name: string | null;
}

export interface CloudRosterCategory {
  category_id: string;
  name: string | null;
  subcategories: CloudRosterSubcategory[];
}

// A local organization that belongs to a Cloud account.
export interface CloudOrgRow {
  organization_id: number;
  name: string;
  cloud_client_id: string;
  off_team_count: number;
}

// A local team linked to a Cloud team.
export interface LinkedTeam {
  subcategory_id: number;
  organization_id: number;
  category_id: number;
  category_name: string;
  name: string;
  display_name: string | null;
  cloud_category_id: string;
  cloud_subcategory_id: string;
  sync_enabled: boolean;
  checked_at: string | null;
  last_error: string | null;
  subject_count: number;
}

export interface TeamCheckProgress {
  organization_id: number;
  subcategory_id: number;
  cloud_subcategory_id: string;
  team: string;
  index: number;
  total: number;
  stage: string;
  done: number;
  count: number;
}

export interface CloudTeamsListing {
  orgs: CloudOrgRow[];
  teams: LinkedTeam[];
  progress: TeamCheckProgress | null;
}

export const EMPTY_LISTING: CloudTeamsListing = { orgs: [], teams: [], progress: null };

export interface CloudTeamRef {
  cloud_category_id: string;
  cloud_category_name: string | null;
  cloud_subcategory_id: string;
  cloud_name: string | null;
  cloud_display_name: string | null;
}

const NAMED: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };

// Cloud texts arrive with HTML character references in them.
export function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (whole, body: string) => {
    if (body[0] === "#") {
      const code = body[1] === "x" || body[1] === "X" ? parseInt(body.slice(2), 16) : parseInt(body.slice(1), 10);
      return Number.isFinite(code) && code >= 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
    }
    return NAMED[body.toLowerCase()] ?? whole;
  });
}

// Decoded and trimmed; empty counts as absent.
export function cloudText(text: string | null | undefined): string | null {
  if (typeof text !== "string") return null;
  const t = decodeEntities(text).trim();
  return t === "" ? null : t;
}

export function hasHeadshot(p: { headshot_url?: string | null }): boolean {
  const url = (p.headshot_url ?? "").trim();
  return url !== "" && url !== "pending";
}

// First letters of the first and the last word.
export function initials(name: string | null | undefined): string {
  const words = (cloudText(name) ?? "").split(/\s+/).filter((w) => w !== "");
  if (words.length === 0) return "?";
  const first = [...words[0]][0] ?? "";
  const last = words.length > 1 ? ([...words[words.length - 1]][0] ?? "") : "";
  return (first + last).toUpperCase();
}

// "2024-05-01 13:45:00" without a zone is UTC.
export function parseCheckedAt(text: string | null | undefined): number | null {
  if (!text) return null;
  const iso = /[zZ]|[+-]\d\d:?\d\d$/.test(text) ? text.replace(" ", "T") : `${text.replace(" ", "T")}Z`;
  const ms = Date.parse(iso);
  return Number.isFinite(ms) ? ms : null;
}

export function timeSince(checkedAt: string | null | undefined, now: number): string | null {
  const at = parseCheckedAt(checkedAt);
  if (at === null) return null;
  const s = Math.max(0, (now - at) / 1000);
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.round(s / 60)} min ago`;
  if (s < 48 * 3600) return `${Math.round(s / 3600)} h ago`;
  return `${Math.round(s / 86400)} days ago`;
}

export function newestCheckedAt(teams: readonly LinkedTeam[]): string | null {
  let best: string | null = null;
  let bestMs = -Infinity;
  for (const t of teams) {
    const ms = parseCheckedAt(t.checked_at);
    if (ms !== null && ms > bestMs) {
      bestMs = ms;
      best = t.checked_at;
    }
  }
  return best;
}

export function teamRefOf(category: CloudRosterCategory, team: CloudRosterSubcategory): CloudTeamRef {
  return {
    cloud_category_id: category.category_id,
    cloud_category_name: cloudText(category.name),
    cloud_subcategory_id: team.subcategory_id,
    cloud_name: cloudText(team.name),
    cloud_display_name: cloudText(team.display_name),
  };
}

export function cloudTeamLabel(team: Pick<CloudRosterSubcategory, "name" | "display_name">): string {
  return cloudText(team.display_name) ?? cloudText(team.name) ?? "Team";
}

export interface CloudTeamItem {
  key: string;
  label: string;
  // Set for a team the Cloud lists: what indexing it sends.
  ref: CloudTeamRef | null;
  linked: LinkedTeam | null;
  missing: boolean;
}

export interface CloudGroup {
  key: string;
  label: string;
  teams: CloudTeamItem[];
  count: number;
}

const localLabel = (t: LinkedTeam) => (t.display_name && t.display_name !== "" ? t.display_name : t.name);

function groupCount(teams: readonly CloudTeamItem[]): number {
  return teams.reduce((sum, t) => sum + (t.linked?.subject_count ?? 0), 0);
}

// The signed-in account's tree with its linked teams; linked teams the Cloud no
// longer lists stay, marked missing, under their Cloud category.
export function signedInGroups(tree: readonly CloudRosterCategory[], linked: readonly LinkedTeam[]): CloudGroup[] {
  const byCloudId = new Map(linked.map((t) => [t.cloud_subcategory_id, t]));
  const listed = new Set<string>();
  const groups: CloudGroup[] = [];
  for (const category of tree) {
    const subs = Array.isArray(category.subcategories) ? category.subcategories : [];
    if (subs.length === 0) continue;
    const teams = subs.map((s): CloudTeamItem => {
      listed.add(s.subcategory_id);
      return {
        key: `cloud-${s.subcategory_id}`,
        label: cloudTeamLabel(s),
        ref: teamRefOf(category, s),
        linked: byCloudId.get(s.subcategory_id) ?? null,
        missing: false,
      };
    });
    groups.push({ key: `cat-${category.category_id}`, label: cloudText(category.name) ?? "Cloud teams", teams, count: 0 });
  }
  for (const t of linked) {
    if (listed.has(t.cloud_subcategory_id)) continue;
    let group = groups.find((g) => g.key === `cat-${t.cloud_category_id}`);
    if (!group) {
      group = { key: `cat-${t.cloud_category_id}`, label: t.category_name, teams: [], count: 0 };
      groups.push(group);
    }
    group.teams.push({ key: `local-${t.subcategory_id}`, label: localLabel(t), ref: null, linked: t, missing: true });
  }
  for (const g of groups) g.count = groupCount(g.teams);
  return groups;
}

// Another account's linked teams, by local category.
export function localGroups(linked: readonly LinkedTeam[]): CloudGroup[] {
  const groups: CloudGroup[] = [];
  for (const t of linked) {
    let group = groups.find((g) => g.key === `local-cat-${t.category_id}`);
    if (!group) {
      group = { key: `local-cat-${t.category_id}`, label: t.category_name, teams: [], count: 0 };
      groups.push(group);
    }
    group.teams.push({ key: `local-${t.subcategory_id}`, label: localLabel(t), ref: null, linked: t, missing: false });
  }
  for (const g of groups) g.count = groupCount(g.teams);
  return groups;
}

export interface AccountRow {
  key: string;
  clientId: string | null;
  name: string;
  signedIn: boolean;
  // One of the login's accounts, so it can be switched to.
  membership: boolean;
  org: CloudOrgRow | null;
}

// The signed-in account, the login's other accounts, then linked organizations of accounts not listed.
export function accountRows(
  me: CloudMe | null,
  accounts: readonly CloudMembership[],
  orgs: readonly CloudOrgRow[],
): AccountRow[] {
  const rows: AccountRow[] = [];
  const seen = new Set<string>();
  const orgOf = (clientId: string) => orgs.find((o) => o.cloud_client_id === clientId) ?? null;
  if (me) {
    seen.add(me.client_id);
    rows.push({
      key: `acct-${me.client_id}`,
      clientId: me.client_id,
      name: cloudText(me.client_name) ?? "Cloud account",
      signedIn: true,
      membership: true,
      org: orgOf(me.client_id),
    });
    for (const a of accounts) {
      if (seen.has(a.client_id)) continue;
      seen.add(a.client_id);
      const org = orgOf(a.client_id);
      rows.push({
        key: `acct-${a.client_id}`,
        clientId: a.client_id,
        name: cloudText(a.client_name) ?? org?.name ?? "Unnamed account",
        signedIn: false,
        membership: true,
        org,
      });
    }
  }
  for (const o of orgs) {
    if (seen.has(o.cloud_client_id)) continue;
    seen.add(o.cloud_client_id);
    rows.push({
      key: `org-${o.organization_id}`,
      clientId: o.cloud_client_id,
      name: o.name,
      signedIn: false,
      membership: false,
      org: o,
    });
  }
  return rows;
}

export function accountCount(groups: readonly CloudGroup[], org: CloudOrgRow | null): number {
  return groups.reduce((sum, g) => sum + g.count, 0) + (org?.off_team_count ?? 0);
}

export const MISSING_IN_CLOUD = "Cloud doesn't show this team to this account any more. Kept as it is.";

export type TeamMark =
  | { kind: "count"; text: string; title: string }
  | { kind: "spinner" }
  | { kind: "warning"; title: string }
  | { kind: "paused" }
  | { kind: "index" }
  | null;

const progressFor = (item: CloudTeamItem, p: TeamCheckProgress | null) =>
  p !== null &&
  ((item.linked !== null && p.subcategory_id === item.linked.subcategory_id) ||
    (item.ref !== null && p.cloud_subcategory_id === item.ref.cloud_subcategory_id));

// The first of these that applies to the row.
export function teamMark(
  item: CloudTeamItem,
  progress: TeamCheckProgress | null,
  indexing: ReadonlySet<string>,
): TeamMark {
  if (progress && progressFor(item, progress)) {
    if (progress.count > 0)
      return {
        kind: "count",
        text: `${Math.min(progress.done + 1, progress.count)}/${progress.count}`,
        title: teamSyncProgressText(progress),
      };
    return { kind: "spinner" };
  }
  const cloudId = item.ref?.cloud_subcategory_id ?? item.linked?.cloud_subcategory_id;
  if (cloudId !== undefined && indexing.has(cloudId)) return { kind: "spinner" };
  if (item.linked) {
    if (!item.linked.sync_enabled) return { kind: "paused" };
    if (item.linked.last_error) return { kind: "warning", title: item.linked.last_error };
    if (item.missing) return { kind: "warning", title: MISSING_IN_CLOUD };
    return null;
  }
  return { kind: "index" };
}

// The teams "Index all" sends: those not on the desktop yet.
export function unindexedRefs(group: CloudGroup): CloudTeamRef[] {
  return group.teams.filter((t) => t.linked === null && t.ref !== null).map((t) => t.ref as CloudTeamRef);
}

export function indexAllTitle(n: number): string {
  return `Index the ${n} ${n === 1 ? "team" : "teams"} here that aren't on Rizovaz yet`;
}

export function previewCounts(people: readonly { headshot_url?: string | null }[]): string {
  const withShot = people.filter(hasHeadshot).length;
  let text = `${people.length} on the team · ${withShot} with a headshot`;
  if (withShot < people.length) text += ` · ${people.length - withShot} without one wait until Cloud has it`;
  return text;
}

// The linked team a finished index made, in the organization it answered for.
export function linkedAfterIndex(
  listing: CloudTeamsListing,
  cloudSubcategoryId: string,
  organizationId: number | null,
): LinkedTeam | null {
  return (
    listing.teams.find(
      (t) =>
        t.cloud_subcategory_id === cloudSubcategoryId &&
        (organizationId === null || t.organization_id === organizationId),
    ) ?? null
  );
}

export function capitalised(text: string): string {
  return text === "" ? text : text[0].toUpperCase() + text.slice(1);
}
