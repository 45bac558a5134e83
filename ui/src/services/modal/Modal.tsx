// The one modal dialog of the page. Escape and Enter act on the topmost
// dialog only; a dirty dialog asks before it closes; a dialog given a key can
// be moved and remembers where.
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import type { PointerEvent as ReactPointerEvent, ReactNode } from "react";
import { registerDirtyEditor } from "../../core/guard";
import { storageGetJson, storageRemove, storageSet } from "../../core/storage";
import { pushModal, topModal } from "../../core/surfaces";

export interface ModalProps {
  title: string;
  onClose: () => void;
  children?: ReactNode;
  actions?: ReactNode;
  onEnter?: () => void;
  dirty?: boolean;
  onSave?: () => Promise<unknown> | void;
  closeOnBackdrop?: boolean;
  movableKey?: string;
  className?: string;
  role?: "dialog" | "alertdialog";
}

const DRAG_THRESHOLD = 3;
const EDGE = 8;

export function unsavedBody(canSave: boolean): string {
  return (
    "You have edits that haven't been saved." +
    (canSave
      ? " Save them, discard them, or stay on this screen?"
      : " Discard them, or stay on this screen?")
  );
}

// The offset that brings a panel at rect back inside a window of w by h,
// EDGE pixels from its sides (the top-left corner wins when it cannot fit).
export function keepInside(
  offset: { x: number; y: number },
  rect: { left: number; top: number; width: number; height: number },
  w: number,
  h: number,
): { x: number; y: number } {
  const left = Math.min(Math.max(EDGE, rect.left), Math.max(EDGE, w - rect.width - EDGE));
  const top = Math.min(Math.max(EDGE, rect.top), Math.max(EDGE, h - rect.height - EDGE));
  return { x: offset.x + left - rect.left, y: offset.y + top - rect.top };
}

