// Voice memos as the screens see them: the transcript of the photo shown, the
// summaries of a listing's memos, and what each shows. Talks to the core only
// through the memo commands and events.
import { createSnapshot, errorText, type Invoke, type ListenCore, type ShowToast } from "../runners/env";

export interface MemoHit {
  hit_key: string;
  kind: "jersey" | "name" | "jersey_name" | "team";
  jersey: string | null;
  full_name: string | null;
  roster_code: string | null;
  team: string | null;
  state: "pending" | "confirmed" | "dismissed";
}

export interface MemoTranscript {
  memo_path: string;
  status: "pending" | "done" | "no_speech" | "failed";
  transcript: string | null;
  duration_ms: number | null;
  truncated: boolean;
  no_speech_prob: number | null;
  error: string | null;
  model_id: string;
  roster_id: number | null;
  roster_version_id: number | null;
  hits: MemoHit[];
  pending_hits: number;
}

export interface MemoTranscriptSummary {
  memo_path: string;
  status: string;
  pending_hits: number;
  updated_at: string;
}

export interface MemoEngineStatus {
  available: boolean;
  reason: string;
  models_dir?: string;
  model_files?: string[];
}

const SPEECH_FILES = ["whisper_base_en_encoder.onnx", "whisper_base_en_decoder.onnx"];

// What transcription needs and where it goes: no package ships the speech
// model's weights, so the person puts the two files in place.
export function speechModelNeeded(engine: MemoEngineStatus | null): string {
  const [encoder, decoder] = engine?.model_files?.length === 2 ? engine.model_files : SPEECH_FILES;
  const folder = engine?.models_dir ? `the models folder, ${engine.models_dir}` : "the models folder";
  return `It needs the English-only base speech model: put ${encoder} and ${decoder} into ${folder}.`;
}

export const ENGINE_MISSING: MemoEngineStatus = { available: false, reason: "engine_missing" };

export interface MemoEnv {
  invoke: Invoke;
  listen: ListenCore;
  toast: ShowToast;
}

// A failed call counts as no engine.
export async function loadMemoEngineStatus(invoke: Invoke): Promise<MemoEngineStatus> {
  try {
    const s = await invoke<MemoEngineStatus | null>("memo_engine_status");
    return s && typeof s.available === "boolean" ? s : ENGINE_MISSING;
  } catch {
    return ENGINE_MISSING;
  }
}

// --- The photo window ---------------------------------------------------------

export interface PhotoMemoState {
  memoPath: string | null;
  transcript: MemoTranscript | null;
  busy: boolean;
  engine: MemoEngineStatus | null;
  // Shown in place of a toast when the engine turned out to be unavailable.
  unavailable: boolean;
}

export type MemoLine =
  | { kind: "text"; text: string }
  | { kind: "failed"; text: string }
  | { kind: "transcript"; text: string }
  | { kind: "hits" };

const available = (s: PhotoMemoState) => s.engine?.available === true;

// A memo's length as a person says it: "2 h 30 min", "4 min 12 s", "45 s".
export function memoLength(ms: number): string {
  const seconds = Math.floor(ms / 1000);
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = seconds % 60;
  if (h > 0) return m > 0 ? `${h} h ${m} min` : `${h} h`;
  if (m > 0) return s > 0 ? `${m} min ${s} s` : `${m} min`;
  return `${s} s`;
}

// What a transcript of a memo longer than the transcribed start says of it.
function cutNote(t: MemoTranscript): string {
  if (!t.truncated) return "";
  return t.duration_ms === null
    ? " (transcribed the first 2 minutes)"
    : ` (transcribed the first 2 minutes of ${memoLength(t.duration_ms)})`;
}

