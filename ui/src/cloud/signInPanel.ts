// The Cloud page's sign-in panel without its drawing: which of its states
// follows from the session, the account step after a sign-in, and the texts
// of its header, chooser, dropdown and notices.
import type { CommandGate } from "../core/builtCommands";
import { errorText, type Invoke } from "../runners/env";
import type { CloudAccountCalls, CloudMe, CloudMembership } from "./account";

export type CloudPanelView =
  | { state: "loading" }
  | { state: "signedOut" }
  // A stored session the service could not be asked about: kept, with a retry.
  | { state: "unreachable"; error: string; address: string | null; email: string | null }
  | { state: "chooseAccount"; accounts: CloudMembership[] }
  | { state: "signedIn"; me: CloudMe; accounts: CloudMembership[] };

const SIGNED_OUT: CloudPanelView = { state: "signedOut" };

// The core's word for a login that has not chosen one of its accounts yet.
export const ACCOUNT_SELECTION_REQUIRED = "account_selection_required";

export function needsAccountChoice(err: unknown): boolean {
  return errorText(err).includes(ACCOUNT_SELECTION_REQUIRED);
}

// The core's words for a session that is gone: never stored, or refused by
// the service (the core has then removed it).
export const NOT_SIGNED_IN = "Not signed in to Lumora Cloud";
export const SESSION_EXPIRED = "Your Cloud session expired — please sign in again.";

export function endsSession(err: unknown): boolean {
  const text = errorText(err);
  return text.includes(NOT_SIGNED_IN) || text.includes(SESSION_EXPIRED);
}

export function accountsOf(view: CloudPanelView): CloudMembership[] {
  return view.state === "signedIn" || view.state === "chooseAccount" ? view.accounts : [];
}

// A failed look at the stored session: the sign-in form only when the session
// is gone, else the session is kept and the page says what could not be reached.
async function failedLook(calls: CloudAccountCalls, err: unknown, email: string | null): Promise<CloudPanelView> {
  if (endsSession(err)) return SIGNED_OUT;
  const stored = await calls.status().then(
    (status) => status?.signed_in === true,
    () => false,
  );
  if (!stored) return SIGNED_OUT;
  const address = await calls.webBase().catch(() => null);
  return { state: "unreachable", error: errorText(err), address, email };
}

// Lists the login's accounts, then: the account when there is one (with no
// list when it cannot be had), else the chooser, else the sign-in form. A
// login still to choose whose list cannot be had keeps its session.
export async function accountStep(
  calls: CloudAccountCalls,
  me: CloudMe | null,
  email: string | null = null,
): Promise<CloudPanelView> {
  let accounts: CloudMembership[];
  try {
    const list = await calls.listAccounts();
    accounts = Array.isArray(list?.accounts) ? list.accounts : [];
  } catch (err) {
    if (me) return { state: "signedIn", me, accounts: [] };
    return failedLook(calls, err, email);
  }
  if (me) return { state: "signedIn", me, accounts };
  return accounts.length > 0 ? { state: "chooseAccount", accounts } : SIGNED_OUT;
}

// What the page shows once it has asked the core about the stored session.
export async function openingView(calls: CloudAccountCalls): Promise<CloudPanelView> {
  const status = await calls.status().catch(() => null);
  if (status?.signed_in !== true) return SIGNED_OUT;
  const email = typeof status.email === "string" && status.email ? status.email : null;
  let me: CloudMe;
  try {
    me = await calls.me();
  } catch (err) {
    return needsAccountChoice(err) ? accountStep(calls, null, email) : failedLook(calls, err, email);
  }
  return accountStep(calls, me);
}

export const UNREACHABLE_TITLE = "Can't reach Lumora Cloud";
export const UNREACHABLE_NOTE = "You're still signed in. Retry once the connection is back.";

// What failed and at which address, in the core's words.
export function unreachableText(view: { error: string; address: string | null }): string {
  return view.address
    ? `Checking your account at ${view.address} failed: ${view.error}`
    : `Checking your account failed: ${view.error}`;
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
  if (view.state === "unreachable") return view.email ?? "Signed in";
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
// The one toast of the sign-in's outcome, so a refusal does not outlive the next success.
export const SIGN_IN_NOTICE_ID = "cloud-sign-in";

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
