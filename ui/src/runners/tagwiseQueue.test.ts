import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeCore, fakeRunnerEnv, flush, type FakeCore } from "../test/fakeCore";
import {
  createTagwiseQueue,
  englishOrdinal,
  setPostDetectStamp,
  type TagwiseQueueEnv,
  type TagwiseRunItem,
} from "./tagwiseQueue";

let core: FakeCore;
let page: ReturnType<typeof fakeRunnerEnv>;
let went: { path: string; state: unknown }[];
let path: string;
let browseFolder: string | null;
let nextJob: number;

function queue() {
  const env: TagwiseQueueEnv = {
    ...page.env,
    navigate: (p, state) => void went.push({ path: p, state }),
    currentPath: () => path,
    browseFolder: () => browseFolder,
  };
  const q = createTagwiseQueue(env);
  q.attach();
  return q;
}

function item(label: string, over: Partial<TagwiseRunItem> = {}): TagwiseRunItem {
  return {
    label,
    sourceFolder: `/photos/${label}`,
    createJob: async () => nextJob++,
    fillJob: async () => {},
    ...over,
  };
}

const detail = (name: string) => page.task(name)?.detail;

beforeEach(() => {
  core = createFakeCore();
  page = fakeRunnerEnv(core);
  went = [];
  path = "/dashboard";
  browseFolder = null;
  nextJob = 7;
  core.on("set_tagwise_active", () => null);
  core.on("jobs_discard_unprocessed", () => null);
  setPostDetectStamp(null);
});
afterEach(() => vi.restoreAllMocks());

