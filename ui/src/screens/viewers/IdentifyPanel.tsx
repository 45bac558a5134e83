// The loupe's "Who is this?": a prediction of the people in the photo from
// the folder's roster, kept beside the photo until the user confirms a name,
// and the photo's people tags that a confirmation adds to.
import { useCallback, useEffect, useMemo, useState, type ReactNode } from "react";

import { invoke } from "../../core/bridge";
import { useEngineGate } from "../../engine/engineState";
import { recordConfirmedSubject } from "../../photos/tagRoutines";
import { errorText } from "../../runners/env";
import {
  predictionRows,
  predictionSummary,
  taggedPeople,
  whoButton,
  type MatchPhotoResult,
  type PeopleTag,
  type Roster,
  type WhoState,
} from "./identifyLogic";

function folderOf(path: string): string {
  const at = path.lastIndexOf("/");
  return at > 0 ? path.slice(0, at) : "/";
}

interface Assigned {
  subject_id: number;
  subject_display_name: string;
}

// The people assigned to the folder's job; null when the folder has no job.
function useFolderRoster(folder: string | null): Roster | null | undefined {
  const [roster, setRoster] = useState<Roster | null | undefined>(undefined);
  useEffect(() => {
    setRoster(undefined);
    if (!folder) return;
    let live = true;
    void (async () => {
      try {
        const jobs = await invoke<{ id: number }[]>("jobs_for_source_folder", { path: folder });
        const job = Array.isArray(jobs) ? jobs[0] : undefined;
        if (!job) return void (live && setRoster(null));
        const rows = await invoke<Assigned[]>("assignments_list_for_job", { jobId: job.id });
        const list = Array.isArray(rows) ? rows : [];
        if (live)
          setRoster({
            subjectIds: [...new Set(list.map((r) => r.subject_id))],
            names: new Map(list.map((r) => [r.subject_id, r.subject_display_name])),
          });
      } catch {
        if (live) setRoster(null);
      }
    })();
    return () => {
      live = false;
    };
  }, [folder]);
  return roster;
}

// Confirms one name on the photo; the metadata panel's own route when it is
// mounted, so its chips and the captions from tags follow.
export type ConfirmPerson = (path: string, subjectId: number) => Promise<void>;

export function useWhoIsThis(path: string | null, confirmVia?: ConfirmPerson) {
  const gate = useEngineGate();
  const roster = useFolderRoster(path ? folderOf(path) : null);
  const [state, setState] = useState<{ path: string | null; who: WhoState }>({ path, who: { status: "idle" } });
  const [tagsVersion, setTagsVersion] = useState(0);
  const who: WhoState = state.path === path ? state.who : { status: "idle" };
  const button = whoButton(who, gate, roster);

  const run = useCallback(async () => {
    if (!path || !roster || roster.subjectIds.length === 0) return;
    setState({ path, who: { status: "matching" } });
    try {
      const result = await invoke<MatchPhotoResult>("processing_match_photo", {
        filePath: path,
        subjectIds: roster.subjectIds,
        confidenceLevel: null,
      });
      setState((s) => (s.path === path ? { path, who: { status: "done", result } } : s));
    } catch (err) {
      setState((s) => (s.path === path ? { path, who: { status: "failed", error: errorText(err) } } : s));
    }
  }, [path, roster]);

  const [confirming, setConfirming] = useState<number | null>(null);
  const [confirmError, setConfirmError] = useState<string | null>(null);
  useEffect(() => setConfirmError(null), [path]);
  const confirm = useCallback(
    async (subjectId: number) => {
      if (!path) return;
      setConfirming(subjectId);
      setConfirmError(null);
      try {
        if (confirmVia) await confirmVia(path, subjectId);
        else await recordConfirmedSubject(path, subjectId);
        setState((s) => {
          if (s.path !== path || s.who.status !== "done") return s;
          const candidates = s.who.result.candidates.map((c) =>
            c.matched_subject_id === subjectId ? { ...c, already_tagged: true, rejected: false } : c,
          );
          return { path, who: { status: "done", result: { ...s.who.result, candidates } } };
        });
        setTagsVersion((n) => n + 1);
      } catch (err) {
        setConfirmError(`Tag failed: ${errorText(err)}`);
      } finally {
        setConfirming(null);
      }
    },
    [path, confirmVia],
  );

  return { who, button, run, roster, confirm, confirming, confirmError, tagsVersion };
}

