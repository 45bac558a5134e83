// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createMemoryRouter, RouterProvider, useLocation } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { activityLog } from "../services/activity/activityLog";
import { ToastProvider } from "../services/toast/ToastProvider";
import { installFakeBridge } from "../test/fakeBridge";
import { job, organization } from "../screens/jobs/testFixtures";
import { NOBODY_ASSIGNED, NOBODY_TO_NAME } from "../jobs/model";
import { folderTeamKey, teamChoices } from "./folderTeam";
import { photosLine } from "./panel";
import { TagwisePanel } from "./TagwisePanel";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const FOLDER = "/shoot/day1";
let core: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;

const summary = (over: Record<string, number> = {}) => ({
  total_photos: 5,
  matched_photos: 2,
  scanned_unmatched_photos: 0,
  pending_photos: 3,
  auraface_matched_photos: 0,
  aws_matched_photos: 0,
  aws_enabled: false,
  ...over,
});
const counts = { total: 5, pending: 3, matched: 2, embedded: 0, unmatched: 0, error: 0, skipped: 0 };

beforeEach(() => {
  core = installFakeBridge();
  activityLog.clear();
  core.on("organizations_list", () => [organization()]);
  core.on("jobs_for_source_folder", () => [job({ id: 4, name: "Day one", external_id: "D-1", source_folder: FOLDER })]);
  core.on("processing_job_match_summary", () => summary());
  core.on("processing_status_counts", () => counts);
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  document.body.innerHTML = "";
});

const settle = async (rounds = 6) => {
  for (let i = 0; i < rounds; i++) await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
};
const text = () => document.body.textContent ?? "";
const toasts = () => activityLog.view().entries.map((e) => [e.message, e.level]);
function button(label: string): HTMLButtonElement {
  const b = [...document.querySelectorAll("button")].find((x) => x.textContent?.trim() === label);
  if (!b) throw new Error(`no button "${label}" in: ${text()}`);
  return b;
}
async function click(el: Element) {
  act(() => void (el as HTMLElement).click());
  await settle();
}
function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const field = (label: string) =>
  [...document.querySelectorAll("label")].find((l) => l.textContent?.startsWith(label))!.querySelector(
    "input, select",
  ) as HTMLInputElement & HTMLSelectElement;

function Where() {
  const l = useLocation();
  return <p data-where={l.pathname + l.search}>{JSON.stringify(l.state)}</p>;
}

async function show(recursive = false) {
  const router = createMemoryRouter(
    [
      { path: "/browse", element: <TagwisePanel folder={FOLDER} representatives={[]} shownCount={5} recursive={recursive} onClose={() => {}} /> },
      { path: "*", element: <Where /> },
    ],
    { initialEntries: ["/browse"] },
  );
  act(() =>
    root.render(
      <ToastProvider>
        <RouterProvider router={router} />
      </ToastProvider>,
    ),
  );
  await settle();
  return router;
}