export function Modal(props: ModalProps) {
  const { title, onClose, dirty = false, onSave, onEnter, movableKey } = props;
  const id = useId();
  const [confirming, setConfirming] = useState(false);
  const [saving, setSaving] = useState(false);
  const [offset, setOffset] = useState<{ x: number; y: number }>(
    () =>
      (movableKey &&
        storageGetJson<{ x: number; y: number }>(
          `vyn-local.modal.pos.${movableKey}`,
        )) || { x: 0, y: 0 },
  );
  const panelRef = useRef<HTMLDivElement>(null);
  const actionsRef = useRef<HTMLDivElement>(null);
  const state = useRef({ confirming, dirty, onEnter, onClose });
  state.current = { confirming, dirty, onEnter, onClose };

  useEffect(() => pushModal(id), [id]);
  // A place remembered in a larger window is pulled back inside this one.
  useLayoutEffect(() => {
    if (!movableKey) return;
    const fit = () => {
      const r = panelRef.current?.getBoundingClientRect();
      // Not laid out (hidden, or no layout engine): nothing to bring back.
      if (!r || (r.width === 0 && r.height === 0)) return;
      setOffset((o) => {
        const next = keepInside(o, r, window.innerWidth, window.innerHeight);
        return next.x === o.x && next.y === o.y ? o : next;
      });
    };
    fit();
    window.addEventListener("resize", fit);
    return () => window.removeEventListener("resize", fit);
  }, [movableKey]);
  useEffect(
    () =>
      dirty
        ? registerDirtyEditor({ isDirty: () => true, label: title })
        : undefined,
    [dirty, title],
  );

  const requestClose = useCallback(() => {
    if (state.current.dirty) setConfirming(true);
    else state.current.onClose();
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (topModal() !== id) return;
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        if (state.current.confirming) setConfirming(false);
        else requestClose();
        return;
      }
      if (
        e.key !== "Enter" ||
        state.current.confirming ||
        !state.current.onEnter
      )
        return;
      if (e.ctrlKey || e.metaKey || e.altKey || e.shiftKey || e.isComposing)
        return;
      const focus = document.activeElement as HTMLElement | null;
      if (focus && (focus.tagName === "TEXTAREA" || focus.isContentEditable))
        return;
      if (focus && actionsRef.current?.contains(focus)) return;
      e.preventDefault();
      state.current.onEnter();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [id, requestClose]);

  const onTitlePointerDown = (e: ReactPointerEvent) => {
    if (!movableKey || (e.target as HTMLElement).closest("button")) return;
    const start = { x: e.clientX, y: e.clientY, origin: offset, moved: false };
    const rect = panelRef.current?.getBoundingClientRect();
    const place = (ev: PointerEvent) => {
      let x = start.origin.x + ev.clientX - start.x;
      let y = start.origin.y + ev.clientY - start.y;
      if (rect) {
        // Kept at least EDGE pixels inside the window.
        const dx = x - start.origin.x;
        const dy = y - start.origin.y;
        const left = Math.min(
          Math.max(EDGE, rect.left + dx),
          window.innerWidth - rect.width - EDGE,
        );
        const top = Math.min(
          Math.max(EDGE, rect.top + dy),
          window.innerHeight - rect.height - EDGE,
        );
        x = start.origin.x + (left - rect.left);
        y = start.origin.y + (top - rect.top);
      }
      return { x, y };
    };
    const move = (ev: PointerEvent) => {
      if (
        !start.moved &&
        Math.hypot(ev.clientX - start.x, ev.clientY - start.y) < DRAG_THRESHOLD
      )
        return;
      start.moved = true;
      setOffset(place(ev));
    };
    const up = (ev: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      if (start.moved) {
        const final = place(ev);
        setOffset(final);
        storageSet(`vyn-local.modal.pos.${movableKey}`, JSON.stringify(final));
      }
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const recentre = () => {
    if (!movableKey) return;
    setOffset({ x: 0, y: 0 });
    storageRemove(`vyn-local.modal.pos.${movableKey}`);
  };

  const save = async () => {
    if (!onSave) return;
    setSaving(true);
    try {
      await onSave();
      setConfirming(false);
      onClose();
    } finally {
      setSaving(false);
    }
  };

  const panel = (
    <div
      ref={panelRef}
      className={`vyn-modal-panel ${props.className ?? ""}`}
      role={props.role ?? "dialog"}
      aria-modal="true"
      aria-label={title}
      style={
        movableKey
          ? { transform: `translate(${offset.x}px, ${offset.y}px)` }
          : undefined
      }
      onClick={(e) => e.stopPropagation()}
    >
      <div
        className="vyn-modal-title"
        onPointerDown={onTitlePointerDown}
        onDoubleClick={recentre}
      >
        <h2>{title}</h2>
        <button
          type="button"
          className="vyn-modal-close"
          aria-label="Close"
          onClick={requestClose}
        >
          ×
        </button>
      </div>
      <div className="vyn-modal-body">{props.children}</div>
      {props.actions && (
        <div className="vyn-modal-actions" ref={actionsRef}>
          {props.actions}
        </div>
      )}
      {confirming && (
        <div
          className="vyn-modal-confirm"
          role="alertdialog"
          aria-label="Unsaved changes"
        >
          <h3>Unsaved changes</h3>
          <p>{unsavedBody(Boolean(onSave))}</p>
          <div className="vyn-modal-actions">
            <button type="button" onClick={() => setConfirming(false)}>
              Cancel
            </button>
            <button type="button" onClick={onClose}>
              Discard
            </button>
            {onSave && (
              <button
                type="button"
                disabled={saving}
                onClick={() => void save()}
              >
                {saving ? "Saving…" : "Save"}
              </button>
            )}
          </div>
        </div>
      )}
    </div>
  );

  if (movableKey)
    return <div className="vyn-modal vyn-modal-movable">{panel}</div>;
  return (
    <div
      className="vyn-modal vyn-modal-backdrop"
      onClick={props.closeOnBackdrop ? requestClose : undefined}
    >
      {panel}
    </div>
  );
}
