import {
  createContext,
  useContext,
  useMemo,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { invoke } from "../../core/invoke";
import { activityLog } from "../activity/activityLog";
import { createToastStore, type ToastStore } from "./toastStore";

const ToastContext = createContext<ToastStore | null>(null);

export function ToastProvider({ children }: { children: ReactNode }) {
  const store = useMemo(() => {
    const created = createToastStore(
      (level, message) => activityLog.add(level, message),
      (message) =>
        // A log line that cannot be written is not worth another notice.
        void invoke("native_log_append", { level: "error", message }).catch(
          () => {},
        ),
      (message) =>
        void invoke("native_log_append", { level: "warn", message }).catch(
          () => {},
        ),
    );
    // The end-to-end tests raise toasts in the real window through this handle.
    (globalThis as { __lumora_toasts?: ToastStore }).__lumora_toasts = created;
    return created;
  }, []);
  return (
    <ToastContext.Provider value={store}>{children}</ToastContext.Provider>
  );
}

export function useToast(): Omit<ToastStore, "toasts" | "subscribe"> {
  const store = useContext(ToastContext);
  if (!store) throw new Error("useToast must be used within ToastProvider");
  return store;
}

// The store where one is above, else null: for a notice that may be shown
// outside the provider (a component tried on its own).
export function useToastIfAny(): Omit<ToastStore, "toasts" | "subscribe"> | null {
  return useContext(ToastContext);
}

export function useToastList() {
  const store = useContext(ToastContext);
  if (!store) throw new Error("useToast must be used within ToastProvider");
  const toasts = useSyncExternalStore(store.subscribe, store.toasts);
  return { store, toasts };
}
