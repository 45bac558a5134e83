// Headshot files staged as cards on the chosen team, corrected by hand and
// indexed as new people. Files come from the file dialog, from drops on the
// window and from the Browse screen.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { useLocation, useNavigate } from "react-router";
import { listen } from "../../core/bridge";
import { listenWhileMounted } from "../../core/events";
import { invoke } from "../../core/invoke";
import { useLocalPicture } from "../../core/localPicture";
import { openFileDialog } from "../../core/nativeDialogs";
import { nextNumberAfterPrefix } from "../../core/prefixNumber";
import { trace } from "../../core/traceLog";
import { gatedTitle, useEngineGate } from "../../engine/engineState";
import { Modal } from "../../services/modal/Modal";
import { WINDOW_DRAG_DROP } from "../rosters/ImportRosterDialog";
import {
  cardPersonIds,
  failedItems,
  failureKind,
  failureLine,
  failureSummary,
  fileNameOf,
  formatListText,
  guardTitle,
  guessFromFileName,
  indexItems,
  indexRefusal,
  keptCards as cardsLeftAfterIndex,
  parseNameAndNumber,
  pendingToast,
  personIdBase,
  personIdsLine,
  refusalReason,
  refusedTitle,
  stagedElsewhereText,
  successToast,
  teamLabel,
  type HeadshotFace,
  type IndexAnswer,
  type StagedCard,
  type SupportedFormats,
} from "../../people/headshots";
import { errorText, type IndexHeadshotsProgress, type Subcategory, type ToastKind } from "../../people/model";

// Asked once per run; a failed read is tried again the next time the screen opens.
let knownFormats: SupportedFormats | null = null;

export function forgetSupportedFormats(): void {
  knownFormats = null;
}

interface Refused {
  path: string;
  reason: string;
}

// The team staged cards were dropped on.
export interface StagedTeam {
  organizationId: number;
  categoryId: number;
  subcategoryId: number;
  label?: string;
}

const sameTeam = (a: StagedTeam | null, b: StagedTeam | null) =>
  a !== null && b !== null && a.organizationId === b.organizationId && a.subcategoryId === b.subcategoryId;

// Staged cards outlive the screen, for as long as the app runs, so a visit to
// another page loses no one; the screen comes back to their team. A read that
// answers after the screen has gone still lands on the kept cards.
let keptCards: StagedCard[] = [];
let keptTeam: StagedTeam | null = null;
const keptWatchers = new Set<() => void>();
const watchKept = (watch: () => void) => {
  keptWatchers.add(watch);
  return () => void keptWatchers.delete(watch);
};
const readKept = () => keptCards;

function keep(next: StagedCard[], team: StagedTeam | null): void {
  // The first card staged names the team; the last one gone forgets it.
  if (next.length === 0) keptTeam = null;
  else if (keptCards.length === 0) keptTeam = team;
  keptCards = next;
  for (const watch of keptWatchers) watch();
}

export function stagedTeam(): StagedTeam | null {
  return keptCards.length > 0 ? keptTeam : null;
}

export function forgetStagedHeadshots(): void {
  keep([], null);
}

export interface HeadshotStaging {
  // The staged cards while their team is the one shown, else none.
  cards: StagedCard[];
  // Cards staged for a team other than the one shown: there they are kept, not shown.
  elsewhere: { team: string; count: number } | null;
  // Says why and answers true while the cards belong to another team.
  refuseElsewhere: () => boolean;
  refused: Refused[];
  formats: SupportedFormats | null;
  next: bigint;
  indexing: boolean;
  progress: { completed: number; total: number } | null;
  readingNumbers: boolean;
  hovering: boolean;
  pick: () => Promise<void>;
  stage: (paths: readonly string[]) => Promise<void>;
  // Cards made elsewhere (the Cloud import): staged as they are, with no reading of the files.
  stageCards: (cards: readonly StagedCard[]) => void;
  stagedPaths: () => ReadonlySet<string>;
  index: () => Promise<void>;
  edit: (filePath: string, patch: Partial<StagedCard>) => void;
  remove: (filePath: string) => void;
  // A card held back as someone who exists: its headshot goes to that person's references.
  addToExisting: (card: StagedCard) => void;
  // Or it is indexed as a new person at the next Index.
  keepAsNew: (filePath: string) => void;
  clear: () => void;
  dismissRefused: () => void;
  // Runs proceed at once, or after the photographer has answered for the staged cards.
  guard: (proceed: () => void) => void;
  guardAsk: (() => void) | null;
  answerGuard: (answer: "keep" | "discard" | "index") => Promise<void>;
}

