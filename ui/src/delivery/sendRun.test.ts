import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { clearTraceForTests, traceEntries } from "../core/traceLog";
import { createFakeCore, fakeRunnerEnv, flush, type FakeCore } from "../test/fakeCore";
import { destination } from "../test/ftpDestination";
import type { SendAnswer, SendChoices } from "./sendPlan";
import { startSend, type SendEnv } from "./sendRun";
import { createSendStatus } from "./sendStatus";

const choices = (over: Partial<SendChoices> = {}): SendChoices => ({
  folder: "/in",
  renamePattern: null,
  restartAt: null,
  includeSidecars: null,
  applyEdits: true,
  watermarkId: null,
  sharpen: null,
  maxLongEdge: 2048,
  dontEnlarge: true,
  jpegQuality: 85,
  maxFileSizeKb: 0,
  ...over,
});

const success = (files: string[]): SendAnswer => ({
  send_id: 9,
  status: "success",
  success_count: files.length,
  failure_count: 0,
  total_bytes: 100,
  outcomes: files.map((p) => ({ source_path: p, ok: true, error: null })),
  error: null,
  local_copy_dir: null,
  local_copy_error: null,
});

let core: FakeCore;
let fake: ReturnType<typeof fakeRunnerEnv>;
let env: SendEnv;

beforeEach(() => {
  core = createFakeCore();
  fake = fakeRunnerEnv(core);
  env = { ...fake.env, status: createSendStatus() };
  core.on("settings_set", () => null);
  core.on("settings_get", () => null);
  clearTraceForTests();
});
afterEach(() => clearTraceForTests());