// The lines of the memo panel, each shown while its condition holds.
export function memoLines(s: PhotoMemoState): MemoLine[] {
  const t = s.transcript;
  const lines: MemoLine[] = [];
  if (s.engine && !s.engine.available) {
    lines.push({ kind: "text", text: "Transcription isn't available on this install." });
    lines.push({ kind: "text", text: speechModelNeeded(s.engine) });
  }
  if (available(s) && !t && !s.busy)
    lines.push({ kind: "text", text: "Not transcribed yet — press Transcribe in the header." });
  if (!t && s.busy) lines.push({ kind: "text", text: "Transcribing…" });
  if (t?.status === "pending") lines.push({ kind: "text", text: "Transcribing…" });
  if (t?.status === "no_speech") lines.push({ kind: "text", text: "No speech heard." });
  if (t?.status === "failed")
    lines.push({ kind: "failed", text: `Couldn’t transcribe${t.error ? `: ${t.error}` : "."}` });
  if (t?.status === "done") {
    lines.push({
      kind: "transcript",
      text: `“${t.transcript ?? ""}”${cutNote(t)}`,
    });
    if (t.roster_id === null)
      lines.push({ kind: "text", text: "No roster bound to this folder, so nothing to match against." });
    lines.push({ kind: "hits" });
  }
  return lines;
}

// The header's Transcribe button shows with an engine, while nothing usable
// is stored or a run from this window goes on.
export function showTranscribe(s: PhotoMemoState): boolean {
  return available(s) && (!s.transcript || s.transcript.status === "failed" || s.busy);
}

export function showTranscribeAgain(s: PhotoMemoState): boolean {
  return available(s) && s.transcript?.status === "done";
}

export const hitName = (h: MemoHit) => h.full_name || h.roster_code || "";

// Team chips apart; the players pending first, then confirmed; the dismissed last.
export function memoHitGroups(hits: readonly MemoHit[]) {
  const players = hits.filter((h) => h.kind !== "team");
  return {
    teams: hits.filter((h) => h.kind === "team"),
    rows: [
      ...players.filter((h) => h.state === "pending"),
      ...players.filter((h) => h.state === "confirmed"),
    ],
    hidden: players.filter((h) => h.state === "dismissed"),
  };
}

export type TagRosterCode = (code: string) => Promise<boolean>;

export function createPhotoMemo(env: MemoEnv) {
  const state = createSnapshot<PhotoMemoState>({
    memoPath: null,
    transcript: null,
    busy: false,
    engine: null,
    unavailable: false,
  });
  const patch = (next: Partial<PhotoMemoState>) => state.set({ ...state.get(), ...next });
  let engineAsked = false;
  let attached = 0;
  let stop: (() => void) | null = null;

  // An answer for a memo the window has moved away from is dropped.
  const fetch = async (path: string) => {
    try {
      const t = await env.invoke<MemoTranscript | null>("memo_transcript_get", { memoPath: path });
      if (state.get().memoPath === path) patch({ transcript: t ?? null });
    } catch {
      // The transcript held stays.
    }
  };

  function show(path: string | null): void {
    if (!engineAsked) {
      engineAsked = true;
      void loadMemoEngineStatus(env.invoke).then((engine) => patch({ engine }));
    }
    if (state.get().memoPath === path) return;
    patch({ memoPath: path, transcript: null, busy: false, unavailable: false });
    if (path) void fetch(path);
  }

  const replace = (path: string, t: MemoTranscript | null) => {
    if (state.get().memoPath === path && t) patch({ transcript: t });
  };

  async function transcribe(force: boolean): Promise<void> {
    const path = state.get().memoPath;
    if (!path || state.get().busy) return;
    patch({ busy: true });
    try {
      replace(path, await env.invoke<MemoTranscript>("memo_transcribe", { memoPath: path, force }));
    } catch (err) {
      const text = errorText(err);
      if (text.startsWith("unavailable")) {
        if (state.get().memoPath === path) patch({ unavailable: true });
      } else env.toast(`Transcription failed: ${text}`, "error");
    } finally {
      if (state.get().memoPath === path) patch({ busy: false });
    }
  }

  async function setHit(hit: MemoHit, to: "dismissed" | "confirmed" | "clear"): Promise<void> {
    const path = state.get().memoPath;
    if (!path) return;
    try {
      replace(
        path,
        await env.invoke<MemoTranscript>("memo_hit_set_state", {
          memoPath: path,
          hitKey: hit.hit_key,
          state: to,
        }),
      );
    } catch (err) {
      env.toast(`Couldn't save that: ${errorText(err)}`, "error");
    }
  }

  // Tags the player first; a code no longer on the folder's roster leaves the hit pending.
  async function confirm(hit: MemoHit, tag: TagRosterCode): Promise<void> {
    if (!hit.roster_code) return;
    let tagged = false;
    try {
      tagged = await tag(hit.roster_code);
    } catch {
      tagged = false;
    }
    if (!tagged) {
      env.toast("That player isn't on the roster bound to this folder any more", "error");
      return;
    }
    await setHit(hit, "confirmed");
  }

  function attach(): () => void {
    if (attached++ === 0)
      stop = env.listen("memo-transcribed", (payload) => {
        const p = payload as { memo_path?: unknown } | null;
        const path = state.get().memoPath;
        if (path && p?.memo_path === path) void fetch(path);
      });
    return () => {
      if (--attached === 0) {
        stop?.();
        stop = null;
      }
    };
  }

  return { state, show, transcribe, setHit, confirm, attach };
}