export function useHeadshotStaging(options: {
  team: Subcategory | null;
  organizationId: number | null;
  showToast: (message: string, kind?: ToastKind) => void;
  onIndexed: () => void;
  // Hands one headshot to the person's add-faces flow.
  onAddToPerson: (subjectId: number, filePath: string) => void;
}): HeadshotStaging {
  const { team, organizationId, showToast, onIndexed, onAddToPerson } = options;
  const location = useLocation();
  const navigate = useNavigate();

  const cards = useSyncExternalStore(watchKept, readKept);
  const [refused, setRefused] = useState<Refused[]>([]);
  const [formats, setFormats] = useState<SupportedFormats | null>(knownFormats);
  const [next, setNext] = useState(1n);
  const [indexing, setIndexing] = useState(false);
  const [progress, setProgress] = useState<{ completed: number; total: number } | null>(null);
  const [readingCount, setReadingCount] = useState(0);
  const [hovering, setHovering] = useState(false);
  const [guardAsk, setGuardAsk] = useState<(() => void) | null>(null);
  const [indexRuns, setIndexRuns] = useState(0);

  // The async steps read the kept list itself, never a stale copy.
  const teamRef = useRef<StagedTeam | null>(null);
  teamRef.current =
    team && organizationId !== null
      ? { organizationId, categoryId: team.category_id, subcategoryId: team.id, label: teamLabel(team) }
      : null;
  // Whether the kept cards, if any, are the shown team's.
  const isHere = () => keptCards.length === 0 || sameTeam(keptTeam, teamRef.current);
  const here = cards.length === 0 || sameTeam(keptTeam, teamRef.current);
  const refuseElsewhere = useCallback((): boolean => {
    if (keptCards.length === 0 || sameTeam(keptTeam, teamRef.current)) return false;
    showToast(stagedElsewhereText(keptCards.length, keptTeam?.label ?? "another team"), "info");
    return true;
  }, [showToast]);
  const setCards = useCallback(
    (update: (list: StagedCard[]) => StagedCard[]) => keep(update(keptCards), teamRef.current),
    [],
  );
  const formatsRef = useRef(formats);
  formatsRef.current = formats;
  const indexingRef = useRef(false);
  const pending = useRef<string[] | null>(null);

  const base = team ? personIdBase(team) : null;

  useEffect(() => {
    if (knownFormats) return;
    let live = true;
    invoke<SupportedFormats>("formats_supported").then(
      (answer) => {
        knownFormats = answer;
        if (live) setFormats(answer);
      },
      (err) => live && showToast(`Could not read supported formats: ${errorText(err)}`, "error"),
    );
    return () => {
      live = false;
    };
  }, [showToast]);

  // Paths sent over from Browse wait for a team; the route state is used up.
  useEffect(() => {
    const sent = (location.state as { sendHeadshots?: unknown } | null)?.sendHeadshots;
    if (!Array.isArray(sent)) return;
    const paths = sent.filter((p): p is string => typeof p === "string");
    navigate(location.pathname + location.search, { replace: true, state: null });
    if (paths.length === 0) return;
    pending.current = [...(pending.current ?? []), ...paths];
    if (!team) showToast(pendingToast(paths.length), "info");
  }, [location.state]);

  const baseText = base?.base ?? null;
  useEffect(() => {
    let live = true;
    if (baseText === null || organizationId === null) {
      setNext(1n);
      return;
    }
    invoke<string[]>("subjects_external_ids_with_prefix", { organizationId, prefix: baseText }).then(
      (ids) => live && setNext(nextNumberAfterPrefix(baseText, Array.isArray(ids) ? ids : [])),
      () => live && setNext(1n),
    );
    return () => {
      live = false;
    };
  }, [baseText, team?.id, organizationId, cards.length, indexRuns]);

  const stage = useCallback(
    async (paths: readonly string[]) => {
      const known = formatsRef.current;
      if (!known) {
        showToast("Still checking which formats this build supports…", "info");
        return;
      }
      if (refuseElsewhere()) return;
      const staged = new Set(keptCards.map((c) => c.filePath));
      const fresh: StagedCard[] = [];
      const turnedAway: Refused[] = [];
      for (const path of paths) {
        if (staged.has(path)) continue;
        const reason = refusalReason(path, known);
        if (reason !== null) {
          turnedAway.push({ path, reason });
          continue;
        }
        staged.add(path);
        const guess = guessFromFileName(path);
        fresh.push({ filePath: path, displayName: guess.name, jerseyNumber: guess.number ?? "", position: "" });
      }
      if (turnedAway.length > 0)
        setRefused((list) => {
          const listed = new Set(list.map((r) => r.path));
          const out = [...list];
          for (const r of turnedAway) {
            if (listed.has(r.path)) continue;
            listed.add(r.path);
            out.push(r);
          }
          return out;
        });
      if (fresh.length === 0) return;
      setCards((list) => [...list, ...fresh]);
      const filePaths = fresh.map((c) => c.filePath);

      try {
        const reads = await invoke<{ file_path: string; person_in_image: string | null }[]>(
          "processing_read_person_in_image",
          { filePaths },
        );
        const byPath = new Map<string, string>();
        for (const r of Array.isArray(reads) ? reads : [])
          if (typeof r.person_in_image === "string" && r.person_in_image.trim() !== "")
            byPath.set(r.file_path, r.person_in_image);
        if (byPath.size > 0)
          setCards((list) =>
            list.map((c) => {
              const text = byPath.get(c.filePath);
              if (text === undefined) return c;
              const parsed = parseNameAndNumber(text);
              return { ...c, displayName: parsed.name, jerseyNumber: parsed.number ?? c.jerseyNumber };
            }),
          );
      } catch (err) {
        showToast(`XMP read failed: ${errorText(err)}`, "info");
      }

      setReadingCount((n) => n + 1);
      try {
        const numbers = await invoke<{ file_path: string; jersey_number: string | null }[]>(
          "processing_ocr_headshot_numbers",
          { filePaths },
        );
        const byPath = new Map<string, string>();
        for (const r of Array.isArray(numbers) ? numbers : [])
          if (typeof r.jersey_number === "string" && r.jersey_number.trim() !== "")
            byPath.set(r.file_path, r.jersey_number.trim());
        if (byPath.size > 0)
          setCards((list) =>
            list.map((c) => {
              const read = byPath.get(c.filePath);
              return read !== undefined && c.jerseyNumber.trim() === "" ? { ...c, jerseyNumber: read } : c;
            }),
          );
      } catch {
        // The numbers are a convenience; the photographer can type them.
      } finally {
        setReadingCount((n) => n - 1);
      }
    },
    [showToast, setCards, refuseElsewhere],
  );

  // Browse's paths, once there is a team to put them in.
  useEffect(() => {
    if (!team || !formats || !pending.current) return;
    const paths = pending.current;
    pending.current = null;
    void stage(paths);
  }, [team, formats, stage]);

  const stageRef = useRef(stage);
  stageRef.current = stage;
  const hasTeam = team !== null;
  useEffect(() => {
    if (!hasTeam) return;
    const stop = listen(WINDOW_DRAG_DROP, (payload) => {
      const e = payload as { type?: string; paths?: unknown };
      if (e.type === "enter" || e.type === "over") setHovering(true);
      else if (e.type === "leave") setHovering(false);
      else if (e.type === "drop") {
        setHovering(false);
        const paths = Array.isArray(e.paths) ? e.paths.filter((p): p is string => typeof p === "string") : [];
        if (paths.length > 0) void stageRef.current(paths);
      }
    });
    return () => {
      stop();
      setHovering(false);
    };
  }, [hasTeam]);

  useEffect(
    () =>
      listenWhileMounted<IndexHeadshotsProgress>("index-headshots-progress", ({ payload }) => {
        if (indexingRef.current) setProgress({ completed: payload.completed, total: payload.total });
      }),
    [],
  );

  const pick = useCallback(async () => {
    if (!team) {
      showToast("Pick a subcategory on the left, then drop headshots in", "info");
      return;
    }
    const known = formatsRef.current;
    if (!known) {
      showToast("Still checking which formats this build supports…", "info");
      return;
    }
    if (refuseElsewhere()) return;
    let chosen: string | string[] | null;
    try {
      chosen = await openFileDialog({ multiple: true, filters: [{ name: "Images", extensions: known.decodable }] });
    } catch (err) {
      showToast(`Open dialog failed: ${errorText(err)}`, "error");
      return;
    }
    const files = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
    if (files.length > 0) await stage(files);
  }, [team, showToast, stage, refuseElsewhere]);

  const index = useCallback(async (): Promise<void> => {
    const current = keptCards;
    if (!team || current.length === 0 || organizationId === null || indexingRef.current) return;
    if (!isHere()) return;
    const ids = cardPersonIds(current, personIdBase(team).base, next);
    const refusal = indexRefusal(current, ids);
    if (refusal !== null) {
      showToast(refusal, "error");
      return;
    }
    indexingRef.current = true;
    setIndexing(true);
    setProgress(null);
    let answer: IndexAnswer;
    try {
      answer = await invoke<IndexAnswer>("processing_index_headshots", {
        organizationId,
        categoryId: team.category_id,
        subcategoryId: team.id,
        items: indexItems(current, ids),
      });
    } catch (err) {
      showToast(`Indexing failed: ${errorText(err)}`, "error");
      return;
    } finally {
      indexingRef.current = false;
      setIndexing(false);
      setProgress(null);
    }
    const failed = failedItems(answer);
    // Cards staged while the run went (a Cloud import, a drop) were not in it and stay.
    const sent = new Set(current.map((c) => c.filePath));
    const staysUnsent = (list: StagedCard[]) => list.filter((c) => !sent.has(c.filePath));
    if (failed.length === 0) {
      const [message, kind] = successToast(answer);
      showToast(message, kind);
      setCards(staysUnsent);
    } else {
      for (const f of failed) trace("index", failureLine(f, current));
      setCards((list) => [
        ...cardsLeftAfterIndex(list.filter((c) => sent.has(c.filePath)), answer),
        ...staysUnsent(list),
      ]);
      showToast(failureSummary(answer, current), failureKind(answer));
    }
    setIndexRuns((n) => n + 1);
    onIndexed();
  }, [team, organizationId, next, showToast, setCards, onIndexed]);

  // Only the team showing its cards asks: cards kept for another team wait there.
  const guard = useCallback((proceed: () => void) => {
    if (keptCards.length > 0 && sameTeam(keptTeam, teamRef.current) && !indexingRef.current)
      setGuardAsk(() => proceed);
    else proceed();
  }, []);

  const answerGuard = async (answer: "keep" | "discard" | "index") => {
    const proceed = guardAsk;
    setGuardAsk(null);
    if (!proceed || answer === "keep") return;
    if (answer === "discard") {
      setCards(() => []);
      proceed();
      return;
    }
    // Cards that could not be indexed stay staged, so the switch loses nothing.
    await index();
    proceed();
  };

  return {
    cards: here ? cards : [],
    elsewhere: here ? null : { team: keptTeam?.label ?? "another team", count: cards.length },
    refuseElsewhere,
    refused,
    formats,
    next,
    indexing,
    progress,
    readingNumbers: readingCount > 0,
    hovering,
    pick,
    stage,
    stageCards: (fresh) => {
      if (refuseElsewhere()) return;
      setCards((list) => {
        const staged = new Set(list.map((c) => c.filePath));
        const out = [...list];
        for (const c of fresh) {
          if (staged.has(c.filePath)) continue;
          staged.add(c.filePath);
          out.push(c);
        }
        return out;
      });
    },
    stagedPaths: () => new Set(keptCards.map((c) => c.filePath)),
    index,
    // What the last run said may no longer hold once the card is corrected.
    edit: (filePath, patch) =>
      setCards((list) => list.map((c) => (c.filePath === filePath ? { ...c, ...patch, outcome: undefined } : c))),
    remove: (filePath) => setCards((list) => list.filter((c) => c.filePath !== filePath)),
    addToExisting: (card) => {
      const id = card.outcome?.existingSubjectId;
      if (id === null || id === undefined) return;
      setCards((list) => list.filter((c) => c.filePath !== card.filePath));
      onAddToPerson(id, card.filePath);
    },
    keepAsNew: (filePath) =>
      setCards((list) =>
        list.map((c) => (c.filePath === filePath ? { ...c, allowSameName: true, outcome: undefined } : c)),
      ),
    clear: () => setCards(() => []),
    dismissRefused: () => setRefused([]),
    guard,
    guardAsk,
    answerGuard,
  };
}

