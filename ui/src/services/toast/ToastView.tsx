import { useEffect, useRef, useState } from "react";
import { copyText } from "../../core/clipboard";
import { modalOpen, surfaceOpen } from "../../core/surfaces";
import { isEditableTarget } from "../../app/shortcuts";
import { cutMessage, LONG_MESSAGE, type Toast } from "./toastStore";
import { useToastList } from "./ToastProvider";

const ICONS: Record<Toast["type"], string> = {
  success: "✓",
  warning: "!",
  error: "!",
  info: "i",
};
const COPY_FEEDBACK_MS = 1600;

function ToastCard({
  toast,
  onClose,
  onAction,
}: {
  toast: Toast;
  onClose: () => void;
  onAction: () => void;
}) {
  const [expanded, setExpanded] = useState(false);
  const [copyState, setCopyState] = useState<"idle" | "copied" | "failed">(
    "idle",
  );
  const long = toast.message.length > LONG_MESSAGE;
  const copyable = toast.type === "error" || toast.type === "warning" || long;

  useEffect(() => {
    if (copyState === "idle") return;
    const t = setTimeout(() => setCopyState("idle"), COPY_FEEDBACK_MS);
    return () => clearTimeout(t);
  }, [copyState]);

  return (
    <div
      className={`vyn-toast vyn-toast-${toast.type}`}
      role={toast.type === "error" ? "alert" : "status"}
    >
      <span
        className={`vyn-toast-icon vyn-toast-icon-${toast.type}`}
        aria-hidden="true"
      >
        {ICONS[toast.type]}
      </span>
      <div className="vyn-toast-body">
        <div className="vyn-toast-message">
          {long && !expanded ? cutMessage(toast.message) : toast.message}
        </div>
        <div className="vyn-toast-buttons">
          {long && (
            <button type="button" onClick={() => setExpanded((e) => !e)}>
              {expanded ? "Show less" : "Show more"}
            </button>
          )}
          {copyable && (
            <button
              type="button"
              onClick={async () =>
                setCopyState(
                  (await copyText(toast.message)) ? "copied" : "failed",
                )
              }
            >
              {copyState === "copied"
                ? "Copied"
                : copyState === "failed"
                  ? "Couldn't copy"
                  : "Copy"}
            </button>
          )}
          {toast.action && (
            <button type="button" onClick={onAction}>
              {toast.action.label}
            </button>
          )}
        </div>
      </div>
      <button
        type="button"
        className="vyn-toast-close"
        aria-label="Dismiss"
        onClick={onClose}
      >
        ×
      </button>
    </div>
  );
}

export function ToastView() {
  const { store, toasts } = useToastList();
  const listRef = useRef<HTMLDivElement>(null);
  const count = useRef(0);

  useEffect(() => {
    if (toasts.length > count.current) {
      const el = listRef.current;
      if (el) el.scrollTop = el.scrollHeight;
    }
    count.current = toasts.length;
  }, [toasts.length]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (
        e.key !== "Escape" ||
        e.ctrlKey ||
        e.metaKey ||
        e.altKey ||
        e.shiftKey
      )
        return;
      if (
        modalOpen() ||
        surfaceOpen() ||
        isEditableTarget(document.activeElement)
      )
        return;
      if (
        document.querySelector(
          '[role="menu"], [role="listbox"], [role="dialog"], dialog',
        )
      )
        return;
      const current = store.toasts();
      for (let i = current.length - 1; i >= 0; i--) {
        if (!current[i].progress) {
          store.userDismissToast(current[i].id);
          return;
        }
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [store]);

  if (toasts.length === 0) return null;
  return (
    <div className="vyn-toasts" aria-label="Notifications" ref={listRef}>
      {toasts.length > 1 && (
        <button
          type="button"
          className="vyn-toasts-dismiss-all"
          onClick={() => store.userDismissAllToasts()}
        >
          Dismiss all ({toasts.length})
        </button>
      )}
      {toasts.map((t) => (
        <ToastCard
          key={t.id}
          toast={t}
          onClose={() => store.userDismissToast(t.id)}
          onAction={() => {
            t.action?.onClick();
            store.dismissToast(t.id);
          }}
        />
      ))}
    </div>
  );
}
