// The list of Shotmark sets, shown on its own page and as a Settings tab.
import { useCallback, useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { guardedNavigate } from "../../core/guard";
import { invoke } from "../../core/invoke";
import { confirmDialog } from "../../core/nativeDialogs";
import { storageGet, storageRemove } from "../../core/storage";
import { stepName } from "../../shotmark/editor";
import { readKeys, type ShotmarkSetRecord } from "../../shotmark/matching";
import { RETURN_TO_EDITOR_KEY } from "../../shotmark/returnKey";
import { deleteQuestion, loadUsage, usedByLine, type UsageMap } from "../../shotmark/usage";
import { useToast } from "../../services/toast/ToastProvider";
import { ShotmarkEditor } from "./ShotmarkEditor";
import "./shotmark.css";

const RETURN_WINDOW_MS = 30 * 60 * 1000;

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

// A stored {ts} younger than half an hour.
export function cameFromEditor(stored: string | null, now: number): boolean {
  try {
    const ts = (JSON.parse(stored ?? "") as { ts?: unknown })?.ts;
    return typeof ts === "number" && now - ts >= 0 && now - ts < RETURN_WINDOW_MS;
  } catch {
    return false;
  }
}

export function ShotmarkList({ inSettings = false }: { inSettings?: boolean }) {
  const { showToast } = useToast();
  const navigate = useNavigate();
  const [sets, setSets] = useState<ShotmarkSetRecord[] | null>(null);
  const [usage, setUsage] = useState<UsageMap>(new Map());
  const [filter, setFilter] = useState("");
  const [editing, setEditing] = useState<ShotmarkSetRecord | "new" | null>(null);
  const [deleting, setDeleting] = useState<number | null>(null);
  const [backLink] = useState(() => !inSettings && cameFromEditor(storageGet(RETURN_TO_EDITOR_KEY), Date.now()));

  const load = useCallback(async () => {
    try {
      setSets(await invoke<ShotmarkSetRecord[]>("shotmark_sets_list"));
    } catch (err) {
      setSets([]);
      showToast(`Shotmark sets load failed: ${errorText(err)}`, "error");
    }
    setUsage(await loadUsage(invoke));
  }, [showToast]);

  useEffect(() => {
    void load();
  }, [load]);

  const go = (path: string) => {
    if (!guardedNavigate(() => void navigate(path))) void navigate(path);
  };

  const remove = async (s: ShotmarkSetRecord) => {
    if (!(await confirmDialog(deleteQuestion(s.name, s.row_count ?? 0, usage.get(s.id))))) return;
    setDeleting(s.id);
    try {
      await invoke("shotmark_sets_delete", { id: s.id });
      showToast(`${s.name} deleted`, "success");
      await load();
    } catch (err) {
      showToast(`Delete failed: ${errorText(err)}`, "error");
    } finally {
      setDeleting(null);
    }
  };

  const f = filter.trim().toLowerCase();
  const shown = (sets ?? []).filter((s) => !f || s.name.toLowerCase().includes(f) || (s.description ?? "").toLowerCase().includes(f));

  return (
    <section className="shotmark-list" data-shotmark-list>
      <header className="shotmark-head">
        <div>
          {backLink && (
            <button
              type="button"
              className="vyn-link"
              onClick={() => {
                storageRemove(RETURN_TO_EDITOR_KEY);
                go("/metadata");
              }}
            >
              ← Back to the IPTC editor
            </button>
          )}
          <h2>Shotmark sets</h2>
          <p className="vyn-muted">
            Fill metadata from what the photo already carries. Match on the camera body serial, the card folder or the folder
            name, and the matching row’s columns become <code>{"{exif_b}…{exif_f}"}</code> in your XMP template. Nothing to tag,
            nothing to type.
          </p>
        </div>
        <button type="button" className="vyn-primary" onClick={() => setEditing("new")}>
          + New Shotmark Set
        </button>
        {!inSettings && (
          <button type="button" className="vyn-close" title="Close and return to Browse (Esc)" aria-label="Close and return to Browse (Esc)" onClick={() => go("/browse")}>
            ×
          </button>
        )}
      </header>
      <input className="shotmark-filter" value={filter} placeholder="Filter by name or description" onChange={(e) => setFilter(e.target.value)} />
      {sets === null ? (
        <p className="vyn-muted">Loading…</p>
      ) : sets.length === 0 ? (
        <div className="shotmark-empty">
          <p>No Shotmark sets yet.</p>
          <p>Two things people build first:</p>
          <ul>
            <li>
              <strong>Who made the photo.</strong> Match the camera body serial to the photographer’s name, rights line and
              credit — handy when files arrive from several photographers.
            </li>
            <li>
              <strong>Where you were in the game.</strong> Match on the card folder → 101 is the first set, 102 the second. Name
              the camera’s folders as you go.
            </li>
          </ul>
          <p>One set can do both at once — add a second way to identify and give it its own columns.</p>
        </div>
      ) : shown.length === 0 ? (
        <p className="vyn-muted">No matches for "{filter.trim()}".</p>
      ) : (
        <ul className="shotmark-lines">
          {shown.map((s) => {
            const steps = readKeys(s.match_keys_json);
            const columns = Math.max(1, (s.column_count || 2) - 1);
            return (
              <li key={s.id} data-set-id={s.id}>
                <div>
                  <button type="button" className="vyn-link" onClick={() => setEditing(s)}>
                    {s.name}
                  </button>
                  <div className="vyn-muted">
                    {plural(columns, "column")} · {plural(s.row_count ?? 0, "row")}
                    {steps.length > 0 && ` · ${steps.map(stepName).join(" → ")}`}
                  </div>
                  <div className="vyn-muted" data-usage>
                    {usedByLine(usage.get(s.id))}
                  </div>
                </div>
                <div>
                  <button type="button" onClick={() => setEditing(s)}>
                    Edit
                  </button>
                  <button type="button" disabled={deleting === s.id} aria-busy={deleting === s.id} onClick={() => void remove(s)}>
                    Delete
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      {editing && (
        <ShotmarkEditor set={editing === "new" ? null : editing} onClose={() => setEditing(null)} onSaved={() => void load()} />
      )}
    </section>
  );
}
