import { describe, expect, it } from "vitest";
import { createCommandGate } from "../core/builtCommands";
import { createFakeCore } from "../test/fakeCore";
import { cloudAccountCalls, type CloudMe, type CloudMembership } from "./account";
import {
  chooserLabel,
  dropdownOption,
  dropdownOptionText,
  headerSubtitle,
  openingView,
  unreachableText,
  showsAccountDropdown,
  signedInNotice,
  signInStep,
  startTeamCheck,
  switchedNotice,
  switchFailedNotice,
  type CloudPanelView,
} from "./signInPanel";

const me = (fields: Partial<CloudMe> = {}): CloudMe => ({
  user_id: "u1",
  client_id: "c1",
  email: "ann@example.org",
  display_name: "Ann Lee",
  role: "admin",
  client_name: "Acme Sports",
  can_upload: true,
  can_manage_galleries: true,
  can_download_originals: null,
  ...fields,
});

const account = (fields: Partial<CloudMembership> = {}): CloudMembership => ({
  client_id: "c1",
  client_name: "Acme Sports",
  client_slug: "acme",
  role: "admin",
  role_name: "Administrator",
  role_color: null,
  is_master_admin: null,
  last_login_at: null,
  ...fields,
});

describe("the chooser's account buttons", () => {
  const cases: [string, Partial<CloudMembership>, string, string][] = [
    ["named, with a role name", {}, "Acme Sports", "Administrator"],
    ["no name", { client_name: null }, "Lumora Cloud", "Administrator"],
    ["an empty name", { client_name: "" }, "Lumora Cloud", "Administrator"],
    ["no role name", { role_name: null }, "Acme Sports", "admin"],
    ["an empty role name", { role_name: "", role: "editor" }, "Acme Sports", "editor"],
    ["no role at all", { role_name: null, role: null }, "Acme Sports", "member"],
    ["a master admin", { is_master_admin: true }, "Acme Sports", "Administrator · master admin"],
    ["a master admin without a role", { is_master_admin: true, role_name: null, role: null }, "Acme Sports", "member · master admin"],
    ["not a master admin", { is_master_admin: false }, "Acme Sports", "Administrator"],
  ];
  it.each(cases)("%s", (_, fields, name, detail) => {
    expect(chooserLabel(account(fields))).toEqual({ name, detail });
  });
});

describe("the header's account dropdown", () => {
  const cases: [string, Partial<CloudMembership>, string][] = [
    ["named, with a role name", {}, "Acme Sports · Administrator"],
    ["no name", { client_name: null }, "Unnamed account · Administrator"],
    ["an empty name", { client_name: "" }, "Unnamed account · Administrator"],
    ["the role when there is no role name", { role_name: null }, "Acme Sports · admin"],
    ["no role at all", { role_name: null, role: null }, "Acme Sports"],
  ];
  it.each(cases)("%s", (_, fields, text) => {
    const option = dropdownOption(account({ client_id: "c9", ...fields }));
    expect(option.value).toBe("c9");
    expect(dropdownOptionText(option)).toBe(text);
  });

  it("is there only for more than one account", () => {
    expect([0, 1, 2, 3].map((n) => showsAccountDropdown(Array.from({ length: n }, () => account())))).toEqual([
      false,
      false,
      true,
      true,
    ]);
  });
});

describe("the header's subtitle", () => {
  const signedIn = (fields: Partial<CloudMe>): CloudPanelView => ({ state: "signedIn", me: me(fields), accounts: [] });
  const fallback = "Sign in to a Lumora Cloud account to browse its galleries";
  const cases: [string, CloudPanelView, string][] = [
    ["while loading", { state: "loading" }, fallback],
    ["signed out", { state: "signedOut" }, fallback],
    ["choosing an account", { state: "chooseAccount", accounts: [account()] }, fallback],
    ["a session kept while unreachable", { state: "unreachable", error: "x", address: null, email: "ann@example.org" }, "ann@example.org"],
    ["a session kept without an e-mail", { state: "unreachable", error: "x", address: null, email: null }, "Signed in"],
    ["account and display name", signedIn({}), "Acme Sports — Ann Lee"],
    ["the e-mail without a display name", signedIn({ display_name: null }), "Acme Sports — ann@example.org"],
    ["the e-mail for an empty display name", signedIn({ display_name: "" }), "Acme Sports — ann@example.org"],
    ["no account name", signedIn({ client_name: null }), "Ann Lee"],
    ["no account name nor display name", signedIn({ client_name: null, display_name: null }), "ann@example.org"],
    ["an empty account name", signedIn({ client_name: "" }), "Ann Lee"],
    ["nobody to name", signedIn({ display_name: null, email: "" }), "Acme Sports"],
  ];
  it.each(cases)("%s", (_, view, text) => {
    expect(headerSubtitle(view)).toBe(text);
  });
});