describe("the Tagwise panel", () => {
  it("offers a new job for a folder without one, made for the folder and filled with its photos", async () => {
    let made: ReturnType<typeof job>[] = [];
    core.on("jobs_for_source_folder", () => made);
    core.on("jobs_create", (a) => {
      made = [job({ ...(a.payload as object), id: 9, status: "draft" })];
      return made[0];
    });
    core.on("processing_scan_folder", () => ({
      root: FOLDER,
      total_seen: 3,
      inserted: 2,
      already_present: 0,
      skipped_unsupported: 1,
      skipped_sidecars: 1,
      hash_errors: [],
    }));
    core.on("processing_job_match_summary", () => summary({ total_photos: 2, matched_photos: 0, pending_photos: 2 }));
    await show(true);
    expect(core.named("jobs_for_source_folder")).toEqual([{ path: FOLDER }]);
    expect(text()).toContain("No Tagwise job for this folder yet.");

    await click(button("New job"));
    expect(document.querySelector(".vyn-modal h2")?.textContent).toBe("New Job");
    // The only organization is already chosen.
    expect(field("Organization *").value).toBe("10");
    type(field("Job ID *"), "D-1");
    type(field("Name *"), "Day one");
    await click(button("Save"));
    expect(core.named("jobs_create")).toEqual([
      {
        payload: {
          external_id: "D-1",
          name: "Day one",
          organization_id: 10,
          shoot_date: null,
          source_folder: FOLDER,
          notes: null,
        },
      },
    ]);
    expect(core.named("processing_scan_folder")).toEqual([{ jobId: 9, folder: FOLDER, recursive: true }]);
    expect(toasts()).toContainEqual([
      "Scanned 3 files: 2 new, 0 already known, 1 unsupported (1 XMP sidecar).",
      "success",
    ]);
    expect(document.querySelector(".vyn-modal")).toBeNull();
    const card = document.querySelector('[data-job-id="9"]')!;
    expect(card.textContent).toContain("Day one");
    expect(card.textContent).toContain("0 of 2 photos matched · 2 waiting for Find faces");
  });

  it("sends a person to the people screen when there is no organization to make a job in", async () => {
    core.on("organizations_list", () => []);
    core.on("jobs_for_source_folder", () => []);
    const router = await show();
    expect(button("New job").disabled).toBe(true);
    await click(button("Tagwise People"));
    expect(router.state.location.pathname).toBe("/subjects");
  });

  it("shows a job's counts and embeds its matched photos", async () => {
    await show();
    const card = document.querySelector('[data-job-id="4"]')!;
    expect(card.textContent).toContain("D-1 · active");
    expect(card.textContent).toContain("2 of 5 photos matched · 3 waiting for Find faces");
    expect(button("Embed metadata (2)").disabled).toBe(false);
    expect(core.named("processing_job_match_summary")).toEqual([{ jobId: 4 }]);
  });

  it.each([
    ["Review", `/review?job=4&from=${encodeURIComponent(FOLDER)}`, null],
    ["Open workspace", "/jobs/4/workspace", { origin: "browse" }],
    ["Day one", "/jobs/4", null],
  ])("%s opens %s", async (label, where, state) => {
    const router = await show();
    await click(button(label));
    expect(router.state.location.pathname + router.state.location.search).toBe(where);
    expect(router.state.location.state ?? null).toEqual(state);
  });

  it("adds the folder's photos, then finds faces, showing the run even after the panel is reopened", async () => {
    let answer: (value: unknown) => void = () => {};
    core.on("processing_scan_folder", () => ({ total_seen: 5, inserted: 0, already_present: 5, skipped_unsupported: 0 }));
    core.on("processing_detect_job", () => new Promise((ok) => (answer = ok)));
    await show();
    await click(button("Find faces"));
    expect(core.named("processing_scan_folder")).toEqual([{ jobId: 4, folder: FOLDER, recursive: false }]);
    expect(core.named("processing_detect_job")).toEqual([{ jobId: 4 }]);
    expect(button("Finding faces…").disabled).toBe(true);
    act(() =>
      core.emit("detection-progress", {
        total: 4,
        completed: 1,
        current_path: "/shoot/day1/IMG_0002.jpg",
        current_faces: 2,
        current_auto_approved: 1,
        current_review: 1,
      }),
    );
    await settle();
    const status = document.querySelector('[role="status"]')!.textContent;
    expect(status).toContain("1 / 4");
    expect(status).toContain("25%");
    expect(status).toContain("IMG_0002.jpg");
    expect(status).toContain("Faces: 2 · auto 1 · review 1");

    // Closed and opened again while it runs: no second run can start.
    act(() => root.unmount());
    root = createRoot(host);
    await show();
    expect(button("Finding faces…").disabled).toBe(true);

    const before = core.named("jobs_for_source_folder").length;
    answer({ faces_total: 6, processed: 5, auto_approved: 3, review: 2, unmatched: 1, errored: 0 });
    await settle();
    expect(toasts()).toContainEqual([
      "Detected 6 face(s) across 5 photo(s). · 3 auto-matched · 2 in review · 1 unmatched",
      "success",
    ]);
    expect(button("Find faces").disabled).toBe(false);
    expect(core.named("jobs_for_source_folder").length).toBeGreaterThan(before);
  });

  it("keeps Find faces off while the face models are missing, saying why", async () => {
    const missing = "No face models in /models: put the detector and recogniser files there.";
    core.on("processing_engine_status", () => ({ available: false, message: missing, models_dir: "/models" }));
    await show();
    expect(button("Find faces").disabled).toBe(true);
    expect(button("Find faces").title).toBe(missing);
    expect(button("Review").disabled).toBe(false);

    core.on("processing_engine_status", () => ({ available: true, message: null, models_dir: "/models" }));
    act(() => root.unmount());
    root = createRoot(host);
    await show();
    expect(button("Find faces").disabled).toBe(false);
    expect(button("Find faces").title).toBe(
      "Add the folder's new photos to the job, then find and match the faces in them",
    );
  });

  it("says before Find faces that nobody is assigned, and names the team's faces once it is", async () => {
    let assigned: { id: number }[] = [];
    core.on("assignments_list_for_job", () => assigned);
    core.on("processing_scan_folder", () => ({ total_seen: 5, inserted: 0, already_present: 5, skipped_unsupported: 0 }));
    const base = { total_photos: 0, faces_total: 0, processed: 0, auto_approved: 0, review: 0, unmatched: 0, errored: 0 };
    let answer: Record<string, number> = { ...base, total_photos: 5, processed: 5, faces_total: 7, unmatched: 7, people: 0 };
    core.on("processing_detect_job", () => answer);
    await show();
    const card = () => document.querySelector('[data-job-id="4"]')!;
    expect(card().querySelector('[data-testid="nobody-assigned"]')?.textContent).toBe(NOBODY_ASSIGNED);
    expect(core.named("assignments_list_for_job")).toEqual([{ jobId: 4 }]);

    await click(button("Find faces"));
    // Not a success: the faces were found, but nobody could be named.
    expect(toasts()).toContainEqual([
      `Detected 7 face(s) across 5 photo(s). · 0 auto-matched · 0 in review · 7 unmatched. ${NOBODY_TO_NAME}`,
      "info",
    ]);

    // The team assigned on the job page: the kept faces are matched again.
    assigned = [{ id: 1 }, { id: 2 }];
    answer = { ...base, people: 2, rematched: 7, rematched_auto_approved: 5, rematched_review: 1, rematched_unmatched: 1 };
    await click(button("Find faces"));
    expect(toasts()).toContainEqual([
      "Matched 7 kept face(s) again against the job's people: 5 auto-matched · 1 in review · 1 unmatched.",
      "success",
    ]);
    expect(card().querySelector('[data-testid="nobody-assigned"]')).toBeNull();
  });

  it("asks before a run that looks again at changed photos with review decisions", async () => {
    core.on("processing_scan_folder", () => ({ total_seen: 5, inserted: 0, already_present: 5, skipped_unsupported: 0 }));
    core.on("processing_detect_decisions_at_risk", () => ({ photos: 1, decisions: 3 }));
    core.on("processing_detect_job", () => ({
      total_photos: 1, faces_total: 3, processed: 1, auto_approved: 2, review: 0, unmatched: 1, errored: 0,
      people: 2, decisions_kept: 2, decisions_dropped: 1,
    }));
    await show();
    await click(button("Find faces"));
    expect(core.named("processing_detect_decisions_at_risk")).toEqual([{ jobId: 4 }]);
    expect(core.named("processing_detect_job")).toEqual([]);
    expect(document.querySelector(".vyn-modal")?.textContent).toContain(
      "1 photo(s) changed since their faces were found, with 3 review decision(s): Find faces looks at them " +
        "again, and a decision stays only on a face found again at the same place.",
    );
    await click(button("Cancel"));
    expect(core.named("processing_detect_job")).toEqual([]);
    expect(button("Find faces").disabled).toBe(false);

    await click(button("Find faces"));
    const modal = document.querySelector(".vyn-modal")!;
    await click([...modal.querySelectorAll("button")].find((b) => b.textContent === "Find faces")!);
    expect(core.named("processing_detect_job")).toEqual([{ jobId: 4 }]);
    expect(toasts()).toContainEqual([
      "Detected 3 face(s) across 1 photo(s). · 2 auto-matched · 0 in review · 1 unmatched. " +
        "1 review decision(s) dropped: their faces were not found again in the changed photo(s).",
      "info",
    ]);
  });

  it("offers the folder's team in the New job dialog and assigns its people with the job", async () => {
    core.on("jobs_for_source_folder", () => []);
    core.on("jobs_create", (a) => job({ ...(a.payload as object), id: 9, status: "draft" }));
    core.on("processing_scan_folder", () => ({ total_seen: 0, inserted: 0, already_present: 0, skipped_unsupported: 0 }));
    core.on("categories_list", () => [{ id: 1, organization_id: 10, name: "Soccer", description: null, sort_order: 0 }]);
    core.on("subcategories_list_by_org", () => [
      { id: 5, category_id: 1, name: "Boys", display_name: null, team_name: "Riverside Hawks", reference_base: null, sort_order: 0 },
      { id: 6, category_id: 1, name: "Girls", display_name: null, team_name: "Riverside Owls", reference_base: null, sort_order: 1 },
    ]);
    core.on("roster_effective_for_folder", () => ({ roster_id: 3, home_team: "riverside owls " }));
    core.on("subjects_list_by_subcategory", () => [
      { id: 31, external_id: "P-31", display_name: "Ada Lane" },
      { id: 32, external_id: "P-32", display_name: "Bo Marsh" },
    ]);
    core.on("assignments_create_bulk", () => ({ created: 2, skipped_duplicate: 0, errored: 0, errors: [] }));
    await show();
    await click(button("New job"));
    expect(core.named("roster_effective_for_folder")).toEqual([{ folderPath: FOLDER }]);
    expect(field("Assign team").value).toBe("s6");
    expect([...field("Assign team").options].map((o) => o.textContent)).toEqual([
      "Nobody for now",
      "Soccer",
      "Soccer · Boys",
      "Soccer · Girls",
    ]);
    type(field("Job ID *"), "D-1");
    type(field("Name *"), "Day one");
    await click(button("Save"));
    expect(core.named("subjects_list_by_subcategory")).toEqual([{ subcategoryId: 6 }]);
    expect(core.named("assignments_create_bulk")).toEqual([
      {
        jobId: 9,
        items: [
          { job_id: 9, subject_id: 31, stamp_value: "P-31", secondary_code: null },
          { job_id: 9, subject_id: 32, stamp_value: "P-32", secondary_code: null },
        ],
      },
    ]);
    expect(toasts()).toContainEqual(["Assigned 2 of Soccer · Girls", "success"]);
  });

  it("stops before finding faces when the folder cannot be read into the job", async () => {
    core.on("processing_scan_folder", () => {
      throw "folder is gone";
    });
    await show();
    await click(button("Find faces"));
    expect(toasts()).toContainEqual(["Scan failed: folder is gone", "error"]);
    expect(core.named("processing_detect_job")).toEqual([]);
    expect(button("Find faces").disabled).toBe(false);
  });

  it("says why it shows nothing when the folder's jobs cannot be read", async () => {
    core.on("jobs_for_source_folder", () => {
      throw "database is locked";
    });
    await show();
    expect(text()).toContain("Failed to load: database is locked");
    expect(text()).not.toContain("No Tagwise job");
  });
});

