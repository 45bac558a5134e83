import { afterEach, describe, expect, it, vi } from "vitest";
import { createTaskStore } from "../services/tasks/taskStore";
import {
  newRunId,
  runCloudUpload,
  stopCloudUpload,
  stopQuestion,
  summaryLines,
  uploadEnding,
  uploadRun,
  UploadBusyError,
  type UploadResult,
} from "./uploadRun";

const result = (fields: Partial<UploadResult> = {}): UploadResult => ({
  uploaded: 0,
  already_there: 0,
  failed: [],
  unsaved: 0,
  unsaved_error: null,
  stopped: false,
  ...fields,
});

describe("the words of an upload run", () => {
  const questions: [number, number, number, [string, string]][] = [
    [0, 0, 10, ["No photos have finished uploading yet.", "Stop now and nothing new is added to “Cup”."]],
    [2, 2, 10, ["No photos have finished uploading yet.", "Stop now and nothing new is added to “Cup”."]],
    [2, 1, 10, ["1 of 10 photos is done so far.", "Stop now and it's kept in “Cup”. The rest won't be sent."]],
    [3, 0, 10, ["3 of 10 photos are done so far.", "Stop now and they're kept in “Cup”. The rest won't be sent."]],
  ];
  it.each(questions)("asks before stopping at %i done, %i failed of %i", (done, failed, total, lines) => {
    expect(stopQuestion({ done, failed, total, galleryTitle: "Cup" })).toEqual(lines);
  });

  it("sums up a run that did not finish", () => {
    expect(summaryLines(result({ uploaded: 3, stopped: true }), 10, "Cup")).toEqual([
      "3 of 10 photos are in “Cup”.",
      "7 photos weren't sent.",
    ]);
    expect(summaryLines(result({ unsaved: 1, failed: ["a.jpg: network error"] }), 1, "Cup")).toEqual([
      "No photos were added to “Cup”.",
      "1 photo wasn't sent.",
      "1 photo uploaded but couldn't be added to the gallery.",
      "1 failed. First: a.jpg: network error",
    ]);
  });

  const endings: [string, Partial<UploadResult>, number, string, string | null][] = [
    ["sent", { uploaded: 2 }, 2, "Sent 2 photos to “Cup”", null],
    ["nothing new", { already_there: 2 }, 2, "Nothing to send · “Cup” already has them", null],
    ["nothing new, one", { already_there: 1 }, 1, "Nothing to send · “Cup” already has it", null],
    ["failures", { uploaded: 1, failed: ["b.jpg: 503"] }, 2, "Upload had failures · 1 of 2 in “Cup”", "1 failed. First: b.jpg: 503"],
    ["stopped", { uploaded: 3, stopped: true }, 10, "Upload stopped · 3 of 10 in “Cup”", null],
    ["unsaved", { uploaded: 2, unsaved: 2 }, 2, "Upload didn't finish · 2 of 2 in “Cup”", "2 of 2 photos are in “Cup”. 2 photos uploaded but couldn't be added to the gallery."],
  ];
  it.each(endings)("ends the tray card: %s", (_, fields, total, name, error) => {
    const end = uploadEnding(result(fields), total, "Cup");
    expect([end.name, end.kind === "fail" ? end.error : null]).toEqual([name, error]);
  });

  it("makes a run id without UUIDs from the time and eight base-36 characters", () => {
    expect(newRunId(null, 1700000000000)).toMatch(/^1700000000000-[0-9a-z]{8}$/);
    expect(newRunId()).toMatch(/^[0-9a-f-]{36}$/);
  });
});