export type PhotoMemo = ReturnType<typeof createPhotoMemo>;

// --- The Browse grid ------------------------------------------------------------

export interface GridMemoState {
  paths: readonly string[];
  summaries: ReadonlyMap<string, MemoTranscriptSummary>;
  engine: MemoEngineStatus | null;
}

// Distinct non-empty memo paths of the photos in view, in listing order.
export function listedMemoPaths(files: readonly { voice_memo?: string | null }[]): string[] {
  const seen = new Set<string>();
  for (const f of files) if (f.voice_memo) seen.add(f.voice_memo);
  return [...seen];
}

export function memosLeft(s: Pick<GridMemoState, "paths" | "summaries">): number {
  let left = 0;
  for (const p of s.paths) {
    const status = s.summaries.get(p)?.status;
    if (status === undefined || status === "pending" || status === "failed") left++;
  }
  return left;
}

export function waitingForConfirmation(summary: MemoTranscriptSummary | undefined): boolean {
  return summary?.status === "done" && summary.pending_hits > 0;
}

export function createGridMemos(env: Pick<MemoEnv, "invoke" | "listen">) {
  const state = createSnapshot<GridMemoState>({ paths: [], summaries: new Map(), engine: null });
  const patch = (next: Partial<GridMemoState>) => state.set({ ...state.get(), ...next });
  let engineAsked = false;
  let asked = 0;
  let shownKey = "";

  // Loads the summaries of these memo paths; an answer for an outdated list is dropped.
  function show(paths: readonly string[], version: number): void {
    if (!engineAsked) {
      engineAsked = true;
      void env.invoke<MemoEngineStatus>("memo_engine_status").then(
        (engine) => patch({ engine: engine && typeof engine.available === "boolean" ? engine : null }),
        () => patch({ engine: null }),
      );
    }
    const key = `${version}\n${paths.join("\n")}`;
    if (key === shownKey) return;
    shownKey = key;
    const ticket = ++asked;
    if (paths.length === 0) {
      patch({ paths: [], summaries: new Map() });
      return;
    }
    patch({ paths });
    void env.invoke<MemoTranscriptSummary[]>("memo_transcript_get_batch", { memoPaths: paths }).then(
      (list) => {
        if (ticket !== asked) return;
        const map = new Map<string, MemoTranscriptSummary>();
        for (const s of Array.isArray(list) ? list : []) map.set(s.memo_path, s);
        patch({ summaries: map });
      },
      () => {},
    );
  }

  function attach(): () => void {
    return env.listen("memo-transcribed", (payload) => {
      const p = payload as { memo_path?: unknown; status?: unknown; pending_hits?: unknown } | null;
      if (typeof p?.memo_path !== "string") return;
      const map = new Map(state.get().summaries);
      map.set(p.memo_path, {
        memo_path: p.memo_path,
        status: String(p.status ?? ""),
        pending_hits: Number(p.pending_hits ?? 0),
        updated_at: new Date().toISOString(),
      });
      patch({ summaries: map });
    });
  }

  return { state, show, attach };
}

export type GridMemos = ReturnType<typeof createGridMemos>;

// --- Settings ---------------------------------------------------------------------

export const VOICE_MEMO_SETTING = "voice_memo_transcribe";

// As the core reads such switches: "false", "0" and "off" are off; anything
// else, no row or a failed read is on.
export function voiceMemoSettingOn(value: string | null | undefined): boolean {
  return value !== "false" && value !== "0" && value !== "off";
}
