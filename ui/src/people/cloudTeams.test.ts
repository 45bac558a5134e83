import { describe, expect, it } from "vitest";
import {
  MISSING_IN_CLOUD,
  accountRows,
  decodeEntities,
  initials,
  signedInGroups,
  teamMark,
  timeSince,
  unindexedRefs,
  type CloudRosterCategory,
  type LinkedTeam,
  type TeamCheckProgress,
} from "./cloudTeams";

const linked = (over: Partial<LinkedTeam>): LinkedTeam => ({
  subcategory_id: 40,
  organization_id: 3,
  category_id: 30,
  category_name: "Youth",
  name: "U12 Reds",
  display_name: "Reds",
  cloud_category_id: "cat-1",
  cloud_subcategory_id: "team-1",
  sync_enabled: true,
  checked_at: "2024-05-01 13:45:00",
  last_error: null,
  subject_count: 5,
  ...over,
});

const tree: CloudRosterCategory[] = [
  {
    category_id: "cat-1",
    name: " Youth &amp; Juniors ",
    subcategories: [
      { subcategory_id: "team-1", name: "U12 Reds", display_name: "Reds" },
      { subcategory_id: "team-2", name: "U14 &#x42;lues", display_name: null },
    ],
  },
  { category_id: "cat-2", name: "Empty", subcategories: [] },
  { category_id: "cat-3", name: "", subcategories: [{ subcategory_id: "team-3", name: null, display_name: " " }] },
];

describe("Cloud texts", () => {
  it.each([
    ["Ana &amp; Bo &lt;3&gt; &quot;x&quot; &apos;y&apos;", "Ana & Bo <3> \"x\" 'y'"],
    ["&#65;&#x42;&#X43;&nbsp;", "ABC\u00a0"],
    ["&unknown; &#xZZ; & plain", "&unknown; &#xZZ; & plain"],
  ])("%s reads %s", (text, plain) => expect(decodeEntities(text)).toBe(plain));

  it.each([
    ["Ana María Ruiz", "AR"],
    [" ana ", "A"],
    ["", "?"],
    [null, "?"],
  ])("the initials of %j are %s", (name, letters) => expect(initials(name)).toBe(letters));

  const now = Date.parse("2024-05-03T13:45:00Z");
  it.each([
    ["2024-05-03 13:44:30", "just now"],
    ["2024-05-03 13:15:00", "30 min ago"],
    ["2024-05-02 14:45:00", "23 h ago"],
    ["2024-04-28 13:45:00", "5 days ago"],
    [null, null],
    ["not a time", null],
  ])("checked at %s reads %s", (at, text) => expect(timeSince(at, now)).toBe(text));
});

describe("the signed-in account's groups", () => {
  it("merges the Cloud tree with the linked teams and decodes its names", () => {
    const groups = signedInGroups(tree, [linked({})]);
    expect(groups.map((g) => [g.label, g.count, g.teams.map((t) => [t.label, t.linked?.subcategory_id ?? null])])).toEqual([
      ["Youth & Juniors", 5, [["Reds", 40], ["U14 Blues", null]]],
      ["Cloud teams", 0, [["Team", null]]],
    ]);
    expect(groups[0].teams[1].ref).toEqual({
      cloud_category_id: "cat-1",
      cloud_category_name: "Youth & Juniors",
      cloud_subcategory_id: "team-2",
      cloud_name: "U14 Blues",
      cloud_display_name: null,
    });
    expect(unindexedRefs(groups[0]).map((r) => r.cloud_subcategory_id)).toEqual(["team-2"]);
  });

  it("keeps a team the Cloud no longer lists, with its warning dot", () => {
    const gone = linked({ subcategory_id: 41, cloud_subcategory_id: "team-9", subject_count: 2 });
    const elsewhere = linked({ subcategory_id: 42, cloud_category_id: "cat-8", category_name: "Adults", cloud_subcategory_id: "team-8" });
    const groups = signedInGroups(tree, [linked({}), gone, elsewhere]);
    const youth = groups[0];
    expect(youth.teams.map((t) => t.label)).toEqual(["Reds", "U14 Blues", "Reds"]);
    expect(youth.count).toBe(7);
    const kept = youth.teams[2];
    expect(kept.missing).toBe(true);
    expect(teamMark(kept, null, new Set())).toEqual({ kind: "warning", title: MISSING_IN_CLOUD });
    expect(groups.map((g) => g.label)).toEqual(["Youth & Juniors", "Cloud teams", "Adults"]);
  });
});

describe("the mark at the end of a team row", () => {
  const [listedLinked, notLocal] = signedInGroups(tree, [linked({})])[0].teams;
  const progress = (over: Partial<TeamCheckProgress>): TeamCheckProgress => ({
    organization_id: 3,
    subcategory_id: 40,
    cloud_subcategory_id: "team-1",
    team: "Reds",
    index: 1,
    total: 1,
    stage: "indexing",
    done: 4,
    count: 10,
    ...over,
  });
  const paused = { ...listedLinked, linked: linked({ sync_enabled: false, last_error: "boom" }) };
  const failing = { ...listedLinked, linked: linked({ last_error: "Cloud answered 500" }) };
  it.each([
    ["counts the team in progress", listedLinked, progress({}), [], { kind: "count", text: "5/10", title: "Reds: indexing, 5 of 10" }],
    ["spins while the team is checked", listedLinked, progress({ stage: "checking", count: 0 }), [], { kind: "spinner" }],
    ["spins for a team being indexed", notLocal, null, ["team-2"], { kind: "spinner" }],
    ["offers to index a team not on the desktop", notLocal, progress({}), [], { kind: "index" }],
    ["warns of the last error", failing, null, [], { kind: "warning", title: "Cloud answered 500" }],
    ["says paused for a team that does not follow", paused, null, [], { kind: "paused" }],
    ["has nothing for a team that is well", listedLinked, null, [], null],
  ])("%s", (_, item, p, indexing, mark) => expect(teamMark(item, p, new Set(indexing))).toEqual(mark));
});

describe("the account rows", () => {
  const me = { client_id: "c-1", client_name: "Westside &amp; Co", user_id: "u", email: "e", display_name: null, role: "r", can_upload: true, can_manage_galleries: true, can_download_originals: true };
  const member = (client_id: string, client_name: string | null) => ({ client_id, client_name, client_slug: null, role: null, role_name: null, role_color: null, is_master_admin: null, last_login_at: null });
  const org = (organization_id: number, cloud_client_id: string, name: string) => ({ organization_id, cloud_client_id, name, off_team_count: 0 });
  it("lists the signed-in account, the login's others, then linked organizations of accounts not listed", () => {
    const rows = accountRows(me, [member("c-1", "Westside"), member("c-2", null), member("c-3", null)], [org(3, "c-1", "Westside"), org(4, "c-2", "Old Club"), org(5, "c-9", "Gone Co")]);
    expect(rows.map((r) => [r.name, r.signedIn, r.membership, r.org?.organization_id ?? null])).toEqual([
      ["Westside & Co", true, true, 3],
      ["Old Club", false, true, 4],
      ["Unnamed account", false, true, null],
      ["Gone Co", false, false, 5],
    ]);
  });

  it("still lists the linked organizations when signed out", () => {
    expect(accountRows(null, [], [org(4, "c-2", "Old Club")]).map((r) => r.name)).toEqual(["Old Club"]);
  });
});