describe("one upload run for the page", () => {
  afterEach(() => vi.useRealTimers());

  function env() {
    const handlers = new Map<string, (p: unknown) => void>();
    let answer: { resolve: (v: unknown) => void; reject: (e: unknown) => void } | null = null;
    const calls: { name: string; args?: Record<string, unknown> }[] = [];
    const cancel = { fail: false };
    const tasks = createTaskStore();
    return {
      tasks,
      calls,
      cancel,
      emit: (payload: unknown) => handlers.get("cloud-upload-progress")?.(payload),
      listening: () => handlers.size,
      answer: () => answer!,
      env: {
        tasks,
        listen: (name: string, h: (p: unknown) => void) => {
          handlers.set(name, h);
          return () => void handlers.delete(name);
        },
        invoke: (async (name: string, args?: Record<string, unknown>) => {
          calls.push({ name, args });
          if (name === "cloud_upload_cancel") {
            if (cancel.fail) throw "no such run";
            return null;
          }
          return new Promise((resolve, reject) => (answer = { resolve, reject }));
        }) as never,
      },
    };
  }

  it("follows its own run's events, refuses a second run, and goes when the command answers", async () => {
    vi.useFakeTimers();
    const t = env();
    const running = runCloudUpload(t.env, { galleryId: "g-1", galleryTitle: "Cup", paths: ["/a.jpg", "/b.jpg"], skipProcessing: true });
    const runId = uploadRun.get()!.runId;
    expect(t.calls[0]).toEqual({ name: "cloud_upload_files", args: { galleryId: "g-1", paths: ["/a.jpg", "/b.jpg"], skipProcessing: true, runId } });
    expect(t.tasks.tasks()[0]).toMatchObject({ name: "Cloud upload · Cup · 2 photos", detail: "Starting…", status: "running" });
    await expect(runCloudUpload(t.env, { galleryId: "g-1", galleryTitle: "Cup", paths: ["/c.jpg"], skipProcessing: true })).rejects.toBeInstanceOf(UploadBusyError);

    t.emit({ kind: "upload", done: 1, total: 2, failed: 0, filename: "a.jpg", run_id: "another-run" });
    expect(uploadRun.get()!.done).toBe(0);
    t.emit({ kind: "upload", done: 1, total: 2, failed: 1, filename: "a.jpg", run_id: runId });
    expect(uploadRun.get()).toMatchObject({ done: 1, failed: 1 });
    expect(t.tasks.tasks()[0]).toMatchObject({ detail: "1 of 2 photos · 1 failed", progress: 0.5 });
    t.emit({ kind: "upload", done: 2, total: 2, failed: 1, filename: "b.jpg", run_id: runId, note: "Adding to the gallery" });
    expect(t.tasks.tasks()[0]).toMatchObject({ detail: "Adding to the gallery…", progress: 0.99 });

    t.answer().resolve({ uploaded: 1, already_there: 0, failed: ["a.jpg: network error"], unsaved: 0, unsaved_error: null, stopped: false });
    await expect(running).resolves.toMatchObject({ uploaded: 1 });
    expect(uploadRun.get()).toBeNull();
    expect(t.listening()).toBe(0);
    expect(t.tasks.tasks()[0]).toMatchObject({ name: "Upload had failures · 1 of 2 in “Cup”", status: "error", error: "1 failed. First: a.jpg: network error" });
    vi.advanceTimersByTime(60_000);
    expect(t.tasks.tasks()).toHaveLength(1);
  });

  it("estimates the time left from the photos done over the samples", async () => {
    vi.useFakeTimers({ now: 0 });
    const t = env();
    const running = runCloudUpload(t.env, { galleryId: "g-1", galleryTitle: "Cup", paths: Array(20).fill("/a.jpg"), skipProcessing: false });
    const runId = uploadRun.get()!.runId;
    for (const [ms, done] of [[0, 0], [2000, 2], [5000, 5]]) {
      vi.setSystemTime(ms);
      t.emit({ done, total: 20, failed: 0, run_id: runId });
    }
    expect(t.tasks.tasks()[0].detail).toBe("5 of 20 photos · about 15 sec left");
    t.answer().resolve({ uploaded: 20 });
    await running;
    expect(t.tasks.tasks()[0]).toMatchObject({ name: "Sent 20 photos to “Cup”", status: "success" });
  });

  it("marks a stop, takes the mark back when asking fails, and keeps a thrown error on the card", async () => {
    const t = env();
    const running = runCloudUpload(t.env, { galleryId: "g-1", galleryTitle: "Cup", paths: ["/a.jpg"], skipProcessing: true });
    const runId = uploadRun.get()!.runId;
    t.cancel.fail = true;
    await expect(stopCloudUpload(t.env.invoke)).rejects.toBe("no such run");
    expect(uploadRun.get()!.stopping).toBe(false);
    t.cancel.fail = false;
    await stopCloudUpload(t.env.invoke);
    expect(uploadRun.get()!.stopping).toBe(true);
    expect(t.calls.filter((c) => c.name === "cloud_upload_cancel").map((c) => c.args)).toEqual([{ runId }, { runId }]);

    t.answer().reject("Couldn't reach Lumora Cloud");
    await expect(running).rejects.toBe("Couldn't reach Lumora Cloud");
    expect(uploadRun.get()).toBeNull();
    expect(t.tasks.tasks()[0]).toMatchObject({ name: "Cloud upload to “Cup” failed", status: "error", error: "Couldn't reach Lumora Cloud" });
  });
});
