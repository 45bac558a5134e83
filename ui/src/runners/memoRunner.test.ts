import { beforeEach, describe, expect, it } from "vitest";
import { createFakeCore, fakeRunnerEnv, flush, type FakeCore } from "../test/fakeCore";
import { createMemoRunner } from "./memoRunner";

let core: FakeCore;
let page: ReturnType<typeof fakeRunnerEnv>;

beforeEach(() => {
  core = createFakeCore();
  page = fakeRunnerEnv(core);
  core.on("memo_transcribe_cancel", () => Promise.reject("not running"));
});

function runner() {
  const r = createMemoRunner(page.env);
  r.attach();
  return r;
}

describe("the memo runner", () => {
  it("refuses a second folder while one runs, and lines up a queued one", async () => {
    const runs = core.hold("memo_transcribe_folder");
    const r = runner();
    void r.runFolder("/a", "a");
    await flush();
    void r.runFolder("/b", "b");
    const queued = r.runFolder("/c", "c", ["/c/1.wav"], { queue: true });
    await flush();
    expect(page.shown).toEqual([
      ["Memo transcription is already running — watch the tasks tray.", "info"],
    ]);
    expect(runs.map((x) => x.args)).toEqual([{ folder: "/a", recursive: false }]);
    expect(r.state.get().isRunning).toBe(true);

    runs[0].resolve({ failed: 0 });
    await flush();
    expect(runs.map((x) => x.args)).toEqual([
      { folder: "/a", recursive: false },
      { folder: "/c", recursive: false, paths: ["/c/1.wav"] },
    ]);
    runs[1].resolve({ failed: 0 });
    await queued;
    expect(r.state.get()).toEqual({ isRunning: false, completedVersion: 2 });
  });

  it("two queued callers run one after the other", async () => {
    const runs = core.hold("memo_transcribe_folder");
    const r = runner();
    void r.runFolder("/a", "a");
    void r.runFolder("/b", "b", null, { queue: true });
    void r.runFolder("/c", "c", null, { queue: true });
    await flush();
    runs[0].resolve({});
    await flush();
    expect(runs).toHaveLength(2);
    runs[1].resolve({});
    await flush();
    expect(runs.map((x) => x.args.folder)).toEqual(["/a", "/b", "/c"]);
  });

  it.each([
    [{ failed: 0 }, []],
    [{ failed: 1 }, [["Memo transcription · Game: 1 memo failed", "error"]]],
    [{ failed: 3 }, [["Memo transcription · Game: 3 memos failed", "error"]]],
    [
      { failed: 1, failures: [{ path: "/g/IMG_0007.WAV", error: "unsupported WAV: IMA ADPCM" }] },
      [["Memo transcription · Game: 1 memo failed — IMG_0007.WAV: unsupported WAV: IMA ADPCM", "error"]],
    ],
    [
      { failed: 1, failures: [{ path: "/g/IMG_0007.WAV", error: "" }] },
      [["Memo transcription · Game: 1 memo failed — IMG_0007.WAV", "error"]],
    ],
    [
      { failed: 2, failures: [{ path: "/g/A.WAV", error: "x" }, { path: "/g/B.WAV", error: "y" }] },
      [["Memo transcription · Game: 2 memos failed — A.WAV, B.WAV", "error"]],
    ],
    [
      // The core names the first ones of many.
      { failed: 25, failures: ["A", "B", "C", "D"].map((n) => ({ path: `/g/${n}.WAV`, error: "x" })) },
      [["Memo transcription · Game: 25 memos failed — A.WAV, B.WAV, C.WAV and 22 more", "error"]],
    ],
  ])("answer %j toasts %j", async (answer, toasts) => {
    core.on("memo_transcribe_folder", () => answer);
    await runner().runFolder("/g", "Game");
    expect(page.shown).toEqual(toasts);
    expect(page.task("Transcribing memos · Game")?.status).toBe("success");
  });

  it.each([
    ["disk full", [["Memo transcription failed · Game: disk full", "error"]]],
    ["unavailable: no speech model", []],
  ])("failure %s", async (error, toasts) => {
    core.on("memo_transcribe_folder", () => Promise.reject(error));
    const r = runner();
    await r.runFolder("/g", "Game");
    expect(page.task("Transcribing memos · Game")).toMatchObject({ status: "error", error });
    expect(page.shown).toEqual(toasts);
    expect(r.state.get()).toEqual({ isRunning: false, completedVersion: 1 });
  });

  it("shows progress in memos and cancels through the core", async () => {
    core.hold("memo_transcribe_folder");
    const r = runner();
    void r.runFolder("/g", "Game");
    await flush();
    core.emit("memo-transcribe-progress", { done: 2, total: 4 });
    const task = page.task("Transcribing memos · Game")!;
    expect(task).toMatchObject({ progress: 0.5, detail: "2 of 4 memos" });
    task.onCancel!();
    await flush();
    expect(core.named("memo_transcribe_cancel")).toEqual([{}]);
  });
});
