import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { progressText, RateSampler, estimateText } from "./estimate";
import { railTaskHeader, traySummary } from "./summary";
import { createTaskStore, type Task } from "./taskStore";

const task = (status: Task["status"], progress?: number): Task => ({
  id: Math.random().toString(),
  name: "t",
  status,
  progress,
});

describe("tray summary", () => {
  it.each([
    [
      [task("running", 0.2), task("running", 0.6), task("queued")],
      "2 tasks running · 1 waiting · 40%",
      "running",
    ],
    [[task("running")], "1 task running", "running"],
    [
      [task("running", 0.333), task("running")],
      "2 tasks running · 33%",
      "running",
    ],
    [[task("running", 1.7)], "1 task running · 100%", "running"],
    [[task("queued"), task("queued"), task("error")], "2 waiting", "running"],
    [[task("error"), task("success")], "1 failed", "error"],
    [[task("success")], "Done", "success"],
  ])("%#: %s", (tasks, text, state) => {
    expect(traySummary(tasks)).toEqual({ text, state });
  });

  it("heads the rail's task list", () => {
    expect(railTaskHeader([task("running"), task("queued")])).toBe(
      "1 running · 1 waiting",
    );
    expect(railTaskHeader([task("queued"), task("success")])).toBe("1 waiting");
    expect(railTaskHeader([task("success"), task("error")])).toBe("2");
  });
});

describe("time estimates", () => {
  it("reads 120 of 1,000 photos at 4 photos a second", () => {
    const s = new RateSampler();
    s.push(100, 0);
    s.push(120, 5000);
    expect(s.rate()).toBe(4);
    expect(progressText(120, 1000, "photos", s.rate())).toBe(
      "120 of 1,000 photos · about 4 min left",
    );
  });

  it("knows no rate from too little", () => {
    const s = new RateSampler();
    s.push(0, 0);
    expect(s.rate()).toBeNull();
    s.push(50, 3999); // span under 4 s
    expect(s.rate()).toBeNull();
    const slow = new RateSampler();
    slow.push(0, 0);
    slow.push(1, 10_000); // under 2 units
    expect(slow.rate()).toBeNull();
  });

  it("restarts when done goes back, and drops samples older than 30 s", () => {
    const s = new RateSampler();
    s.push(500, 0);
    s.push(10, 1000);
    s.push(30, 6000);
    expect(s.rate()).toBe(4);
    const w = new RateSampler();
    w.push(0, 0);
    w.push(100, 1000); // fast at first
    w.push(110, 31_000);
    w.push(120, 41_000); // the two first samples are now older than 30 s
    expect(w.rate()).toBe(1);
  });

  it.each([
    [7.9, "a few seconds left"],
    [8, "about 10 sec left"],
    [22, "about 20 sec left"],
    [54, "about 55 sec left"],
    [55, "about 1 min left"],
    [89, "about 1 min left"],
    [90, "about 2 min left"],
    [59 * 60, "about 59 min left"],
    [60 * 60, "about 1 hr left"],
    [62 * 60, "about 1 hr left"],
    [63 * 60, "about 1 hr 5 min left"],
    [150 * 60, "about 2 hr 30 min left"],
  ])("%s s: %s", (s, text) => expect(estimateText(s)).toBe(text));

  it("caps done, leaves out a missing unit and the estimate when finished or unknown", () => {
    expect(progressText(1200, 1000, "", 4)).toBe("1,000 of 1,000");
    expect(progressText(3, 10, "memos", null)).toBe("3 of 10 memos");
    expect(progressText(9, 10, "", 100)).toBe("9 of 10 · a few seconds left");
  });
});

describe("task store", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("keeps finished tasks 4 s, failed 8 s, sticky failures until dismissed", () => {
    const store = createTaskStore();
    const a = store.startTask("Catalog · Card A");
    const b = store.startTask("Tagwise · Game 2", { queued: true });
    const c = store.startTask("Backup");
    expect(store.tasks().map((t) => t.status)).toEqual([
      "running",
      "queued",
      "running",
    ]);

    store.beginTask(b);
    store.updateTask(b, { progress: 0.5, detail: "5 of 10 photos" });
    expect(store.tasks()[1]).toMatchObject({
      status: "running",
      progress: 0.5,
      detail: "5 of 10 photos",
    });

    store.finishTask(a);
    store.failTask(b, "database is locked");
    store.failTask(c, "drive gone", { sticky: true });
    vi.advanceTimersByTime(3999);
    expect(store.tasks()).toHaveLength(3);
    vi.advanceTimersByTime(1);
    expect(store.tasks().map((t) => t.id)).toEqual([b, c]);
    vi.advanceTimersByTime(4000);
    expect(store.tasks().map((t) => t.id)).toEqual([c]);
    expect(store.tasks()[0]).toMatchObject({
      status: "error",
      error: "drive gone",
    });
    vi.advanceTimersByTime(60_000);
    store.dismissTask(c);
    expect(store.tasks()).toEqual([]);
  });

  it("counts rail hosts so the tray hides while one is mounted", () => {
    const store = createTaskStore();
    const off = store.registerRailHost();
    expect(store.railHostMounted()).toBe(true);
    off();
    off();
    expect(store.railHostMounted()).toBe(false);
  });
});
