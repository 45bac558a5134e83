import { beforeEach, describe, expect, it } from "vitest";
import { tagMemoRosterCode } from "../photos/tagRoutines";
import { createFakeCore, fakeRunnerEnv, flush, type FakeCore } from "../test/fakeCore";
import {
  createGridMemos,
  createPhotoMemo,
  memoHitGroups,
  memoLength,
  memoLines,
  memosLeft,
  showTranscribe,
  waitingForConfirmation,
  type MemoHit,
  type MemoTranscript,
  type PhotoMemoState,
} from "./memos";

let core: FakeCore;
let page: ReturnType<typeof fakeRunnerEnv>;

beforeEach(() => {
  core = createFakeCore();
  page = fakeRunnerEnv(core);
});

const MEMO = "/shoot/A.WAV";

function hit(key: string, over: Partial<MemoHit> = {}): MemoHit {
  return {
    hit_key: key,
    kind: "jersey",
    jersey: null,
    full_name: null,
    roster_code: null,
    team: null,
    state: "pending",
    ...over,
  };
}

function transcript(over: Partial<MemoTranscript> = {}): MemoTranscript {
  return {
    memo_path: MEMO,
    status: "done",
    transcript: "number twelve",
    duration_ms: 1000,
    truncated: false,
    no_speech_prob: 0.01,
    error: null,
    model_id: "whisper_base_en_int8_v1",
    roster_id: 1,
    roster_version_id: null,
    hits: [],
    pending_hits: 0,
    ...over,
  };
}

const on = { available: true, reason: "ok" };
const off = { available: false, reason: "models_missing" };

function state(over: Partial<PhotoMemoState>): PhotoMemoState {
  return { memoPath: MEMO, transcript: null, busy: false, engine: on, unavailable: false, ...over };
}
const texts = (s: PhotoMemoState) =>
  memoLines(s).map((l) => (l.kind === "hits" ? "[hits]" : l.text));

describe("the memo panel", () => {
  it.each([
    [
      "no engine",
      state({ engine: { ...off, models_dir: "/opt/models" } }),
      [
        "Transcription isn't available on this install.",
        "It needs the English-only base speech model: put whisper_base_en_encoder.onnx and whisper_base_en_decoder.onnx into the models folder, /opt/models.",
      ],
      false,
    ],
    ["not transcribed", state({}), ["Not transcribed yet — press Transcribe in the header."], true],
    ["running with nothing stored", state({ busy: true }), ["Transcribing…"], true],
    ["pending", state({ transcript: transcript({ status: "pending" }) }), ["Transcribing…"], false],
    ["no speech", state({ transcript: transcript({ status: "no_speech" }) }), ["No speech heard."], false],
    [
      "failed with an error",
      state({ transcript: transcript({ status: "failed", error: "bad header" }) }),
      ["Couldn’t transcribe: bad header"],
      true,
    ],
    ["failed without one", state({ transcript: transcript({ status: "failed" }) }), ["Couldn’t transcribe."], true],
    [
      "done, long memo, no roster",
      state({ transcript: transcript({ truncated: true, duration_ms: 9_000_000, roster_id: null }) }),
      [
        "“number twelve” (transcribed the first 2 minutes of 2 h 30 min)",
        "No roster bound to this folder, so nothing to match against.",
        "[hits]",
      ],
      false,
    ],
    ["done with a roster", state({ transcript: transcript() }), ["“number twelve”", "[hits]"], false],
  ])("%s", (_, s, lines, button) => {
    expect(texts(s)).toEqual(lines);
    expect(showTranscribe(s)).toBe(button);
  });

  it("lists teams apart, pending players before confirmed ones, dismissed last", () => {
    const g = memoHitGroups([
      hit("c", { state: "confirmed", full_name: "Cy" }),
      hit("t", { kind: "team", team: "Owls", state: "dismissed" }),
      hit("d", { state: "dismissed", full_name: "Di" }),
      hit("p", { full_name: "Pat" }),
      hit("q", { kind: "name", full_name: "Quin" }),
    ]);
    expect(g.teams.map((h) => h.hit_key)).toEqual(["t"]);
    expect(g.rows.map((h) => h.hit_key)).toEqual(["p", "q", "c"]);
    expect(g.hidden.map((h) => h.hit_key)).toEqual(["d"]);
  });
});