describe("the notices", () => {
  const cases: [string, string][] = [
    [signedInNotice(me()), "Signed in to Acme Sports"],
    [signedInNotice(me({ client_name: null })), "Signed in to Lumora Cloud"],
    [switchedNotice(me()), "Switched to Acme Sports"],
    [switchedNotice(me({ client_name: null })), "Switched to account"],
    [switchFailedNotice("Invalid gallery id"), "Couldn't switch accounts: Invalid gallery id"],
    [switchFailedNotice(new Error("offline")), "Couldn't switch accounts: offline"],
  ];
  it.each(cases)("%s", (got, want) => {
    expect(got).toBe(want);
  });
});

type Answer = { ok: unknown } | { fails: string };
const answer = (a: Answer) => () => {
  if ("fails" in a) throw a.fails;
  return a.ok;
};

describe("opening the page", () => {
  const two = [account(), account({ client_id: "c2", client_name: "Beta" })];
  const selection = { fails: "Cloud request failed (403 Forbidden): account_selection_required" };
  const cases: [string, Answer, Answer | null, Answer | null, CloudPanelView][] = [
    ["no session", { ok: { signed_in: false, email: null } }, null, null, { state: "signedOut" }],
    ["a status that fails", { fails: "Command cloud_get_status not found" }, null, null, { state: "signedOut" }],
    [
      "a signed-in account",
      { ok: { signed_in: true, email: "ann@example.org" } },
      { ok: me() },
      { ok: { accounts: two, active_client_id: "c1" } },
      { state: "signedIn", me: me(), accounts: two },
    ],
    [
      "a signed-in account whose list fails",
      { ok: { signed_in: true, email: null } },
      { ok: me() },
      { fails: "Couldn't parse the account list: missing field `client_id`" },
      { state: "signedIn", me: me(), accounts: [] },
    ],
    [
      "a login still to choose its account",
      { ok: { signed_in: true, email: null } },
      selection,
      { ok: { accounts: two, active_client_id: null } },
      { state: "chooseAccount", accounts: two },
    ],
    [
      "a login to choose with no accounts listed",
      { ok: { signed_in: true, email: null } },
      selection,
      { ok: { accounts: [], active_client_id: null } },
      { state: "signedOut" },
    ],
    [
      "a login to choose whose list fails",
      { ok: { signed_in: true, email: null } },
      selection,
      { fails: "reaching the cloud" },
      { state: "unreachable", error: "reaching the cloud", address: null, email: null },
    ],
    [
      "a service that cannot be reached",
      { ok: { signed_in: true, email: "ann@example.org" } },
      { fails: "calling /api/auth/me: error sending request: Couldn't connect to server" },
      null,
      {
        state: "unreachable",
        error: "calling /api/auth/me: error sending request: Couldn't connect to server",
        address: null,
        email: "ann@example.org",
      },
    ],
    [
      "a service answering 503",
      { ok: { signed_in: true, email: "" } },
      { fails: "/api/auth/me returned 503 Service Unavailable" },
      null,
      { state: "unreachable", error: "/api/auth/me returned 503 Service Unavailable", address: null, email: null },
    ],
    [
      "a session never stored after all",
      { ok: { signed_in: true, email: null } },
      { fails: "Not signed in to Lumora Cloud" },
      null,
      { state: "signedOut" },
    ],
    [
      "an account that cannot be read",
      { ok: { signed_in: true, email: null } },
      { fails: "Your Cloud session expired — please sign in again." },
      { ok: { accounts: two, active_client_id: "c1" } },
      { state: "signedOut" },
    ],
  ];
  it.each(cases)("%s", async (_, status, current, list, view) => {
    const core = createFakeCore();
    // Without the core's addresses the state names none.
    core.on("cloud_get_status", answer(status));
    if (current) core.on("cloud_me", answer(current));
    if (list) core.on("cloud_list_accounts", answer(list));
    expect(await openingView(cloudAccountCalls(core.invoke))).toEqual(view);
    // The list is asked for only when an account or the chooser may follow.
    const listed = current !== null && ("ok" in current || current === selection);
    expect(core.named("cloud_list_accounts").length).toBe(listed ? 1 : 0);
  });

  it("names the address the account is checked at", async () => {
    const core = createFakeCore();
    core.on("cloud_get_status", () => ({ signed_in: true, email: "ann@example.org" }));
    core.on("cloud_me", () => {
      throw "/api/auth/me returned 502 Bad Gateway";
    });
    core.on("cloud_service_addresses", () => ({ photo_host: "https://p.example", web_base: "https://web.example" }));
    const view = await openingView(cloudAccountCalls(core.invoke));
    expect(view).toEqual({
      state: "unreachable",
      error: "/api/auth/me returned 502 Bad Gateway",
      address: "https://web.example",
      email: "ann@example.org",
    });
    expect(unreachableText(view as { error: string; address: string | null })).toBe(
      "Checking your account at https://web.example failed: /api/auth/me returned 502 Bad Gateway",
    );
    expect(unreachableText({ error: "calling /api/auth/me", address: null })).toBe(
      "Checking your account failed: calling /api/auth/me",
    );
  });

  // The core removes a session the service refused; the page then asks again.
  it("shows the form once the core has removed a refused session", async () => {
    const core = createFakeCore();
    let stored = true;
    core.on("cloud_get_status", () => ({ signed_in: stored, email: stored ? "ann@example.org" : null }));
    core.on("cloud_me", () => {
      stored = false;
      throw "Invalid or expired token";
    });
    expect(await openingView(cloudAccountCalls(core.invoke))).toEqual({ state: "signedOut" });
    expect(core.named("cloud_get_status").length).toBe(2);
  });
});

