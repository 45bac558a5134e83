// The Lumora Cloud account as the core reports it, and the calls that sign in,
// look at the session, list and choose accounts, and sign out.
import type { Invoke } from "../runners/env";

// The signed-in account.
export interface CloudMe {
  user_id: string;
  client_id: string;
  email: string;
  display_name: string | null;
  role: string;
  client_name: string | null;
  can_upload: boolean | null;
  can_manage_galleries: boolean | null;
  can_download_originals: boolean | null;
}

export interface CloudStatus {
  signed_in: boolean;
  email: string | null;
}

// One account the login belongs to.
export interface CloudMembership {
  client_id: string;
  client_name: string | null;
  client_slug: string | null;
  role: string | null;
  role_name: string | null;
  role_color: string | null;
  is_master_admin: boolean | null;
  last_login_at: string | null;
}

export interface CloudAccountsList {
  accounts: CloudMembership[];
  active_client_id: string | null;
}

export interface CloudAccountCalls {
  signIn(email: string, password: string): Promise<CloudMe>;
  signOut(): Promise<null>;
  status(): Promise<CloudStatus>;
  me(): Promise<CloudMe>;
  listAccounts(): Promise<CloudAccountsList>;
  selectAccount(clientId: string): Promise<CloudMe>;
  // The address the account is checked at, as configured.
  webBase(): Promise<string | null>;
}

// Each call rejects with the core's error text.
export function cloudAccountCalls(invoke: Invoke): CloudAccountCalls {
  return {
    signIn: (email, password) => invoke<CloudMe>("cloud_sign_in", { input: { email, password } }),
    signOut: () => invoke<null>("cloud_sign_out"),
    status: () => invoke<CloudStatus>("cloud_get_status"),
    me: () => invoke<CloudMe>("cloud_me"),
    listAccounts: () => invoke<CloudAccountsList>("cloud_list_accounts"),
    selectAccount: (clientId) => invoke<CloudMe>("cloud_select_account", { clientId }),
    webBase: () => invoke<{ web_base: string }>("cloud_service_addresses").then((a) => a?.web_base || null),
  };
}
