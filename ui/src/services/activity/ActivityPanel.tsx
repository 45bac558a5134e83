// The activity panel that Browse places at the bottom of its side rail: the
// tasks (the floating tray hides while it is mounted) and this session's log.
import { useEffect, useState } from "react";
import type { MouseEvent } from "react";
import { copyText } from "../../core/clipboard";
import { invoke } from "../../core/invoke";
import { storageGet, storageSet } from "../../core/storage";
import { useToast } from "../toast/ToastProvider";
import { railTaskHeader } from "../tasks/summary";
import { TaskCard } from "../tasks/TaskTray";
import { useTaskList } from "../tasks/TasksProvider";
import type { ActivityEntry } from "./activityLog";
import { useActivityLog } from "./useActivityLog";
import { InfoIcon } from "../../theme/icons";

const OPEN_KEY = "vyn-local.browse.activityOpen";
const pad = (n: number) => String(n).padStart(2, "0");

function hhmm(t: number): string {
  const d = new Date(t);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

function hhmmss(t: number): string {
  const d = new Date(t);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

// "Copy all": oldest first, "HH:MM:SS level message" per line.
export function copyAllText(
  entriesNewestFirst: readonly ActivityEntry[],
): string {
  return [...entriesNewestFirst]
    .reverse()
    .map((e) => `${hhmmss(e.t)} ${e.level} ${e.message}`)
    .join("\n");
}

export function ActivityPanel() {
  const { store, tasks } = useTaskList();
  const log = useActivityLog();
  const { showToast } = useToast();
  const [open, setOpen] = useState(() => storageGet(OPEN_KEY) === "1");

  useEffect(() => store.registerRailHost(), [store]);
  useEffect(() => {
    if (open) log.markRead();
  }, [open, log.version, log.markRead]);

  const toggle = () => {
    setOpen(!open);
    storageSet(OPEN_KEY, open ? "0" : "1");
  };

  const copyLine = async (e: MouseEvent, entry: ActivityEntry) => {
    if (!e.altKey) return;
    e.preventDefault();
    if (await copyText(entry.message)) {
      showToast("Copied the log line to the clipboard", "success", {
        durationMs: 1500,
        log: false,
      });
    } else {
      showToast("Couldn't copy the log line to the clipboard", "error", {
        log: false,
      });
    }
  };

  const copyAll = async () => {
    if (await copyText(copyAllText(log.entries))) {
      showToast("Copied the activity log to the clipboard", "success");
    } else {
      showToast("Couldn't copy the activity log to the clipboard", "error");
    }
  };

  const reveal = async () => {
    try {
      const path = await invoke<string>("activity_log_path");
      await invoke("shell_reveal_in_finder", { path });
    } catch (err) {
      showToast(`Couldn't reveal the log: ${String(err)}`, "error");
    }
  };

  const newest = log.entries[0];
  const n = log.unreadErrors;
  return (
    <section className="vyn-activity">
      {tasks.length > 0 && (
        <div className="vyn-activity-tasks">
          <header>
            Tasks <span>{railTaskHeader(tasks)}</span>
          </header>
          {tasks.map((t) => (
            <TaskCard key={t.id} task={t} store={store} />
          ))}
        </div>
      )}
      <div className="vyn-activity-head">
        <button type="button" aria-expanded={open} onClick={toggle}>
          Activity
        </button>
        <span
          className="vyn-info-tip"
          title="Messages from this session, newest at the top. Red lines are errors. Alt+click a line to copy its text."
        >
          <InfoIcon />
        </span>
        {!open && n > 0 && (
          <span
            className="vyn-badge vyn-badge-error"
            title={`${n} ${n === 1 ? "error" : "errors"} since you last looked`}
          >
            {n}
          </span>
        )}
      </div>
      {!open && newest && (
        <div className={`vyn-activity-newest vyn-level-${newest.level}`}>
          {newest.message}
        </div>
      )}
      {open && (
        <>
          <div className="vyn-activity-buttons">
            <button type="button" onClick={copyAll}>
              Copy all
            </button>
            <button
              type="button"
              title="Clears this list only — the log file on disk keeps everything"
              onClick={log.clear}
            >
              Clear
            </button>
            <button
              type="button"
              title="Show today's log file"
              onClick={reveal}
            >
              Reveal file
            </button>
          </div>
          <ul className="vyn-activity-list">
            {log.entries.length === 0 && (
              <li className="vyn-activity-empty">
                Nothing yet. Messages stay here after they fade.
              </li>
            )}
            {log.entries.map((e) => (
              <li
                key={e.id}
                className={`vyn-level-${e.level}`}
                title={`${hhmm(e.t)} · Alt+click to copy this line's text`}
                onClick={(ev) => void copyLine(ev, e)}
              >
                <span
                  className={`vyn-dot vyn-dot-${e.level}`}
                  aria-hidden="true"
                />
                {e.message}
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}