describe("a send", () => {
  it("names its task with the folder count and ends with the counts", async () => {
    const files = ["/p/a.jpg", "/p/b.jpg", "/p/c.jpg"];
    const years: Record<string, string> = { "/p/a.jpg": "2023", "/p/b.jpg": "2024", "/p/c.jpg": "2023" };
    core.on("metadata_read_for_photos", (a) =>
      (a.filePaths as string[]).map((p) => ({
        file_path: p,
        tags: { "ExifIFD:DateTimeOriginal": `${years[p]}:06:01 10:00:00` },
      })),
    );
    const sends = core.hold("ftp_send");
    const { taskId, done } = startSend(env, destination(), files, choices({ folder: "/in/{year}" }));
    expect(fake.tasks.tasks()[0].name).toBe("FTP send · Wire · 3 files");
    expect(core.named("settings_set")).toEqual([{ key: "ftp_last_destination_id", value: "1" }]);
    await flush();
    expect(fake.tasks.tasks()[0].name).toBe("FTP send · Wire · 3 files · 2 folders");
    expect(core.named("metadata_read_for_photos")[0].tags).toContain("ExifIFD:DateTimeOriginal");
    expect(sends[0].args).toMatchObject({
      remoteDirs: ["/in/2023", "/in/2024", "/in/2023"],
      progressToken: taskId,
    });
    expect(sends[0].args).not.toHaveProperty("remoteNames");
    sends[0].resolve(success(files));
    await done;
    expect(fake.tasks.tasks()[0]).toMatchObject({ name: "Sent 3/3 to Wire", status: "success" });
    expect(traceEntries().map((e) => [e.cat, e.msg])).toContainEqual(["ftp", "FTP: sent 3/3 to Wire · 2 folders"]);
  });

  it("follows only the payloads of its own token", async () => {
    const files = ["/p/a.jpg", "/p/b.jpg"];
    const sends = core.hold("ftp_send");
    const { taskId, done } = startSend(env, destination(), files, choices());
    await flush();
    const progress = { send_id: 9, file_idx: 1, files_total: 2, bytes_sent: 10, bytes_total: 100, done: false };
    core.emit("ftp-send-progress", { ...progress, token: "another" });
    core.emit("ftp-send-file", { send_id: 9, token: "another", source_path: "/p/a.jpg", ok: false, error: "x" });
    expect(fake.tasks.tasks()[0].detail).toBeUndefined();
    expect(env.status.get().inFlight).toEqual(new Set(files));
    core.emit("ftp-send-progress", { ...progress, token: taskId });
    core.emit("ftp-send-file", { send_id: 9, token: taskId, source_path: "/p/a.jpg", ok: true, error: null });
    expect(fake.tasks.tasks()[0]).toMatchObject({ detail: "file 1 of 2", progress: 0.1 });
    expect(env.status.get().inFlight).toEqual(new Set(["/p/b.jpg"]));
    expect(env.status.outcomeOf("/p/a.jpg")).toEqual({ ok: true, error: null });
    sends[0].resolve(success(files));
    await done;
    // Listening stops with the answer.
    core.emit("ftp-send-progress", { ...progress, token: taskId, file_idx: 2 });
    expect(fake.tasks.tasks()[0].detail).toBe("file 1 of 2");
    expect(env.status.get().inFlight.size).toBe(0);
  });

  it("reserves numbers for a sequence pattern and numbers from the answer", async () => {
    const files = ["/p/a.jpg", "/p/b.jpg"];
    core.on("ftp_reserve_seq", () => 17);
    core.on("ftp_send", () => success(files));
    await startSend(env, destination({ filename_pattern: " game_{SEQ:3} " }), files, choices({ restartAt: 5 })).done;
    expect(core.named("ftp_reserve_seq")).toEqual([{ destinationId: 1, remoteDirs: ["/in", "/in"], count: 2, restartAt: 5 }]);
    expect(core.named("ftp_send")[0].remoteNames).toEqual(["game_017", "game_018"]);
    expect(core.named("metadata_read_for_photos")).toEqual([]);
  });

  it("makes no reservation without a sequence token and starts at the destination's number", async () => {
    const files = ["/p/a.jpg", "/p/b.jpg"];
    core.on("ftp_send", () => success(files));
    core.on("metadata_read_for_photos", () => []);
    const d = destination({ filename_seq_start: 40 });
    await startSend(env, d, files, choices({ renamePattern: "{name}_x" })).done;
    expect(core.named("ftp_reserve_seq")).toEqual([]);
    expect(core.named("ftp_send")[0].remoteNames).toEqual(["a_x", "b_x"]);
  });

  it("keeps the destination's number when the reservation fails, and says so", async () => {
    const files = ["/p/a.jpg"];
    core.on("ftp_reserve_seq", () => {
      throw "database is locked";
    });
    core.on("ftp_send", () => success(files));
    await startSend(env, destination({ filename_seq_start: 7, filename_pattern: "{seq}" }), files, choices()).done;
    expect(core.named("ftp_send")[0].remoteNames).toEqual(["7"]);
    expect(fake.shown).toContainEqual([
      "Couldn't reserve sequence numbers, so this send may reuse names: database is locked",
      "error",
    ]);
  });

  it("fails the task with the details line when the command fails", async () => {
    const files = ["/p/a.jpg", "/p/b.jpg"];
    core.on("ftp_send", () => {
      throw "Couldn't connect to ftp.example.org:21\nThe server refused the connection.";
    });
    const answer = await startSend(env, destination(), files, choices()).done;
    expect(fake.tasks.tasks()[0]).toMatchObject({
      name: "Send to Wire failed",
      status: "error",
      error:
        "Couldn't connect to ftp.example.org:21\nThe server refused the connection.\nDetails: Settings → Delivery log",
    });
    expect(traceEntries().map((e) => e.msg)).toContain(
      "FTP: send to Wire · /in failed · Couldn't connect to ftp.example.org:21",
    );
    expect(answer.outcomes).toEqual(
      files.map((p) => ({ source_path: p, ok: false, error: "Couldn't connect to ftp.example.org:21" })),
    );
    expect(env.status.latest()?.state).toBe("failed");
  });

  it("cancels through the core once the send's id is known and ends as cancelled", async () => {
    const files = ["/p/a.jpg", "/p/b.jpg"];
    const sends = core.hold("ftp_send");
    core.on("ftp_send_cancel", () => ({ send_id: 9, cancelled: true }));
    const { taskId, done } = startSend(env, destination(), files, choices());
    await flush();
    // Pressed before the core has said which send this is: passed on with its first event.
    fake.tasks.tasks()[0].onCancel!();
    expect(core.named("ftp_send_cancel")).toEqual([]);
    expect(fake.tasks.tasks()[0].detail).toBe("cancelling…");
    const progress = {
      send_id: 9,
      token: taskId,
      file_idx: 1,
      files_total: 2,
      bytes_sent: 10,
      bytes_total: 100,
      done: false,
    };
    core.emit("ftp-send-progress", { ...progress, send_id: 4, token: "another" });
    expect(core.named("ftp_send_cancel")).toEqual([]);
    core.emit("ftp-send-progress", progress);
    expect(core.named("ftp_send_cancel")).toEqual([{ sendId: 9 }]);
    core.emit("ftp-send-progress", { ...progress, bytes_sent: 50 });
    expect(fake.tasks.tasks()[0].detail).toBe("cancelling…");
    fake.tasks.tasks()[0].onCancel!();
    expect(core.named("ftp_send_cancel")).toHaveLength(1);

    const cancelled = "not sent — the send was cancelled";
    sends[0].resolve({
      ...success(files),
      status: "cancelled",
      success_count: 1,
      failure_count: 1,
      outcomes: [
        { source_path: files[0], ok: true, error: null },
        { source_path: files[1], ok: false, error: cancelled },
      ],
      error: "Send cancelled: 1 of 2 files were sent.",
    });
    await done;
    expect(fake.tasks.tasks()[0]).toMatchObject({
      name: "Send to Wire cancelled · 1/2 sent",
      status: "success",
    });
    expect(traceEntries().map((e) => e.msg)).toContain("FTP: send to Wire · /in cancelled · 1/2 sent");
    expect(env.status.outcomeOf(files[1])).toEqual({ ok: false, error: cancelled });
  });

  it.each([
    ["a failed send, all files again", "failed", [false, false], ["/p/a.jpg", "/p/b.jpg"], "2 files didn't reach Wire"],
    ["a partial send, the file that failed", "partial", [true, false], ["/p/b.jpg"], "1 file didn't reach Wire"],
  ])("offers Retry after %s", async (_name, status, oks, again, text) => {
    const files = ["/p/a.jpg", "/p/b.jpg"];
    const answer = (paths: string[], okays: boolean[], st: string): SendAnswer => ({
      ...success(paths),
      status: st,
      success_count: okays.filter(Boolean).length,
      failure_count: okays.filter((o) => !o).length,
      outcomes: paths.map((p, i) => ({ source_path: p, ok: okays[i], error: okays[i] ? null : "550 Permission denied" })),
      error: st === "failed" ? "All 2 files failed" : null,
    });
    core.on("ftp_send", (a) =>
      core.named("ftp_send").length === 1
        ? answer(a.filePaths as string[], oks, status)
        : answer(a.filePaths as string[], (a.filePaths as string[]).map(() => true), "success"),
    );
    await startSend(env, destination(), files, choices({ jpegQuality: 70 })).done;
    await flush();
    const toast = fake.toasts.toasts().find((t) => t.action?.label === "Retry");
    expect(toast?.message).toBe(text);
    toast!.action!.onClick();
    await flush();
    await flush();
    expect(core.named("ftp_send").map((a) => a.filePaths)).toEqual([files, again]);
    // The same destination and the same choices.
    expect(core.named("ftp_send")[1]).toMatchObject({ destinationId: 1, jpegQuality: 70 });
    expect(env.status.latest()).toMatchObject({ state: "success", files: again });
  });

  it("offers no Retry after a send that went through or was cancelled", async () => {
    const files = ["/p/a.jpg"];
    core.on("ftp_send", () => success(files));
    await startSend(env, destination(), files, choices()).done;
    core.on("ftp_send", () => ({ ...success(files), status: "cancelled", success_count: 0, outcomes: [] }));
    await startSend(env, destination(), files, choices()).done;
    await flush();
    expect(fake.toasts.toasts().some((t) => t.action?.label === "Retry")).toBe(false);
  });

  it("tells of local copies that were not saved", async () => {
    const files = ["/p/a.jpg"];
    core.on("ftp_send", () => ({ ...success(files), local_copy_error: "1 of 1 copies couldn't be saved: disk full. The files were all sent." }));
    await startSend(env, destination(), files, choices()).done;
    expect(fake.shown[0][0]).toBe("Sent, but 1 of 1 copies couldn't be saved: disk full. The files were all sent.");
  });
});