export type WhoIsThis = ReturnType<typeof useWhoIsThis>;

export function WhoIsThisButton({ w }: { w: WhoIsThis }): ReactNode {
  return (
    <button
      type="button"
      data-role="who-is-this"
      title={w.button.title}
      disabled={w.button.disabled}
      onClick={() => void w.run()}
    >
      {w.button.label}
    </button>
  );
}

// The prediction beside the photo.
export function WhoIsThisPanel({ w }: { w: WhoIsThis }): ReactNode {
  const names = w.roster?.names ?? new Map<number, string>();
  const result = w.who.status === "done" ? w.who.result : null;
  const rows = useMemo(() => (result ? predictionRows(result, names) : []), [result, names]);
  return (
    <section className="viewer-who" data-slot="identification" data-state={w.who.status} aria-label="Who is this?">
      <h5>Who is this?</h5>
      {w.who.status === "idle" && <p className="vyn-muted vyn-small">{w.button.title}</p>}
      {w.who.status === "matching" && <p className="vyn-muted vyn-small">Matching…</p>}
      {w.who.status === "failed" && (
        <p className="vyn-error vyn-small" role="alert">
          Couldn't match this photo: {w.who.error}
        </p>
      )}
      {result && <p className="vyn-small" data-role="who-summary">{predictionSummary(result, rows)}</p>}
      {rows.length > 0 && (
        <ul className="viewer-who-rows">
          {rows.map((r) => (
            <li key={r.key} data-subject={r.subjectId ?? undefined}>
              <span className="vyn-muted">{r.where}</span> <strong>{r.name ?? "Nobody matched"}</strong>
              {r.confidence && <span className="vyn-muted"> · {r.confidence}</span>}
              {r.rejected && <span className="vyn-muted"> · rejected on this photo</span>}
              {r.subjectId !== null &&
                (r.tagged ? (
                  <span className="viewer-who-tagged"> · Tagged</span>
                ) : (
                  <button
                    type="button"
                    title={`Tag ${r.name} on this photo — written into the file`}
                    disabled={w.confirming !== null}
                    onClick={() => void w.confirm(r.subjectId!)}
                  >
                    Confirm
                  </button>
                ))}
            </li>
          ))}
        </ul>
      )}
      {w.confirmError && (
        <p className="vyn-error vyn-small" role="alert">
          {w.confirmError}
        </p>
      )}
    </section>
  );
}

// The people tagged on the photo, read again after every confirmation here.
export function PhotoPeopleList({ path, w }: { path: string; w: WhoIsThis }): ReactNode {
  const [tags, setTags] = useState<PeopleTag[] | null>(null);
  const [names, setNames] = useState<Map<number, string>>(new Map());
  const roster = w.roster?.names;
  useEffect(() => {
    let live = true;
    void (async () => {
      const list = await invoke<PeopleTag[]>("photo_iptc_tags_list", { filePath: path }).catch(() => []);
      const rows = Array.isArray(list) ? list : [];
      const known = new Map(roster ?? []);
      // Someone tagged from outside the roster still shows by name.
      const missing = rows
        .filter((t) => t.tag_kind === "tagwise_subject" && t.subject_id !== null && !known.has(t.subject_id))
        .map((t) => t.subject_id!);
      for (const id of new Set(missing)) {
        const s = await invoke<{ display_name?: string } | null>("subjects_get", { id }).catch(() => null);
        if (s?.display_name) known.set(id, s.display_name);
      }
      if (!live) return;
      setNames(known);
      setTags(rows);
    })();
    return () => {
      live = false;
    };
  }, [path, roster, w.tagsVersion]);
  const people = taggedPeople(tags ?? [], names);
  return (
    <section className="viewer-people" data-slot="tag-list" aria-label="Tag list">
      <h5>Tagged people</h5>
      {tags !== null && people.length === 0 && (
        <p className="vyn-muted vyn-small">No one is tagged on this photo yet.</p>
      )}
      {people.length > 0 && (
        <ul>
          {people.map((p) => (
            <li key={p.key} title={p.how}>
              {p.name}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
