// The Cloud teams state of the people screen: the session, the account's
// Cloud tree, the linked teams and a running check's progress, with the
// operations the rail, the preview card and the banner share.
import { useCallback, useEffect, useRef, useState } from "react";
import { listen } from "../../core/bridge";
import { invoke } from "../../core/invoke";
import type { CloudAccountsList, CloudMe, CloudMembership, CloudStatus } from "../../cloud/account";
import { teamSyncSummaryLine, type TeamSyncSummary } from "../../cloud/teamSyncSummary";
import {
  EMPTY_LISTING,
  type CloudRosterCategory,
  type CloudTeamRef,
  type CloudTeamsListing,
  type TeamCheckProgress,
} from "../../people/cloudTeams";
import { errorText, type ToastKind } from "../../people/model";

export type CloudSession =
  | { kind: "checking" }
  | { kind: "signedOut" }
  | { kind: "ready"; me: CloudMe }
  | { kind: "pickAccount" }
  | { kind: "unreachable"; error: string };

export interface CloudTree {
  categories: CloudRosterCategory[] | null;
  error: string | null;
}

// What the main area shows for the Cloud section.
export type CloudSelection =
  | { kind: "team"; organizationId: number; categoryId: number; subcategoryId: number }
  | { kind: "offTeam"; organizationId: number }
  | { kind: "preview"; ref: CloudTeamRef; label: string; accountName: string };

const changedSomething = (payload: unknown) =>
  ((payload as Partial<TeamSyncSummary> | null)?.teams ?? []).some(
    (t) => (t?.added ?? 0) + (t?.updated ?? 0) + (t?.new_pictures ?? 0) + (t?.left ?? 0) + (t?.rejoined ?? 0) > 0,
  );

