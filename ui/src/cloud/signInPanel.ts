// The Cloud page's sign-in panel without its drawing: which of its four
// states follows from the session, the account step after a sign-in, and the
// texts of its header, chooser, dropdown and notices.
import type { CommandGate } from "../core/builtCommands";
import { errorText, type Invoke } from "../runners/env";
import type { CloudAccountCalls, CloudMe, CloudMembership } from "./account";

export type CloudPanelView =
  | { state: "loading" }
  | { state: "signedOut" }
  | { state: "chooseAccount"; accounts: CloudMembership[] }
  | { state: "signedIn"; me: CloudMe; accounts: CloudMembership[] };

const SIGNED_OUT: CloudPanelView = { state: "signedOut" };

// The core's word for a login that has not chosen one of its accounts yet.
export const ACCOUNT_SELECTION_REQUIRED = "account_selection_required";

export function needsAccountChoice(err: unknown): boolean {
  return errorText(err).includes(ACCOUNT_SELECTION_REQUIRED);
}

export function accountsOf(view: CloudPanelView): CloudMembership[] {
  return view.state === "signedIn" || view.state === "chooseAccount" ? view.accounts : [];
}

// Lists the login's accounts (none when the list cannot be had), then: the
// account when there is one, else the chooser, else the sign-in form.
export async function accountStep(calls: CloudAccountCalls, me: CloudMe | null): Promise<CloudPanelView> {
  const accounts = await calls.listAccounts().then(
    (list) => (Array.isArray(list?.accounts) ? list.accounts : []),
    () => [],
  );
  if (me) return { state: "signedIn", me, accounts };
  return accounts.length > 0 ? { state: "chooseAccount", accounts } : SIGNED_OUT;
}

// What the page shows once it has asked the core about the stored session.
export async function openingView(calls: CloudAccountCalls): Promise<CloudPanelView> {
  const signedIn = await calls.status().then(
    (status) => status?.signed_in === true,
    () => false,
  );
  if (!signedIn) return SIGNED_OUT;
  let me: CloudMe;
  try {
    me = await calls.me();
  } catch (err) {
    return needsAccountChoice(err) ? accountStep(calls, null) : SIGNED_OUT;
  }
  return accountStep(calls, me);
}

export type SignInOutcome =
  | { outcome: "signedIn"; me: CloudMe; view: CloudPanelView }
  | { outcome: "chooseAccount"; view: CloudPanelView }
  | { outcome: "failed"; error: string };

// The e-mail and password go to the core exactly as typed: it trims the
// e-mail itself and words what is wrong with either.
export async function signInStep(calls: CloudAccountCalls, email: string, password: string): Promise<SignInOutcome> {
  let me: CloudMe;
  try {
    me = await calls.signIn(email, password);
  } catch (err) {
    if (needsAccountChoice(err)) return { outcome: "chooseAccount", view: await accountStep(calls, null) };
    return { outcome: "failed", error: errorText(err) };
  }
  return { outcome: "signedIn", me, view: await accountStep(calls, me) };
}

// A name the service left empty reads as missing.
const named = (text: string | null | undefined, fallback: string) => (text ? text : fallback);

export const SIGNED_OUT_SUBTITLE = "Sign in to a Lumora Cloud account to browse its galleries";

export function headerSubtitle(view: CloudPanelView): string {
  if (view.state !== "signedIn") return SIGNED_OUT_SUBTITLE;
  const { client_name, display_name, email } = view.me;
  const who = named(display_name, email);
  if (!client_name) return who;
  return who ? `${client_name} — ${who}` : client_name;
}

export interface ChooserLabel {
  name: string;
  detail: string;
}

export function chooserLabel(m: CloudMembership): ChooserLabel {
  const role = named(m.role_name, named(m.role, "member"));
  return {
    name: named(m.client_name, "Lumora Cloud"),
    detail: m.is_master_admin === true ? `${role} · master admin` : role,
  };
}

// The header's dropdown is for moving between accounts: one account has none.
export function showsAccountDropdown(accounts: CloudMembership[]): boolean {
  return accounts.length > 1;
}

export interface DropdownOption {
  value: string;
  label: string;
  detail: string | null;
}

export function dropdownOption(m: CloudMembership): DropdownOption {
  return {
    value: m.client_id,
    label: named(m.client_name, "Unnamed account"),
    detail: m.role_name || m.role || null,
  };
}

export function dropdownOptionText(o: DropdownOption): string {
  return o.detail ? `${o.label} · ${o.detail}` : o.label;
}

export const signedInNotice = (me: CloudMe) => `Signed in to ${named(me.client_name, "Lumora Cloud")}`;
export const switchedNotice = (me: CloudMe) => `Switched to ${named(me.client_name, "account")}`;
export const switchFailedNotice = (err: unknown) => `Couldn't switch accounts: ${errorText(err)}`;
export const SIGNED_OUT_NOTICE = "Signed out of Lumora Cloud";

export const TEAM_CHECK_COMMAND = "cloud_teams_sync";
export const TEAM_CHECK_MAX_AGE_MINUTES = 10;

// A team check of the account in the background. Its progress and result
// reach the task tray through the core's events, so the answer is not
// looked at; a core without the command is never asked.
export async function startTeamCheck(invoke: Invoke, built: CommandGate): Promise<void> {
  try {
    if (!(await built([TEAM_CHECK_COMMAND]))) return;
    await invoke(TEAM_CHECK_COMMAND, { maxAgeMinutes: TEAM_CHECK_MAX_AGE_MINUTES });
  } catch {
    // Not the page's to report: see above.
  }
}
