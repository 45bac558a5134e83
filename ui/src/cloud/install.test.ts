import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createTaskStore } from "../services/tasks/taskStore";
import { CLOUD_TEAM_TASK, createCloudTeamTask, setCloudTeamWording } from "../runners/cloudTeamTask";
import { installCloudTeamWording } from "./install";
import { syncSummary } from "./teamSyncSamples";

let tasks: ReturnType<typeof createTaskStore>;
const card = () => tasks.tasks().find((t) => t.name === CLOUD_TEAM_TASK);
const progress = (over: object) => ({
  organization_id: 3,
  subcategory_id: 7,
  cloud_subcategory_id: "sub-7",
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
  installCloudTeamWording();
});
afterEach(() => {
  setCloudTeamWording(null);
  vi.useRealTimers();
});

describe("the Cloud team card with its wording", () => {
  it("shows the team, the unit being indexed and the team's place", () => {
    const c = createCloudTeamTask(tasks);
    c.onProgress(progress({ index: 2, total: 4, stage: "indexing", done: 5, count: 10 }));
    expect(card()).toMatchObject({
      status: "running",
      detail: "U12 Hawks: indexing, 6 of 10 (team 2 of 4)",
    });
    expect(card()?.progress).toBeCloseTo((1 + 0.5 + 0.25) / 4);
    c.onProgress(progress({ index: 3, total: 4, stage: "downloading", done: 0, count: 2 }));
    expect(card()?.detail).toBe("U12 Hawks: downloading headshots, 1 of 2 (team 3 of 4)");
  });

  it.each([
    [
      "a team that could not be checked",
      syncSummary({ added: 2 }, { team: "U14 Owls", error: "Cloud answered 500" }),
      "2 people indexed · 1 team couldn't be checked (Cloud answered 500)",
    ],
    [
      "failed headshots with nobody added or updated",
      syncSummary({ new_pictures: 1, no_face: 1, failed: 6 }),
      "1 new headshot · 1 with no usable face, 6 couldn't be downloaded or indexed",
    ],
  ])("ends as failed for %s, with the summary as its error", (_, payload, text) => {
    const c = createCloudTeamTask(tasks);
    c.onProgress(progress({}));
    c.onProgress(null);
    c.onSynced(payload);
    expect(card()).toMatchObject({ status: "error", error: text });
    vi.advanceTimersByTime(2000);
    expect(card()?.status).toBe("error");
  });

  it.each([
    ["the counts", syncSummary({ updated: 1, failed: 2 }, { added: 3 }), "3 people indexed, 1 updated · 2 couldn't be downloaded or indexed"],
    [
      "the reason nothing was checked",
      { account_name: null, organization_id: null, teams: [], skipped: "Not signed in to Lumora Cloud." },
      "Not signed in to Lumora Cloud.",
    ],
    ["its last step when nothing changed", syncSummary({ no_picture: 2 }), "U12 Hawks: downloading headshots, 4 of 4"],
  ])("ends as done with %s", (_, payload, detail) => {
    const c = createCloudTeamTask(tasks);
    c.onProgress(progress({ done: 4 }));
    c.onSynced(payload);
    expect(card()).toMatchObject({ status: "success", detail, progress: 1 });
  });
});