describe("the photo line of a job", () => {
  it.each([
    [null, null],
    [summary({ total_photos: 0, matched_photos: 0, pending_photos: 0 }), "No photos in this job yet."],
    [summary({ pending_photos: 0 }), "2 of 5 photos matched"],
    [summary(), "2 of 5 photos matched · 3 waiting for Find faces"],
  ])("%j reads %j", (s, line) => expect(photosLine(s)).toBe(line));
});

describe("the team a folder's new job is offered", () => {
  const category = (id: number, name: string) => ({ id, organization_id: 10, name, description: null, sort_order: 0 });
  const sub = (id: number, category_id: number, name: string, team_name: string | null = null) => ({
    id,
    category_id,
    name,
    display_name: null,
    team_name,
    reference_base: null,
    sort_order: 0,
  });
  const two = teamChoices([category(1, "Soccer"), category(2, "Hockey")], [sub(5, 1, "Boys", "Hawks"), sub(6, 2, "Girls")]);
  it.each([
    ["the binding's home team, by its team name", two, "HAWKS", "s5"],
    ["the binding's home team, by a category's name", two, "hockey", "c2"],
    ["no home team, two teams: none", two, null, null],
    ["an unknown home team, two teams: none", two, "Owls", null],
    ["no home team, one team: none, the folder is not bound to it", teamChoices([category(1, "Soccer")], [sub(5, 1, "Boys")]), null, null],
    ["nothing to offer", [], "Hawks", null],
  ])("%s", (_what, teams, home, key) => expect(folderTeamKey(teams, home)).toBe(key));
});