describe("a memo's length", () => {
  it.each([
    [0, "0 s"],
    [45_900, "45 s"],
    [120_000, "2 min"],
    [252_000, "4 min 12 s"],
    [3_600_000, "1 h"],
    [9_000_000, "2 h 30 min"],
  ])("%d ms reads %s", (ms, text) => expect(memoLength(ms)).toBe(text));
});

describe("confirming a hit", () => {
  const pending = hit("row:1:SS", { roster_code: "SS", full_name: "Sam Smith", jersey: "12" });

  async function shown() {
    core.on("memo_engine_status", () => on);
    core.on("memo_transcript_get", () => transcript({ hits: [pending], pending_hits: 1 }));
    const memo = createPhotoMemo(page.env);
    memo.attach();
    memo.show(MEMO);
    await flush();
    return memo;
  }

  // The folder /shoot is bound to roster 1, whose rows hold Sam Smith and a common code.
  function roster(rows: { shortcode: string; full_name: string; is_common_code?: boolean }[]) {
    core.on("roster_effective_for_folder", (a) =>
      a.folderPath === "/shoot" ? { roster_id: 1, version_id: null } : { roster_id: null, version_id: null },
    );
    core.on("roster_rows_list", () => rows);
    core.on("photo_iptc_tags_list", () => []);
    core.on("photo_iptc_tags_add_csv_row", () => 1);
  }

  it("tags the player with the memo as its source, then confirms", async () => {
    roster([{ shortcode: "SS", full_name: "Sam Smith" }]);
    core.on("memo_hit_set_state", () => transcript({ hits: [{ ...pending, state: "confirmed" }] }));
    const memo = await shown();
    await memo.confirm(pending, (code) => tagMemoRosterCode("/shoot/A.jpg", "/shoot", code, core.invoke));
    expect(core.named("photo_iptc_tags_add_csv_row")).toEqual([
      {
        filePath: "/shoot/A.jpg",
        rosterId: 1,
        rosterCode: "SS",
        source: "voice_memo",
        rosterVersionId: null,
        hideNumber: false,
      },
    ]);
    expect(core.named("memo_hit_set_state")).toEqual([
      { memoPath: MEMO, hitKey: "row:1:SS", state: "confirmed" },
    ]);
    expect(memo.state.get().transcript?.hits[0].state).toBe("confirmed");
    expect(page.shown).toEqual([]);
  });

  it.each([
    ["the code left the roster", [{ shortcode: "JJ", full_name: "Jo Jones" }], "/shoot"],
    ["the code is a common code", [{ shortcode: "SS", full_name: "Staff", is_common_code: true }], "/shoot"],
    ["the folder has no roster", [{ shortcode: "SS", full_name: "Sam Smith" }], "/elsewhere"],
  ])("leaves the hit pending when %s", async (_, rows, folder) => {
    roster(rows);
    const memo = await shown();
    await memo.confirm(pending, (code) => tagMemoRosterCode(`${folder}/A.jpg`, folder, code, core.invoke));
    expect(page.shown).toEqual([["That player isn't on the roster bound to this folder any more", "error"]]);
    expect(core.named("photo_iptc_tags_add_csv_row")).toEqual([]);
    expect(core.named("memo_hit_set_state")).toEqual([]);
    expect(memo.state.get().transcript?.hits[0].state).toBe("pending");
  });

  it("does nothing for a hit without a roster code", async () => {
    const memo = await shown();
    let asked = false;
    await memo.confirm(hit("team:owls", { kind: "team", team: "Owls" }), async () => (asked = true));
    expect(asked).toBe(false);
    expect(page.shown).toEqual([]);
  });

  it("says when saving a decision fails, and keeps the transcript", async () => {
    core.on("memo_hit_set_state", () => Promise.reject("database is locked"));
    const memo = await shown();
    await memo.setHit(pending, "dismissed");
    expect(page.shown).toEqual([["Couldn't save that: database is locked", "error"]]);
    expect(memo.state.get().transcript?.pending_hits).toBe(1);
  });
});