// The headshot, with the faces the last run found boxed: the one it took (or
// would take) stands out from the others.
function CardPicture({ path, faces }: { path: string; faces: readonly HeadshotFace[] }) {
  const url = useLocalPicture(path);
  const [aspect, setAspect] = useState<number | null>(null);
  if (!url) return <span className="vyn-staged-picture" />;
  if (faces.length === 0)
    return (
      <span className="vyn-staged-picture">
        <img src={url} alt="" loading="lazy" />
      </span>
    );
  const wide = (aspect ?? 1) >= 1;
  return (
    <span className="vyn-staged-picture is-boxed">
      <span
        className="vyn-staged-frame"
        style={{ aspectRatio: String(aspect ?? 1), width: wide ? "100%" : "auto", height: wide ? "auto" : "100%" }}
      >
        <img
          src={url}
          alt=""
          onLoad={(e) => {
            const img = e.currentTarget;
            if (img.naturalWidth > 0 && img.naturalHeight > 0) setAspect(img.naturalWidth / img.naturalHeight);
          }}
        />
        {faces.map((f, i) => (
          <span
            key={i}
            className={f.taken ? "vyn-staged-face is-taken" : "vyn-staged-face"}
            data-testid="staged-face"
            data-taken={f.taken ? "true" : "false"}
            title={f.taken ? "The face this person's reference comes from" : "Another face in this photo"}
            style={{ left: `${f.x * 100}%`, top: `${f.y * 100}%`, width: `${f.w * 100}%`, height: `${f.h * 100}%` }}
          />
        ))}
      </span>
    </span>
  );
}

