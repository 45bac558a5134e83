import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createTaskStore } from "../services/tasks/taskStore";
import {
  CLOUD_TEAM_TASK,
  createCloudTeamTask,
  plainCloudTeamWording,
  teamProgressFraction,
} from "./cloudTeamTask";

let tasks: ReturnType<typeof createTaskStore>;
const card = () => tasks.tasks().find((t) => t.name === CLOUD_TEAM_TASK);
const progress = (over: object) => ({
  team: "U12 Hawks",
  index: 1,
  total: 1,
  stage: "downloading",
  done: 0,
  count: 4,
  ...over,
});

beforeEach(() => {
  vi.useFakeTimers();
  tasks = createTaskStore();
});
afterEach(() => vi.useRealTimers());

describe("the cloud team task", () => {
  it.each([
    [{ index: 1, total: 2, stage: "checking", done: 0, count: 0 }, 0],
    [{ index: 1, total: 2, stage: "downloading", done: 2, count: 4 }, 0.125],
    [{ index: 2, total: 2, stage: "indexing", done: 4, count: 4 }, 1],
    [{ index: 2, total: 2, stage: "indexing", done: 9, count: 4 }, 1],
    [{ index: 1, total: 0, stage: "indexing", done: 0, count: 4 }, 0.5],
  ])("progress of %j is %f", (p, f) => expect(teamProgressFraction(p)).toBeCloseTo(f));

  it("opens only for real work, then follows the teams", () => {
    const c = createCloudTeamTask(tasks);
    c.onProgress(progress({ stage: "checking" }));
    c.onProgress(progress({ count: 0 }));
    expect(card()).toBeUndefined();
    c.onProgress(progress({ index: 2, total: 3, done: 1 }));
    expect(card()).toMatchObject({
      status: "running",
      detail: "U12 Hawks: downloading headshots 2 of 4 (team 2 of 3)",
    });
    c.onProgress(progress({ stage: "checking", count: 0 }));
    expect(card()?.detail).toBe("U12 Hawks: checking Cloud");
  });

  it("finishes 1.5 s after the empty progress", () => {
    const c = createCloudTeamTask(tasks);
    c.onProgress(progress({}));
    c.onProgress(null);
    c.onProgress(null);
    vi.advanceTimersByTime(1499);
    expect(card()?.status).toBe("running");
    vi.advanceTimersByTime(1);
    expect(card()?.status).toBe("success");
  });

  it.each([
    [{ teams: [{ added: 2, updated: 1 }] }, "success", { detail: "2 added, 1 updated", progress: 1 }],
    [{ teams: [], skipped: "signed out" }, "success", { detail: "signed out" }],
    [{ teams: [{ error: "HTTP 500" }] }, "error", { error: "HTTP 500" }],
    [{ teams: [{ added: 0, updated: 0, failed: 2 }] }, "error", { error: "2 failed" }],
  ])("the synced summary %j ends the task as %s", (summary, status, fields) => {
    const c = createCloudTeamTask(tasks);
    c.onProgress(progress({}));
    c.onProgress(null);
    c.onSynced(summary);
    expect(card()).toMatchObject({ status, ...fields });
    vi.advanceTimersByTime(2000);
    expect(card()?.status).toBe(status);
  });

  it("stand-in wording names the stage", () => {
    expect(plainCloudTeamWording.stageText({ stage: "indexing", done: 3, count: 3 })).toBe(
      "indexing 3 of 3",
    );
  });
});