describe("the photo window's memo", () => {
  it("drops an answer for a memo it moved away from and follows the memo's events", async () => {
    core.on("memo_engine_status", () => on);
    const gets = core.hold("memo_transcript_get");
    const memo = createPhotoMemo(page.env);
    memo.attach();
    memo.show("/a.wav");
    memo.show("/b.wav");
    gets[0].resolve(transcript({ memo_path: "/a.wav" }));
    await flush();
    expect(memo.state.get().transcript).toBeNull();
    gets[1].resolve(transcript({ memo_path: "/b.wav", status: "pending" }));
    await flush();
    expect(memo.state.get().transcript?.status).toBe("pending");

    core.emit("memo-transcribed", { memo_path: "/a.wav", status: "done", pending_hits: 0 });
    core.emit("memo-transcribed", { memo_path: "/b.wav", status: "done", pending_hits: 0 });
    expect(gets.map((g) => g.args.memoPath)).toEqual(["/a.wav", "/b.wav", "/b.wav"]);
  });

  it.each([
    ["disk full", [["Transcription failed: disk full", "error"]], false],
    ["unavailable: models", [], true],
  ])("a failed run (%s)", async (error, toasts, notice) => {
    core.on("memo_engine_status", () => on);
    core.on("memo_transcript_get", () => null);
    core.on("memo_transcribe", () => Promise.reject(error));
    const memo = createPhotoMemo(page.env);
    memo.show(MEMO);
    await flush();
    await memo.transcribe(false);
    expect(page.shown).toEqual(toasts);
    expect(memo.state.get()).toMatchObject({ busy: false, unavailable: notice });
    expect(core.named("memo_transcribe")).toEqual([{ memoPath: MEMO, force: false }]);
  });
});

describe("the grid's memo summaries", () => {
  it("counts what is left and drops the T badge once nothing waits", async () => {
    core.on("memo_engine_status", () => on);
    core.on("memo_transcript_get_batch", () => [
      { memo_path: "/a.wav", status: "done", pending_hits: 2, updated_at: "t" },
      { memo_path: "/b.wav", status: "failed", pending_hits: 0, updated_at: "t" },
      { memo_path: "/c.wav", status: "no_speech", pending_hits: 0, updated_at: "t" },
    ]);
    const grid = createGridMemos(core);
    grid.attach();
    grid.show(["/a.wav", "/b.wav", "/c.wav", "/d.wav"], 0);
    await flush();
    const s = () => grid.state.get();
    // The failed memo and the one never transcribed.
    expect(memosLeft(s())).toBe(2);
    expect(waitingForConfirmation(s().summaries.get("/a.wav"))).toBe(true);

    core.emit("memo-transcribed", { memo_path: "/a.wav", status: "done", pending_hits: 0 });
    expect(waitingForConfirmation(s().summaries.get("/a.wav"))).toBe(false);
    expect(memosLeft(s())).toBe(2);
    core.emit("memo-transcribed", { memo_path: "/b.wav", status: "done", pending_hits: 1 });
    expect(memosLeft(s())).toBe(1);
    expect(s().engine).toEqual(on);
  });

  it("reloads when the sweeps' count moves and drops an answer for an outdated list", async () => {
    core.on("memo_engine_status", () => Promise.reject("no"));
    const batches = core.hold("memo_transcript_get_batch");
    const grid = createGridMemos(core);
    grid.show(["/a.wav"], 0);
    grid.show(["/a.wav"], 0);
    grid.show(["/a.wav"], 1);
    expect(batches).toHaveLength(2);
    batches[1].resolve([{ memo_path: "/a.wav", status: "done", pending_hits: 1, updated_at: "new" }]);
    batches[0].resolve([{ memo_path: "/a.wav", status: "pending", pending_hits: 0, updated_at: "old" }]);
    await flush();
    expect(grid.state.get().summaries.get("/a.wav")?.updated_at).toBe("new");
    expect(grid.state.get().engine).toBeNull();

    grid.show([], 1);
    expect(grid.state.get().summaries.size).toBe(0);
    expect(batches).toHaveLength(2);
  });
});