export function useCloudTeams(options: {
  showToast: (message: string, kind?: ToastKind) => void;
  // Reloads the screen's organizations, rail and list.
  onChanged: () => void;
}) {
  const { showToast } = options;
  const onChanged = useRef(options.onChanged);
  onChanged.current = options.onChanged;

  const [session, setSession] = useState<CloudSession>({ kind: "checking" });
  const [accounts, setAccounts] = useState<CloudMembership[]>([]);
  const [tree, setTree] = useState<CloudTree>({ categories: null, error: null });
  const [listing, setListing] = useState<CloudTeamsListing>(EMPTY_LISTING);
  const [progress, setProgress] = useState<TeamCheckProgress | null>(null);
  const [indexing, setIndexing] = useState<Set<string>>(new Set());
  const [syncing, setSyncing] = useState(false);
  const [switching, setSwitching] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const live = useRef(true);

  const reload = useCallback(async (): Promise<CloudTeamsListing | null> => {
    try {
      const next = await invoke<CloudTeamsListing>("cloud_teams_list");
      if (!live.current) return next;
      setListing(next);
      setProgress(next.progress ?? null);
      return next;
    } catch {
      // The old listing stays.
      return null;
    }
  }, []);

  const backgroundSync = useCallback(() => {
    invoke("cloud_teams_sync", { maxAgeMinutes: 10 }).catch(() => {
      // The synced event reports; a failure here has no one to tell.
    });
  }, []);

  // Only the latest read of the session may set it: an earlier one can answer for the account switched away from.
  const sessionRead = useRef(0);
  const checkSession = useCallback(async (): Promise<CloudSession> => {
    // A screen that has gone starts no reads and no background check.
    if (!live.current) return { kind: "checking" };
    const read = ++sessionRead.current;
    const current = () => live.current && sessionRead.current === read;
    let status: CloudStatus;
    try {
      status = await invoke<CloudStatus>("cloud_get_status");
    } catch {
      status = { signed_in: false, email: null };
    }
    if (!status.signed_in) {
      const out: CloudSession = { kind: "signedOut" };
      if (current()) {
        setSession(out);
        setTree({ categories: null, error: null });
      }
      return out;
    }
    let out: CloudSession;
    try {
      const me = await invoke<CloudMe>("cloud_me");
      out = { kind: "ready", me };
      if (current()) {
        setSession(out);
        setTree({ categories: null, error: null });
      }
      invoke<CloudRosterCategory[]>("cloud_list_roster_teams").then(
        (categories) => current() && setTree({ categories: Array.isArray(categories) ? categories : [], error: null }),
        (err) => current() && setTree({ categories: [], error: errorText(err) }),
      );
      invoke<CloudAccountsList>("cloud_list_accounts").then(
        (list) => current() && setAccounts(Array.isArray(list?.accounts) ? list.accounts : []),
        () => current() && setAccounts([]),
      );
      backgroundSync();
    } catch (err) {
      const text = errorText(err);
      if (text.includes("account_selection_required")) out = { kind: "pickAccount" };
      else {
        let still = false;
        try {
          still = (await invoke<CloudStatus>("cloud_get_status")).signed_in;
        } catch {
          still = false;
        }
        out = still ? { kind: "unreachable", error: text } : { kind: "signedOut" };
      }
      if (current()) setSession(out);
    }
    return out;
  }, [backgroundSync]);

  useEffect(() => {
    live.current = true;
    void reload();
    void checkSession();
    const offProgress = listen("cloud-teams-progress", (payload) =>
      setProgress((payload as TeamCheckProgress | null) ?? null),
    );
    const offSynced = listen("cloud-teams-synced", (payload) => {
      void reload();
      if (changedSomething(payload)) onChanged.current();
    });
    // The times since each check stay current.
    const tick = setInterval(() => setNow(Date.now()), 60_000);
    return () => {
      live.current = false;
      offProgress();
      offSynced();
      clearInterval(tick);
    };
  }, [reload, checkSession]);

  const index = useCallback(
    async (teams: CloudTeamRef[]): Promise<TeamSyncSummary | null> => {
      if (teams.length === 0) return null;
      const ids = teams.map((t) => t.cloud_subcategory_id);
      setIndexing((prev) => new Set([...prev, ...ids]));
      try {
        const summary = await invoke<TeamSyncSummary>("cloud_teams_index", { teams });
        const line = teamSyncSummaryLine(summary, "index");
        if (line) showToast(line.text, line.kind);
        await reload();
        onChanged.current();
        return summary;
      } catch (err) {
        showToast(`Couldn't index from Cloud: ${errorText(err)}`, "error");
        return null;
      } finally {
        if (live.current)
          setIndexing((prev) => {
            const next = new Set(prev);
            for (const id of ids) next.delete(id);
            return next;
          });
      }
    },
    [showToast, reload],
  );

  const syncNow = useCallback(
    async (subcategoryIds: number[] | null) => {
      setSyncing(true);
      try {
        const summary = await invoke<TeamSyncSummary>("cloud_teams_sync", { subcategoryIds, maxAgeMinutes: 0 });
        const line = teamSyncSummaryLine(summary, "sync");
        if (line) showToast(line.text, line.kind);
        else showToast("Up to date with Cloud", "success");
        await reload();
      } catch (err) {
        showToast(`Couldn't check Cloud: ${errorText(err)}`, "error");
      } finally {
        if (live.current) setSyncing(false);
      }
    },
    [showToast, reload],
  );

  const setFollowing = useCallback(
    async (subcategoryId: number, enabled: boolean) => {
      try {
        await invoke("cloud_teams_set_sync", { subcategoryId, enabled });
      } catch (err) {
        showToast(errorText(err), "error");
        return;
      }
      await reload();
      if (enabled) await syncNow([subcategoryId]);
    },
    [showToast, reload, syncNow],
  );

  const switchAccount = useCallback(
    async (clientId: string) => {
      if (session.kind === "ready" && session.me.client_id === clientId) return;
      setSwitching(true);
      try {
        try {
          await invoke("cloud_select_account", { clientId });
        } catch (err) {
          showToast(`Couldn't switch accounts: ${errorText(err)}`, "error");
        }
        // A ready session starts its own background check.
        await checkSession();
        await reload();
      } finally {
        if (live.current) setSwitching(false);
      }
    },
    [session, showToast, checkSession, reload],
  );

  const me = session.kind === "ready" ? session.me : null;
  const activeOrg = me ? (listing.orgs.find((o) => o.cloud_client_id === me.client_id) ?? null) : null;

  return {
    session,
    me,
    accounts,
    tree,
    listing,
    progress,
    indexing,
    syncing,
    switching,
    now,
    activeOrg,
    reload,
    checkSession,
    index,
    syncNow,
    setFollowing,
    switchAccount,
  };
}

export type CloudTeams = ReturnType<typeof useCloudTeams>;
