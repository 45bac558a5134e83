import { useSyncExternalStore } from "react";
import { activityLog } from "./activityLog";

export function useActivityLog() {
  const version = useSyncExternalStore(
    activityLog.subscribe,
    () => activityLog.view().version,
  );
  const view = activityLog.view();
  return {
    entries: view.entries,
    unreadErrors: view.unreadErrors,
    version,
    markRead: activityLog.markRead,
    clear: activityLog.clear,
  };
}
