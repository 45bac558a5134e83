import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  useSyncExternalStore,
} from "react";
import type { PointerEvent as ReactPointerEvent } from "react";
import {
  storageGet,
  storageGetJson,
  storageRemove,
  storageSet,
} from "../../core/storage";
import { modalOpen, watchModals } from "../../core/surfaces";
import { traySummary } from "./summary";
import type { Task, TaskStore } from "./taskStore";
import { useTaskList } from "./TasksProvider";

const COLLAPSED_KEY = "vyn-local.tray.collapsed";
const POS_KEY = "vyn-local.tray.pos";
const DRAG_THRESHOLD = 3;
const EDGE = 4;
const MARGIN = 12;
const GAP = 16;

interface Pos {
  x: number;
  y: number;
}

const STATUS_ICON: Record<Task["status"], string> = {
  queued: "◷",
  running: "◌",
  success: "✓",
  error: "✕",
};

export function TaskCard({ task, store }: { task: Task; store: TaskStore }) {
  const active = task.status === "queued" || task.status === "running";
  return (
    <div className={`vyn-task vyn-task-${task.status}`}>
      <span
        className={`vyn-task-icon vyn-task-icon-${task.status}`}
        aria-hidden="true"
      >
        {STATUS_ICON[task.status]}
      </span>
      <div className="vyn-task-body">
        <div className="vyn-task-name">{task.name}</div>
        {active && task.detail && (
          <div className="vyn-task-detail">{task.detail}</div>
        )}
        {task.status === "running" && typeof task.progress === "number" && (
          <div className="vyn-task-bar">
            <div
              style={{
                width: `${Math.min(100, Math.max(0, task.progress * 100))}%`,
              }}
            />
          </div>
        )}
        {task.status === "error" && task.error && (
          <div className="vyn-task-error">{task.error}</div>
        )}
      </div>
      {active && task.onCancel && (
        <button
          type="button"
          title={
            task.status === "queued"
              ? "Take this out of the line. Nothing has started on it yet."
              : "Stop this task — everything done so far is kept"
          }
          onClick={() => task.onCancel?.()}
        >
          Cancel
        </button>
      )}
      <button
        type="button"
        className="vyn-task-dismiss"
        aria-label="Dismiss"
        onClick={() => store.dismissTask(task.id)}
      >
        ×
      </button>
    </div>
  );
}

function clamp(pos: Pos, el: HTMLElement | null): Pos {
  const w = el?.offsetWidth ?? 0;
  const h = el?.offsetHeight ?? 0;
  return {
    x: Math.min(
      Math.max(EDGE, pos.x),
      Math.max(EDGE, window.innerWidth - w - EDGE),
    ),
    y: Math.min(
      Math.max(EDGE, pos.y),
      Math.max(EDGE, window.innerHeight - h - EDGE),
    ),
  };
}

// A dialog panel reaching into the bottom-right area that the tray needs.
function dialogCoversCorner(tray: HTMLElement | null): boolean {
  if (!tray) return false;
  const needW = tray.offsetWidth + MARGIN + GAP;
  const needH = tray.offsetHeight + MARGIN + GAP;
  const left = window.innerWidth - needW;
  const top = window.innerHeight - needH;
  for (const panel of document.querySelectorAll(".vyn-modal-panel")) {
    const r = panel.getBoundingClientRect();
    if (r.right > left && r.bottom > top) return true;
  }
  return false;
}