export function StagingPanel({ staging, team }: { staging: HeadshotStaging; team: Subcategory }) {
  const { cards, refused, formats, indexing } = staging;
  const engine = useEngineGate();
  const base = personIdBase(team);
  const ids = cardPersonIds(cards, base.base, staging.next);
  if (staging.elsewhere)
    return (
      <section className="vyn-staging" aria-label="Headshot staging">
        <p className="vyn-muted" role="status" data-staged-elsewhere>
          {stagedElsewhereText(staging.elsewhere.count, staging.elsewhere.team)}.
        </p>
      </section>
    );
  return (
    <section className="vyn-staging" aria-label="Headshot staging">
      <div
        className={`vyn-drop-zone${staging.hovering ? " is-hovering" : ""}`}
        data-testid="headshot-drop-zone"
        role="button"
        tabIndex={0}
        onClick={() => void staging.pick()}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            void staging.pick();
          }
        }}
      >
        <strong>Drop headshots into {teamLabel(team)}</strong>
        <span className="vyn-muted">
          or click to browse — {formats ? formatListText(formats.decodable) : "checking supported formats…"}
        </span>
        <span className="vyn-muted vyn-small">{personIdsLine(base, staging.next, team.team_name)}</span>
      </div>
      {refused.length > 0 && (
        <div className="vyn-refused" role="alert">
          <div className="vyn-row">
            <strong>{refusedTitle(refused.length)}</strong>
            <button type="button" onClick={staging.dismissRefused}>
              Dismiss
            </button>
          </div>
          <ul>
            {refused.map((r) => (
              <li key={r.path}>
                {fileNameOf(r.path)} — {r.reason}
              </li>
            ))}
          </ul>
        </div>
      )}
      {cards.length > 0 && (
        <>
          <div className="vyn-row vyn-staging-bar">
            <strong>{cards.length} ready to index</strong>
            <button type="button" disabled={indexing} onClick={staging.clear}>
              Clear
            </button>
            <button
              type="button"
              className="vyn-primary"
              disabled={indexing || engine.blocked}
              title={gatedTitle(engine)}
              onClick={() => void staging.index()}
            >
              Index {cards.length}
            </button>
            {/* Notes that come and go follow the buttons, which would otherwise
                move under the pointer as the numbers are read. */}
            {staging.readingNumbers && <span className="vyn-muted">reading jersey numbers…</span>}
            {indexing && staging.progress && (
              <span className="vyn-muted">
                {staging.progress.completed}/{staging.progress.total}
              </span>
            )}
          </div>
          <div className="vyn-staged-grid">
            {cards.map((c, i) => (
              <div className="vyn-staged-card" key={c.filePath} data-testid="staged-card">
                <CardPicture path={c.filePath} faces={c.outcome?.faces ?? []} />
                {c.outcome && (
                  <p className={`vyn-staged-note is-${c.outcome.status}`} role="status">
                    {c.outcome.message}
                  </p>
                )}
                {c.outcome?.status === "same_person" && c.outcome.existingSubjectId !== null && (
                  <div className="vyn-row vyn-staged-choice">
                    <button type="button" disabled={indexing} onClick={() => staging.addToExisting(c)}>
                      Add to that person
                    </button>
                    <button type="button" disabled={indexing} onClick={() => staging.keepAsNew(c.filePath)}>
                      New person
                    </button>
                  </div>
                )}
                {c.allowSameName && !c.outcome && (
                  <p className="vyn-muted vyn-small">Will be indexed as a new person.</p>
                )}
                <input
                  placeholder="Name"
                  aria-label="Name"
                  value={c.displayName}
                  onChange={(e) => staging.edit(c.filePath, { displayName: e.target.value })}
                />
                <input
                  placeholder="#"
                  aria-label="#"
                  value={c.jerseyNumber}
                  onChange={(e) => staging.edit(c.filePath, { jerseyNumber: e.target.value })}
                />
                <input
                  placeholder="Position"
                  aria-label="Position"
                  value={c.position}
                  onChange={(e) => staging.edit(c.filePath, { position: e.target.value })}
                />
                <code className="vyn-staged-id">{ids[i]}</code>
                <button type="button" disabled={indexing} onClick={() => staging.remove(c.filePath)}>
                  Remove
                </button>
              </div>
            ))}
          </div>
        </>
      )}
    </section>
  );
}

export function StagingGuardDialog({ staging }: { staging: HeadshotStaging }) {
  if (!staging.guardAsk) return null;
  const n = staging.cards.length;
  return (
    <Modal
      title={guardTitle(n)}
      onClose={() => void staging.answerGuard("keep")}
      actions={
        <>
          <button type="button" onClick={() => void staging.answerGuard("keep")}>
            Keep editing
          </button>
          <button type="button" onClick={() => void staging.answerGuard("discard")}>
            Discard
          </button>
          <button type="button" className="vyn-primary" onClick={() => void staging.answerGuard("index")}>
            Index them
          </button>
        </>
      }
    >
      <p>
        These files are staged but not indexed. Index them now, discard them, or go back and finish editing names and
        numbers.
      </p>
    </Modal>
  );
}