describe("the Tagwise run queue", () => {
  it("runs three runs in line, one at a time, keeping the core's flag in step", async () => {
    const detect = core.hold("processing_detect_job");
    const q = queue();
    q.start(item("A"));
    q.start(item("B"));
    q.start(item("C"));
    await flush();

    expect(page.shown).toEqual([
      ["Tagwise queued · B · it starts when the run going now finishes", "info"],
      ["Tagwise queued · C · 2 runs ahead of it", "info"],
    ]);
    expect(page.task("Tagwise · A")?.status).toBe("running");
    expect(detail("Tagwise · A")).toBe("Starting…");
    expect(page.task("Tagwise · B")?.status).toBe("queued");
    expect(detail("Tagwise · B")).toBe("Waiting · next in line");
    expect(detail("Tagwise · C")).toBe("Waiting · 2nd in line");
    expect(q.state.get()).toEqual({ isRunning: true, waitingCount: 2, completedVersion: 0 });
    expect(detect.map((d) => d.args)).toEqual([{ jobId: 7 }]);

    detect[0].resolve({});
    await flush();
    expect(detect.map((d) => d.args)).toEqual([{ jobId: 7 }, { jobId: 8 }]);
    expect(page.task("Tagwise · A")?.status).toBe("success");
    expect(detail("Tagwise · C")).toBe("Waiting · next in line");
    expect(q.state.get().waitingCount).toBe(1);

    detect[1].resolve({});
    await flush();
    detect[2].resolve({});
    await flush();
    expect(q.state.get()).toEqual({ isRunning: false, waitingCount: 0, completedVersion: 3 });
    // Sent on busy changes only, never once per run.
    expect(core.named("set_tagwise_active")).toEqual([{ active: true }, { active: false }]);
  });

  it("takes a queued run out of the line without starting it", async () => {
    core.hold("processing_detect_job");
    const createB = vi.fn(async () => 99);
    const q = queue();
    q.start(item("A"));
    q.start(item("B", { createJob: createB }));
    q.start(item("C"));
    await flush();
    page.task("Tagwise · B")!.onCancel!();
    expect(page.task("Tagwise · B")).toBeUndefined();
    expect(page.shown.at(-1)).toEqual(["Tagwise · B taken out of the line", "info"]);
    expect(detail("Tagwise · C")).toBe("Waiting · next in line");
    expect(q.state.get().waitingCount).toBe(1);
    expect(createB).not.toHaveBeenCalled();
  });

  it.each([
    ["creating the job", { createJob: async () => Promise.reject("no job") }, "no job", []],
    ["filling the job", { fillJob: async () => Promise.reject("no photos") }, "no photos", [{ id: 7 }]],
    ["detection", {}, "engine gone", [{ id: 7 }]],
  ] as const)("a failure in %s fails the task and discards a created job", async (_, over, error, discarded) => {
    core.on("processing_detect_job", () => Promise.reject("engine gone"));
    const q = queue();
    q.start(item("A", over));
    await flush();
    expect(core.named("jobs_discard_unprocessed")).toEqual(discarded);
    expect(page.task("Tagwise · A")).toMatchObject({ status: "error", error });
    expect(page.shown).toEqual([[`Tagwise failed · A: ${error}`, "error"]]);
    expect(q.state.get()).toMatchObject({ isRunning: false, completedVersion: 1 });
  });

  it("logs a failed discard and a failed post-detection write without failing more", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    core.on("processing_detect_job", () => Promise.reject("boom"));
    core.on("jobs_discard_unprocessed", () => Promise.reject("locked"));
    const q = queue();
    q.start(item("A"));
    await flush();
    expect(logged).toHaveBeenCalledWith("discarding the failed run's job failed:", "locked");

    core.on("processing_detect_job", () => ({}));
    setPostDetectStamp(async () => Promise.reject("read-only"));
    q.start(item("B"));
    await flush();
    expect(logged).toHaveBeenCalledWith("post-detect stamp failed:", "read-only");
    expect(page.task("Tagwise · B")?.status).toBe("success");
  });

  it("goes straight to the workspace when Browse still shows the run's folder", async () => {
    core.on("processing_detect_job", () => ({}));
    const stamped: number[] = [];
    setPostDetectStamp(async (id) => void stamped.push(id));
    path = "/browse/";
    browseFolder = "/photos/A";
    queue().start(item("A"));
    await flush();
    expect(stamped).toEqual([7]);
    expect(went).toEqual([{ path: "/jobs/7/workspace", state: { origin: "browse" } }]);
    expect(page.shown).toEqual([]);
  });

  it.each([
    ["another screen", "/dashboard", "/photos/A"],
    ["another folder in Browse", "/browse", "/photos/other"],
  ])("on %s it toasts with a Review action", async (_, at, folder) => {
    core.on("processing_detect_job", () => ({}));
    path = at;
    browseFolder = folder;
    queue().start(item("A"));
    await flush();
    const toast = page.toasts.toasts()[0];
    expect([toast.message, toast.type]).toEqual(["Tagwise finished · A", "success"]);
    expect(went).toEqual([]);
    toast.action!.onClick();
    expect(went).toEqual([
      { path: "/jobs/7/workspace", state: { origin: "gallery", folder: "/photos/A" } },
    ]);
  });

  it("shows the detection progress of its own job", async () => {
    core.hold("processing_detect_job");
    queue().start(item("A"));
    await flush();
    core.emit("detection-progress", { job_id: 3, completed: 1, total: 2 });
    core.emit("detection-progress", { job_id: 7, completed: 0, total: 0 });
    expect(page.task("Tagwise · A")).toMatchObject({ progress: 0, detail: "Starting…" });
    core.emit("detection-progress", { job_id: 7, completed: 3, total: 10 });
    expect(page.task("Tagwise · A")).toMatchObject({ progress: 0.3, detail: "3 of 10 photos" });
  });

  it("ignores a failing set_tagwise_active", async () => {
    core.on("set_tagwise_active", () => Promise.reject("no flag"));
    core.on("processing_detect_job", () => ({}));
    const q = queue();
    q.start(item("A"));
    await flush();
    expect(page.task("Tagwise · A")?.status).toBe("success");
  });
});

describe("English ordinals", () => {
  it.each([
    [2, "2nd"], [3, "3rd"], [4, "4th"], [11, "11th"], [12, "12th"], [13, "13th"],
    [21, "21st"], [22, "22nd"], [101, "101st"], [111, "111th"], [112, "112th"],
  ])("%i is %s", (n, text) => expect(englishOrdinal(n)).toBe(text));
});
