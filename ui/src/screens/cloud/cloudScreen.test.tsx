// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { CloudMe, CloudMembership } from "../../cloud/account";
import { createCommandGate } from "../../core/builtCommands";
import { invoke } from "../../core/invoke";
import { TasksProvider } from "../../services/tasks/TasksProvider";
import { ToastProvider } from "../../services/toast/ToastProvider";
import { ToastView } from "../../services/toast/ToastView";
import { installFakeBridge } from "../../test/fakeBridge";
import { CloudScreen } from "./CloudScreen";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let bridge: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.on("native_log_append", () => null);
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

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

const ACME = account();
const BETA = account({ client_id: "c2", client_name: "Beta Club", role_name: null, role: "viewer", is_master_admin: true });
const UNNAMED = account({ client_id: "c3", client_name: null, role_name: null, role: null });

interface Held {
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}
function hold(name: string): Held[] {
  const list: Held[] = [];
  bridge.on(name, () => new Promise((resolve, reject) => list.push({ resolve, reject })));
  return list;
}

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const state = () => host.querySelector("[data-cloud-state]")?.getAttribute("data-cloud-state");
const subtitle = () => host.querySelector("[data-cloud-subtitle]")?.textContent;
const dropdown = () => host.querySelector<HTMLSelectElement>('select[aria-label="Account"]');
const button = (text: string) =>
  [...host.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;
const field = (name: string) => host.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
const toasts = () =>
  [...document.querySelectorAll(".vyn-toast")].map((t) => [
    t.classList.contains("vyn-toast-error") ? "error" : "success",
    t.querySelector(".vyn-toast-message")?.textContent,
  ]);

function type(input: HTMLInputElement | HTMLSelectElement, value: string) {
  const proto = input instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event(input instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  });
}
const submit = () =>
  act(() => void host.querySelector("form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));

// A core whose command list carries the team check unless told otherwise.
function serve(opts: { teamCheck?: boolean } = {}) {
  bridge.on("app_command_names", () =>
    ["cloud_get_status", "cloud_me", ...(opts.teamCheck === false ? [] : ["cloud_teams_sync"])],
  );
  bridge.on("cloud_teams_sync", () => ({ teams: [] }));
  // The signed-in account's gallery browser, empty.
  bridge.on("cloud_service_addresses", () => ({ photo_host: "https://photos.example", web_base: "https://web.example" }));
  bridge.on("cloud_list_galleries", () => []);
  bridge.on("cloud_list_folders", () => ({ folders: [] }));
}

async function open() {
  act(() =>
    root.render(
      <TasksProvider>
        <ToastProvider>
          <CloudScreen built={createCommandGate(invoke)} />
          <ToastView />
        </ToastProvider>
      </TasksProvider>,
    ),
  );
  await settle();
}

function signedOutCore() {
  bridge.on("cloud_get_status", () => ({ signed_in: false, email: null }));
}
function signedInCore(accounts: CloudMembership[], current = me()) {
  bridge.on("cloud_get_status", () => ({ signed_in: true, email: current.email }));
  bridge.on("cloud_me", () => current);
  bridge.on("cloud_list_accounts", () => ({ accounts, active_client_id: current.client_id }));
}
function choosingCore(accounts: CloudMembership[]) {
  bridge.on("cloud_get_status", () => ({ signed_in: true, email: null }));
  bridge.on("cloud_me", () => {
    throw "Cloud request failed (403 Forbidden): account_selection_required";
  });
  bridge.on("cloud_list_accounts", () => ({ accounts, active_client_id: null }));
}

describe("opening the Cloud page", () => {
  const fallback = "Sign in to a Lumora Cloud account to browse its galleries";
  const out = { signed_in: false, email: null };
  const stored = { signed_in: true, email: "ann@example.org" };
  const cases: [string, () => void, object, string, string, boolean, number][] = [
    ["no session", signedOutCore, out, "signedOut", fallback, false, 0],
    ["a login still to choose", () => choosingCore([ACME, BETA]), stored, "chooseAccount", fallback, false, 0],
    ["one account", () => signedInCore([ACME]), stored, "signedIn", "Acme Sports — Ann Lee", false, 1],
    ["several accounts", () => signedInCore([ACME, BETA]), stored, "signedIn", "Acme Sports — Ann Lee", true, 1],
  ];
  it.each(cases)("%s", async (_, core, answer, shown, sub, withDropdown, teamChecks) => {
    serve();
    core();
    const status = hold("cloud_get_status");
    await open();
    expect(state()).toBe("loading");
    expect(host.textContent).toContain("Checking your Cloud session…");
    expect(subtitle()).toBe(fallback);

    status[0]!.resolve(answer);
    await settle();
    expect(state()).toBe(shown);
    expect(host.querySelector("h1")?.textContent).toBe("Cloud");
    expect(subtitle()).toBe(sub);
    expect(dropdown() !== null).toBe(withDropdown);
    expect(button("Sign out") !== undefined).toBe(shown === "signedIn");
    expect(bridge.named("cloud_teams_sync")).toEqual(Array(teamChecks).fill({ maxAgeMinutes: 10 }));
    expect(toasts()).toEqual([]);
  });

  it("labels the chooser's accounts and the dropdown's options", async () => {
    serve();
    choosingCore([ACME, BETA, UNNAMED]);
    await open();
    expect(host.textContent).toContain("Choose an account");
    expect(host.textContent).toContain(
      "This login belongs to more than one Lumora Cloud account. You can switch any time from the dropdown in the Cloud header.",
    );
    const labels = [...host.querySelectorAll(".vyn-cloud-account")].map((b) =>
      [...b.children].map((c) => c.textContent),
    );
    expect(labels).toEqual([
      ["Acme Sports", "Administrator"],
      ["Beta Club", "viewer · master admin"],
      ["Lumora Cloud", "member"],
    ]);

    act(() => root.unmount());
    root = createRoot(host);
    signedInCore([ACME, BETA, UNNAMED]);
    await open();
    expect([...dropdown()!.options].map((o) => [o.value, o.textContent])).toEqual([
      ["c1", "Acme Sports · Administrator"],
      ["c2", "Beta Club · viewer"],
      ["c3", "Unnamed account"],
    ]);
    expect(dropdown()!.value).toBe("c1");
  });
});

describe("signing in", () => {
  it("sends what was typed, names the account, empties the password and checks teams", async () => {
    serve();
    signedOutCore();
    bridge.on("cloud_sign_in", () => me({ client_name: null, display_name: null }));
    bridge.on("cloud_list_accounts", () => ({ accounts: [ACME], active_client_id: "c1" }));
    bridge.on("cloud_sign_out", () => null);
    await open();
    expect(host.textContent).toContain("Sign in to Lumora Cloud");
    const email = field("email");
    expect([email.type, email.getAttribute("autocapitalize"), email.getAttribute("spellcheck")]).toEqual([
      "email",
      "none",
      "false",
    ]);
    expect(field("password").type).toBe("password");

    type(email, "Ann@Example.ORG");
    type(field("password"), " pass word ");
    submit();
    await settle();
    expect(bridge.named("cloud_sign_in")).toEqual([{ input: { email: "Ann@Example.ORG", password: " pass word " } }]);
    expect(state()).toBe("signedIn");
    expect(subtitle()).toBe("ann@example.org");
    expect(toasts()).toEqual([["success", "Signed in to Lumora Cloud"]]);
    expect(bridge.named("cloud_teams_sync")).toEqual([{ maxAgeMinutes: 10 }]);

    // The form comes back with the e-mail still typed and no password.
    act(() => button("Sign out")!.click());
    await settle();
    expect(bridge.named("cloud_sign_out")).toEqual([{}]);
    expect(state()).toBe("signedOut");
    expect(field("email").value).toBe("Ann@Example.ORG");
    expect(field("password").value).toBe("");
  });

  it("names the account it signed in to", async () => {
    serve();
    signedOutCore();
    bridge.on("cloud_sign_in", () => me());
    bridge.on("cloud_list_accounts", () => ({ accounts: [ACME, BETA], active_client_id: "c1" }));
    await open();
    type(field("email"), "ann@example.org");
    type(field("password"), "pw");
    submit();
    await settle();
    expect(toasts()).toEqual([["success", "Signed in to Acme Sports"]]);
    expect(subtitle()).toBe("Acme Sports — Ann Lee");
    expect(dropdown()!.value).toBe("c1");
  });

  const refusals: [string, string, CloudMembership[], string, string[][]][] = [
    ["a wrong password", "Email or password is incorrect.", [ACME], "signedOut", [["error", "Email or password is incorrect."]]],
    ["no at sign", "Enter the email address for your Lumora Cloud account.", [], "signedOut", [
      ["error", "Enter the email address for your Lumora Cloud account."],
    ]],
    ["several accounts", "account_selection_required", [ACME, BETA], "chooseAccount", []],
    ["several accounts none listed", "account_selection_required", [], "signedOut", []],
  ];
  it.each(refusals)("refused: %s", async (_, error, accounts, shown, notices) => {
    serve();
    signedOutCore();
    bridge.on("cloud_sign_in", () => {
      throw error;
    });
    bridge.on("cloud_list_accounts", () => ({ accounts, active_client_id: null }));
    await open();
    type(field("email"), "ann");
    type(field("password"), "pw");
    submit();
    await settle();
    expect(state()).toBe(shown);
    expect(toasts()).toEqual(notices);
    expect(bridge.named("cloud_teams_sync")).toEqual([]);
    if (shown === "signedOut") expect(button("Sign in")!.disabled).toBe(false);
  });

  it("takes the refusal's notice away when the next try signs in", async () => {
    serve();
    signedOutCore();
    let tries = 0;
    bridge.on("cloud_sign_in", () => {
      if (++tries === 1) throw "Email or password is incorrect.";
      return me();
    });
    bridge.on("cloud_list_accounts", () => ({ accounts: [ACME], active_client_id: "c1" }));
    await open();
    type(field("email"), "ann@example.org");
    type(field("password"), "wrong");
    submit();
    await settle();
    expect(toasts()).toEqual([["error", "Email or password is incorrect."]]);
    type(field("password"), "right");
    submit();
    await settle();
    expect(state()).toBe("signedIn");
    expect(toasts()).toEqual([["success", "Signed in to Acme Sports"]]);
  });

  it("ignores a second submit while the first runs", async () => {
    serve();
    signedOutCore();
    const signIns = hold("cloud_sign_in");
    bridge.on("cloud_list_accounts", () => ({ accounts: [ACME], active_client_id: "c1" }));
    await open();
    type(field("email"), "ann@example.org");
    type(field("password"), "pw");
    submit();
    await settle();
    expect(button("Sign in")).toBeUndefined();
    const signInButton = button("Signing in…")!;
    expect([signInButton.disabled, signInButton.getAttribute("aria-busy")]).toEqual([true, "true"]);
    submit();
    await settle();
    expect(signIns.length).toBe(1);

    signIns[0]!.resolve(me());
    await settle();
    expect(state()).toBe("signedIn");
    expect(bridge.named("cloud_sign_in").length).toBe(1);
  });
});

describe("a stored session the service cannot be asked about", () => {
  const card = () => host.querySelector('[data-cloud-state="unreachable"]');
  const detail = () => host.querySelector("[data-cloud-unreachable]")?.textContent;
  const failures: [string, string][] = [
    ["no connection", "calling /api/auth/me: error sending request: Couldn't connect to server"],
    ["a time-out", "calling /api/auth/me: error sending request: Timeout was reached"],
    ["a 503", "/api/auth/me returned 503 Service Unavailable"],
    ["a refresh server away", "reaching the token refresh server at https://auth.example: error sending request: Couldn't connect to server"],
    ["an answer that cannot be read", "me: missing client_id"],
  ];
  it.each(failures)("%s: keeps the session, says what failed where, and retries", async (_, error) => {
    serve();
    signedInCore([ACME]);
    let down = true;
    bridge.on("cloud_me", () => {
      if (down) throw error;
      return me();
    });
    await open();
    expect(state()).toBe("unreachable");
    expect(card()?.querySelector("h2")?.textContent).toBe("Can't reach Lumora Cloud");
    expect(detail()).toBe(`Checking your account at https://web.example failed: ${error}`);
    expect(host.textContent).toContain("You're still signed in. Retry once the connection is back.");
    expect(host.querySelector("form")).toBeNull();
    expect(host.querySelector('input[type="password"]')).toBeNull();
    expect(subtitle()).toBe("ann@example.org");
    expect(button("Sign out")).toBeDefined();
    expect(bridge.named("cloud_sign_out")).toEqual([]);
    expect(bridge.named("cloud_teams_sync")).toEqual([]);
    expect(toasts()).toEqual([]);

    down = false;
    act(() => button("Retry")!.click());
    await settle();
    expect(state()).toBe("signedIn");
    expect(subtitle()).toBe("Acme Sports — Ann Lee");
    expect(bridge.named("cloud_teams_sync")).toEqual([{ maxAgeMinutes: 10 }]);
  });

  it("retries once at a time and shows the newest failure", async () => {
    serve();
    signedInCore([ACME]);
    bridge.on("cloud_me", () => {
      throw "calling /api/auth/me";
    });
    await open();
    const mes = hold("cloud_me");
    act(() => button("Retry")!.click());
    await settle();
    expect([button("Retry")!.disabled, button("Retry")!.getAttribute("aria-busy")]).toEqual([true, "true"]);
    act(() => button("Retry")!.click());
    expect(mes.length).toBe(1);
    mes[0]!.reject("/api/auth/me returned 502 Bad Gateway");
    await settle();
    expect(state()).toBe("unreachable");
    expect(detail()).toBe("Checking your account at https://web.example failed: /api/auth/me returned 502 Bad Gateway");
    expect(button("Retry")!.disabled).toBe(false);
  });

  it("shows the form when the service refused the session", async () => {
    serve();
    let stored = true;
    bridge.on("cloud_get_status", () => ({ signed_in: stored, email: stored ? "ann@example.org" : null }));
    bridge.on("cloud_me", () => {
      stored = false;
      throw "Your Cloud session expired — please sign in again.";
    });
    await open();
    expect(state()).toBe("signedOut");
    expect(host.querySelector('input[type="password"]')).not.toBeNull();
  });

  it("signs out from there", async () => {
    serve();
    signedInCore([ACME]);
    bridge.on("cloud_me", () => {
      throw "calling /api/auth/me";
    });
    bridge.on("cloud_sign_out", () => null);
    await open();
    act(() => button("Sign out")!.click());
    await settle();
    expect(bridge.named("cloud_sign_out")).toEqual([{}]);
    expect(state()).toBe("signedOut");
    expect(toasts()).toEqual([["success", "Signed out of Lumora Cloud"]]);
  });
});

describe("switching accounts", () => {
  it("from the chooser: one at a time, then signed in with the dropdown", async () => {
    serve();
    choosingCore([ACME, BETA]);
    const selects = hold("cloud_select_account");
    await open();
    const beta = host.querySelector<HTMLButtonElement>('[data-client-id="c2"]')!;
    act(() => beta.click());
    await settle();
    const buttons = [...host.querySelectorAll<HTMLButtonElement>(".vyn-cloud-account")];
    expect(buttons.map((b) => b.disabled)).toEqual([true, true]);
    act(() => buttons[0]!.click());
    expect(selects.length).toBe(1);
    expect(bridge.named("cloud_select_account")).toEqual([{ clientId: "c2" }]);

    selects[0]!.resolve(me({ client_id: "c2", client_name: "Beta Club" }));
    await settle();
    expect(state()).toBe("signedIn");
    expect(subtitle()).toBe("Beta Club — Ann Lee");
    expect(dropdown()!.value).toBe("c2");
    expect(toasts()).toEqual([["success", "Switched to Beta Club"]]);
    expect(bridge.named("cloud_teams_sync")).toEqual([{ maxAgeMinutes: 10 }]);
  });

  it("from the dropdown, saying when the core refuses", async () => {
    serve();
    signedInCore([ACME, BETA]);
    const selects = hold("cloud_select_account");
    await open();
    type(dropdown()!, "c2");
    await settle();
    expect(dropdown()!.disabled).toBe(true);
    type(dropdown()!, "c2");
    await settle();
    expect(selects.length).toBe(1);
    selects[0]!.reject("Your Cloud session expired — please sign in again.");
    await settle();
    expect(toasts()).toEqual([["error", "Couldn't switch accounts: Your Cloud session expired — please sign in again."]]);
    expect(subtitle()).toBe("Acme Sports — Ann Lee");
    expect(dropdown()!.value).toBe("c1");
    expect(dropdown()!.disabled).toBe(false);

    type(dropdown()!, "c2");
    await settle();
    selects[1]!.resolve(me({ client_id: "c2", client_name: null }));
    await settle();
    expect(toasts()[1]).toEqual(["success", "Switched to account"]);
    expect(subtitle()).toBe("Ann Lee");
    expect(bridge.named("cloud_teams_sync").length).toBe(2);
  });
});

describe("signing out", () => {
  const answers: [string, () => unknown][] = [
    ["answered", () => null],
    ["refused", () => {
      throw "reaching the sign-in server";
    }],
  ];
  it.each(answers)("%s: shows the form and says so", async (_, signOut) => {
    serve();
    signedInCore([ACME, BETA]);
    bridge.on("cloud_sign_out", signOut);
    await open();
    act(() => button("Sign out")!.click());
    await settle();
    expect(state()).toBe("signedOut");
    expect(subtitle()).toBe("Sign in to a Lumora Cloud account to browse its galleries");
    expect(dropdown()).toBeNull();
    expect(toasts()).toEqual([["success", "Signed out of Lumora Cloud"]]);
  });
});

describe("the background team check", () => {
  const cores: [string, () => void, number][] = [
    ["a core without it", () => serve({ teamCheck: false }), 0],
    [
      "a check that fails",
      () => {
        serve();
        bridge.on("cloud_teams_sync", () => {
          throw "Command cloud_teams_sync not found";
        });
      },
      1,
    ],
  ];
  it.each(cores)("%s: nothing shown, nothing logged", async (_, core, asked) => {
    core();
    signedInCore([ACME]);
    await open();
    await settle();
    expect(state()).toBe("signedIn");
    expect(bridge.named("cloud_teams_sync").length).toBe(asked);
    expect(toasts()).toEqual([]);
    expect(bridge.named("native_log_append")).toEqual([]);
  });
});
