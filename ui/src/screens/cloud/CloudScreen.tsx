// The Cloud page: the session's state under a header band, from the sign-in
// form through the account chooser to the signed-in account, or a stored
// session the service could not be asked about.
import { useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import { commandsBuilt, type CommandGate } from "../../core/builtCommands";
import { invoke } from "../../core/invoke";
import { cloudAccountCalls, type CloudMembership } from "../../cloud/account";
import {
  accountsOf,
  chooserLabel,
  dropdownOption,
  dropdownOptionText,
  headerSubtitle,
  openingView,
  showsAccountDropdown,
  signedInNotice,
  signInStep,
  SIGN_IN_NOTICE_ID,
  SIGNED_OUT_NOTICE,
  startTeamCheck,
  switchedNotice,
  switchFailedNotice,
  UNREACHABLE_NOTE,
  UNREACHABLE_TITLE,
  unreachableText,
  type CloudPanelView,
} from "../../cloud/signInPanel";
import { listen } from "../../core/bridge";
import { useTasks } from "../../services/tasks/TasksProvider";
import { useToast } from "../../services/toast/ToastProvider";
import { CloudBrowser, type CloudBrowserEnv } from "./CloudBrowser";
import "./cloud.css";

function SignInCard(props: {
  email: string;
  password: string;
  busy: boolean;
  onEmail: (v: string) => void;
  onPassword: (v: string) => void;
  onSubmit: () => void;
}) {
  const submit = (e: FormEvent) => {
    e.preventDefault();
    props.onSubmit();
  };
  // noValidate: the core words what is wrong with the e-mail, not the browser.
  return (
    <form className="vyn-card vyn-cloud-card" data-cloud-state="signedOut" noValidate onSubmit={submit}>
      <h2>Sign in to Lumora Cloud</h2>
      <p className="vyn-muted">Any Lumora Cloud account works here; to use another account, sign out and sign in again.</p>
      <label className="vyn-cloud-field">
        Email
        <input
          type="email"
          name="email"
          autoComplete="username"
          autoCapitalize="none"
          autoCorrect="off"
          spellCheck={false}
          value={props.email}
          onChange={(e) => props.onEmail(e.target.value)}
        />
      </label>
      <label className="vyn-cloud-field">
        Password
        <input
          type="password"
          name="password"
          autoComplete="current-password"
          value={props.password}
          onChange={(e) => props.onPassword(e.target.value)}
        />
      </label>
      <button type="submit" className="vyn-primary" disabled={props.busy} aria-busy={props.busy}>
        {props.busy ? <span className="vyn-spinner" aria-hidden="true" /> : null}
        {props.busy ? "Signing in…" : "Sign in"}
      </button>
    </form>
  );
}

function UnreachableCard(props: { view: { error: string; address: string | null }; busy: boolean; onRetry: () => void }) {
  return (
    <section className="vyn-card vyn-cloud-card" data-cloud-state="unreachable" role="alert">
      <h2>{UNREACHABLE_TITLE}</h2>
      <p data-cloud-unreachable>{unreachableText(props.view)}</p>
      <p className="vyn-muted">{UNREACHABLE_NOTE}</p>
      <button type="button" className="vyn-primary" disabled={props.busy} aria-busy={props.busy} onClick={props.onRetry}>
        {props.busy ? <span className="vyn-spinner" aria-hidden="true" /> : null}
        Retry
      </button>
    </section>
  );
}

function AccountChooser(props: {
  accounts: CloudMembership[];
  switching: string | null;
  onPick: (clientId: string) => void;
}) {
  return (
    <section className="vyn-card vyn-cloud-card" data-cloud-state="chooseAccount">
      <h2>Choose an account</h2>
      <p className="vyn-muted">
        This login belongs to more than one Lumora Cloud account. You can switch any time from the dropdown in the
        Cloud header.
      </p>
      <div className="vyn-cloud-accounts">
        {props.accounts.map((m) => {
          const label = chooserLabel(m);
          return (
            <button
              key={m.client_id}
              type="button"
              className="vyn-cloud-account"
              data-client-id={m.client_id}
              disabled={props.switching !== null}
              aria-busy={props.switching === m.client_id}
              onClick={() => props.onPick(m.client_id)}
            >
              <strong>{label.name}</strong>
              <span className="vyn-muted">{label.detail}</span>
            </button>
          );
        })}
      </div>
    </section>
  );
}

export function CloudScreen({ built = commandsBuilt }: { built?: CommandGate }) {
  const { showToast, dismissToast } = useToast();
  const tasks = useTasks();
  const browserEnv = useMemo<CloudBrowserEnv>(() => ({ invoke, listen, tasks, toast: showToast }), [tasks, showToast]);
  const calls = useMemo(() => cloudAccountCalls(invoke), []);
  const [view, setViewState] = useState<CloudPanelView>({ state: "loading" });
  const viewRef = useRef(view);
  const setView = (next: CloudPanelView) => {
    viewRef.current = next;
    setViewState(next);
  };
  // Kept across the states, so a sign-out finds the e-mail still typed.
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [signingIn, setSigningIn] = useState(false);
  const [switching, setSwitching] = useState<string | null>(null);
  const [signingOut, setSigningOut] = useState(false);
  const [retrying, setRetrying] = useState(false);
  // Refs answer at once, where a state would let a quick second press through.
  const signInRunning = useRef(false);
  const retryRunning = useRef(false);
  const switchRunning = useRef(false);
  const signOutRunning = useRef(false);
  const live = useRef(true);

  const checkTeams = () => void startTeamCheck(invoke, built);

  useEffect(() => {
    live.current = true;
    // Its own flag: a remount's fresh look must not be overtaken by this one.
    let current = true;
    void openingView(calls).then((next) => {
      if (!current) return;
      setView(next);
      if (next.state === "signedIn") void startTeamCheck(invoke, built);
    });
    return () => {
      current = false;
      live.current = false;
    };
  }, [calls, built]);

  const signIn = async () => {
    if (signInRunning.current) return;
    signInRunning.current = true;
    setSigningIn(true);
    try {
      const result = await signInStep(calls, email, password);
      if (!live.current) return;
      if (result.outcome === "failed") {
        showToast(result.error, "error", { id: SIGN_IN_NOTICE_ID });
        return;
      }
      dismissToast(SIGN_IN_NOTICE_ID);
      if (result.outcome === "signedIn") {
        showToast(signedInNotice(result.me), "success");
        setPassword("");
      }
      setView(result.view);
      if (result.view.state === "signedIn") checkTeams();
    } finally {
      signInRunning.current = false;
      if (live.current) setSigningIn(false);
    }
  };

  // The same look as on opening, while the page keeps showing what failed.
  const retry = async () => {
    if (retryRunning.current) return;
    retryRunning.current = true;
    setRetrying(true);
    try {
      const next = await openingView(calls);
      if (!live.current) return;
      setView(next);
      if (next.state === "signedIn") checkTeams();
    } finally {
      retryRunning.current = false;
      if (live.current) setRetrying(false);
    }
  };

  const switchTo = async (clientId: string) => {
    const current = viewRef.current;
    if (switchRunning.current) return;
    if (current.state === "signedIn" && current.me.client_id === clientId) return;
    switchRunning.current = true;
    setSwitching(clientId);
    try {
      const me = await calls.selectAccount(clientId);
      if (!live.current) return;
      setView({ state: "signedIn", me, accounts: accountsOf(viewRef.current) });
      checkTeams();
      showToast(switchedNotice(me), "success");
    } catch (err) {
      if (live.current) showToast(switchFailedNotice(err), "error");
    } finally {
      switchRunning.current = false;
      if (live.current) setSwitching(null);
    }
  };

  const signOut = async () => {
    if (signOutRunning.current) return;
    signOutRunning.current = true;
    setSigningOut(true);
    // The core forgets the session even when the service cannot be told.
    await calls.signOut().catch(() => null);
    signOutRunning.current = false;
    if (!live.current) return;
    setSigningOut(false);
    setView({ state: "signedOut" });
    showToast(SIGNED_OUT_NOTICE, "success");
  };

  return (
    <div className="vyn-page vyn-cloud" data-screen="Cloud">
      <header className="vyn-cloud-header">
        <div>
          <h1>Cloud</h1>
          <p className="vyn-muted" data-cloud-subtitle>
            {headerSubtitle(view)}
          </p>
        </div>
        {view.state === "unreachable" && (
          <div className="vyn-row">
            <button type="button" disabled={signingOut} onClick={() => void signOut()}>
              Sign out
            </button>
          </div>
        )}
        {view.state === "signedIn" && (
          <div className="vyn-row">
            {showsAccountDropdown(view.accounts) && (
              <select
                aria-label="Account"
                value={view.me.client_id}
                disabled={switching !== null}
                onChange={(e) => void switchTo(e.target.value)}
              >
                {view.accounts.map((m) => {
                  const option = dropdownOption(m);
                  return (
                    <option key={option.value} value={option.value}>
                      {dropdownOptionText(option)}
                    </option>
                  );
                })}
              </select>
            )}
            <button type="button" disabled={signingOut} onClick={() => void signOut()}>
              Sign out
            </button>
          </div>
        )}
      </header>
      <div className="vyn-cloud-body">
        {view.state === "loading" && (
          <p className="vyn-muted" data-cloud-state="loading">
            Checking your Cloud session…
          </p>
        )}
        {view.state === "signedOut" && (
          <SignInCard
            email={email}
            password={password}
            busy={signingIn}
            onEmail={setEmail}
            onPassword={setPassword}
            onSubmit={() => void signIn()}
          />
        )}
        {view.state === "unreachable" && <UnreachableCard view={view} busy={retrying} onRetry={() => void retry()} />}
        {view.state === "chooseAccount" && (
          <AccountChooser accounts={view.accounts} switching={switching} onPick={(id) => void switchTo(id)} />
        )}
        {view.state === "signedIn" && <CloudBrowser key={view.me.client_id} me={view.me} env={browserEnv} />}
      </div>
    </div>
  );
}