export function TaskTray() {
  const { store, tasks, railHosted } = useTaskList();
  const [collapsed, setCollapsed] = useState(
    () => storageGet(COLLAPSED_KEY) === "1",
  );
  const [pos, setPos] = useState<Pos | null>(() =>
    storageGetJson<Pos>(POS_KEY),
  );
  const [dockedLeft, setDockedLeft] = useState(false);
  const dialogOpen = useSyncExternalStore(watchModals, modalOpen);
  const ref = useRef<HTMLDivElement>(null);
  const drag = useRef<{
    startX: number;
    startY: number;
    origin: Pos;
    moved: boolean;
  } | null>(null);
  const hidden = tasks.length === 0 || railHosted;

  // Moving left while a dialog is open; back once none is.
  useEffect(() => {
    if (!dialogOpen) {
      setDockedLeft(false);
      return;
    }
    const check = () => {
      if (dialogCoversCorner(ref.current)) setDockedLeft(true);
    };
    check();
    const t1 = setTimeout(check, 120);
    const t2 = setTimeout(check, 320);
    window.addEventListener("resize", check);
    return () => {
      clearTimeout(t1);
      clearTimeout(t2);
      window.removeEventListener("resize", check);
    };
  }, [dialogOpen]);

  const placement: "right" | "left" | "free" = dialogOpen
    ? pos || dockedLeft
      ? "left"
      : "right"
    : pos
      ? "free"
      : "right";

  useLayoutEffect(() => {
    const root = document.documentElement;
    if (hidden || placement === "free" || !ref.current) {
      root.style.setProperty("--vyn-tray-top", "0px");
      return;
    }
    const rect = ref.current.getBoundingClientRect();
    root.style.setProperty(
      "--vyn-tray-top",
      `${Math.max(0, window.innerHeight - rect.top)}px`,
    );
  });
  useEffect(
    () => () =>
      document.documentElement.style.setProperty("--vyn-tray-top", "0px"),
    [],
  );

  const toggle = useCallback((next: boolean) => {
    setCollapsed(next);
    storageSet(COLLAPSED_KEY, next ? "1" : "0");
  }, []);

  const onPointerDown = (e: ReactPointerEvent) => {
    if (
      (e.target as HTMLElement).closest("button") ||
      modalOpen() ||
      !ref.current
    )
      return;
    const r = ref.current.getBoundingClientRect();
    drag.current = {
      startX: e.clientX,
      startY: e.clientY,
      origin: { x: r.left, y: r.top },
      moved: false,
    };
    const move = (ev: PointerEvent) => {
      const d = drag.current;
      if (!d) return;
      const dx = ev.clientX - d.startX;
      const dy = ev.clientY - d.startY;
      if (!d.moved && Math.hypot(dx, dy) < DRAG_THRESHOLD) return;
      d.moved = true;
      setPos(clamp({ x: d.origin.x + dx, y: d.origin.y + dy }, ref.current));
    };
    const up = (ev: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      const d = drag.current;
      drag.current = null;
      if (d?.moved) {
        const final = clamp(
          {
            x: d.origin.x + ev.clientX - d.startX,
            y: d.origin.y + ev.clientY - d.startY,
          },
          ref.current,
        );
        setPos(final);
        storageSet(POS_KEY, JSON.stringify(final));
      }
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const onDoubleClick = () => {
    setPos(null);
    storageRemove(POS_KEY);
  };

  if (hidden) return null;
  const { text, state } = traySummary(tasks);
  const style =
    placement === "free" && pos
      ? { left: pos.x, top: pos.y }
      : placement === "left"
        ? { left: MARGIN, bottom: MARGIN }
        : { right: MARGIN, bottom: MARGIN };

  return (
    <div
      ref={ref}
      className={`vyn-tray vyn-tray-${state}`}
      style={{ position: "fixed", ...style }}
    >
      {collapsed ? (
        <div
          className="vyn-tray-pill"
          title="Drag to move. Double-click to put it back in the corner."
          onPointerDown={onPointerDown}
          onDoubleClick={onDoubleClick}
        >
          <span
            className={`vyn-tray-icon vyn-tray-icon-${state}`}
            aria-hidden="true"
          />
          <span className="vyn-tray-summary">{text}</span>
          <button
            type="button"
            title="Show the task list"
            aria-label="Expand background tasks"
            onClick={() => toggle(false)}
          >
            ▴
          </button>
        </div>
      ) : (
        <div className="vyn-tray-panel">
          <div
            className="vyn-tray-header"
            title="Drag to move. Double-click to put it back in the corner."
            onPointerDown={onPointerDown}
            onDoubleClick={onDoubleClick}
          >
            <span>Background tasks ({tasks.length})</span>
            <button
              type="button"
              title="Fold into a small pill"
              aria-label="Collapse background tasks"
              onClick={() => toggle(true)}
            >
              ▾
            </button>
          </div>
          {tasks.map((t) => (
            <TaskCard key={t.id} task={t} store={store} />
          ))}
        </div>
      )}
    </div>
  );
}