describe("a sign-in", () => {
  it("sends the e-mail and password exactly as typed", async () => {
    const core = createFakeCore();
    core.on("cloud_sign_in", () => me());
    core.on("cloud_list_accounts", () => ({ accounts: [account()], active_client_id: "c1" }));
    const result = await signInStep(cloudAccountCalls(core.invoke), "  Ann@Example.ORG ", "  ");
    expect(core.named("cloud_sign_in")).toEqual([{ input: { email: "  Ann@Example.ORG ", password: "  " } }]);
    expect(result).toEqual({
      outcome: "signedIn",
      me: me(),
      view: { state: "signedIn", me: me(), accounts: [account()] },
    });
  });

  const cases: [string, string, Answer, unknown][] = [
    [
      "several accounts",
      "account_selection_required",
      { ok: { accounts: [account(), account({ client_id: "c2" })], active_client_id: null } },
      { outcome: "chooseAccount", view: { state: "chooseAccount", accounts: [account(), account({ client_id: "c2" })] } },
    ],
    [
      "several accounts that cannot be listed",
      "account_selection_required",
      { fails: "reaching the cloud" },
      { outcome: "chooseAccount", view: { state: "signedOut" } },
    ],
    [
      "a wrong password",
      "Email or password is incorrect.",
      { ok: { accounts: [], active_client_id: null } },
      { outcome: "failed", error: "Email or password is incorrect." },
    ],
  ];
  it.each(cases)("refused: %s", async (_, error, list, outcome) => {
    const core = createFakeCore();
    core.on("cloud_sign_in", () => {
      throw error;
    });
    core.on("cloud_list_accounts", answer(list));
    expect(await signInStep(cloudAccountCalls(core.invoke), "ann@example.org", "pw")).toEqual(outcome);
  });
});

describe("the background team check", () => {
  const cases: [string, Answer, Answer | null, boolean][] = [
    ["a core that serves it", { ok: ["cloud_me", "cloud_teams_sync"] }, { ok: { teams: [] } }, true],
    ["a core without it", { ok: ["cloud_me"] }, null, false],
    ["a core that cannot say", { fails: "no native bridge" }, null, false],
    ["a check that fails", { ok: ["cloud_teams_sync"] }, { fails: "Command cloud_teams_sync not found" }, true],
  ];
  it.each(cases)("%s", async (_, names, sync, asked) => {
    const core = createFakeCore();
    core.on("app_command_names", answer(names));
    if (sync) core.on("cloud_teams_sync", answer(sync));
    await expect(startTeamCheck(core.invoke, createCommandGate(core.invoke))).resolves.toBeUndefined();
    expect(core.named("cloud_teams_sync")).toEqual(asked ? [{ maxAgeMinutes: 10 }] : []);
  });
});
