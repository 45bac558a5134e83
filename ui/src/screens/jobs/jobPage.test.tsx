// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createMemoryRouter, RouterProvider, useLocation } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetThumbnails } from "../../core/photoThumbs";
import { activityLog } from "../../services/activity/activityLog";
import { ToastProvider } from "../../services/toast/ToastProvider";
import { installFakeBridge } from "../../test/fakeBridge";
import { bulkProblem, jobUpdatePayload, numberingOf, proposeRows, firstIdLine, jobFormOf } from "../../jobs/jobPage";
import { JobEditDialog } from "./JobEditDialog";
import { JobScreen } from "./JobScreen";
import { countsOf, job, organization, photos, subject } from "./testFixtures";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let core: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;

function serve(statuses: string[]) {
  const list = photos(statuses);
  core.on("processing_list_photos", () => list);
  core.on("processing_status_counts", () => countsOf(list));
  return list;
}

beforeEach(() => {
  core = installFakeBridge();
  activityLog.clear();
  resetThumbnails();
  core.on("jobs_get", (a) => (a.id === 1 ? job({ shoot_date: "2026-05-02" }) : null));
  core.on("organizations_get", () => organization());
  core.on("organizations_list", () => [organization()]);
  core.on("subjects_list_by_org", () => [subject(7, "Ada Brook"), subject(8, "Ben Cole")]);
  core.on("assignments_list_for_job", () => []);
  core.on("templates_effective_for_job", () => ({ source: "app_default", set: { fields: [] } }));
  core.on("browse_thumbnail", () => {
    throw "none";
  });
  serve([]);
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
function choose(select: HTMLSelectElement, value: string) {
  act(() => {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
}
const field = (label: string) =>
  [...document.querySelectorAll("label")].find((l) => l.textContent?.startsWith(label))!.querySelector(
    "input, select, textarea",
  ) as HTMLInputElement & HTMLSelectElement;
const tiles = () => [...document.querySelectorAll<HTMLElement>("[data-photo-id]")].map((t) => Number(t.dataset.photoId));

function Where() {
  const l = useLocation();
  return <p data-where={l.pathname}>{JSON.stringify(l.state)}</p>;
}

async function show(path = "/jobs/1") {
  const router = createMemoryRouter(
    [
      { path: "/jobs/:id", element: <JobScreen /> },
      { path: "*", element: <Where /> },
    ],
    { initialEntries: [path] },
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

describe("Job page", () => {
  it("goes to Browse for a missing job", async () => {
    const router = await show("/jobs/5");
    expect(toasts()).toContainEqual(["Job not found", "error"]);
    expect(router.state.location.pathname).toBe("/browse");
  });

  it("shows stamped photos only on the all chip", async () => {
    serve(["stamped", "stamped"]);
    await show();
    expect(text()).toContain("J-1 · Riverside FC · 2026-05-02 · active");
    const chips = [...document.querySelectorAll<HTMLElement>("[data-chip]")].map((c) => c.textContent);
    expect(chips).toEqual(["2 all", "0 pending", "0 matched", "0 embedded", "0 unmatched", "0 error", "0 skipped"]);
    expect(tiles()).toEqual([100, 101]);
    await click(document.querySelector('[data-chip="matched"]')!);
    expect(tiles()).toEqual([]);
    expect(text()).toContain("No photos in this view. Try a different filter.");
  });

  it("tells a job without photos to add a folder", async () => {
    await show();
    expect(text()).toContain("No photos in this view. Add a folder to the job via the Workspace.");
  });

  it("filters by manual marks once computed, and opens the workspace at the photo", async () => {
    serve(["matched", "matched", "pending", "matched"]);
    const faces: Record<number, string[]> = { 100: ["confirmed"], 101: ["auto"], 103: ["confirmed"] };
    const subs: Record<number, string[]> = { 100: ["manual"], 101: ["manual"], 102: ["auto_approved"] };
    core.on("processing_list_face_detections", (a) => {
      if (a.photoId === 103) throw "unreadable";
      return (faces[a.photoId as number] ?? []).map((match_source) => ({ match_source }));
    });
    core.on("processing_list_photo_subjects", (a) => (subs[a.photoId as number] ?? []).map((source) => ({ source })));
    const router = await show();
    await click(field("Manually approved"));
    expect(tiles()).toEqual([100]);
    await click(field("Manually added"));
    expect(tiles()).toEqual([100]);
    await click(field("Manually approved"));
    expect(tiles()).toEqual([100, 101]);
    expect(document.querySelector('[data-photo-id="100"]')!.textContent).toContain("✓");
    expect(document.querySelector('[data-photo-id="100"]')!.textContent).toContain("+");
    // Computed once per load.
    expect(core.named("processing_list_face_detections")).toHaveLength(4);
    await click(document.querySelector('[data-photo-id="101"]')!);
    expect(router.state.location.pathname).toBe("/jobs/1/workspace");
    expect(router.state.location.state).toEqual({ origin: "jobs", photoIndex: 1 });
  });

  it("asks before deleting, with the full list of what goes", async () => {
    core.on("assignments_list_for_job", () => [
      { id: 1, job_id: 1, subject_id: 7, stamp_value: "E1", secondary_code: null, subject_external_id: "P7", subject_display_name: "Ada Brook" },
    ]);
    core.on("jobs_delete", () => {
      throw "database is locked";
    });
    const router = await show();
    await click(button("Delete Job"));
    const dialog = document.querySelector(".vyn-modal")!;
    expect(dialog.querySelector("h2")!.textContent).toBe("Delete Spring Finals?");
    expect([...dialog.querySelectorAll("li")].map((l) => l.textContent)).toEqual([
      "All job assignments (1)",
      "The photo log (every scanned photo's processing status)",
      'All face detections from "Find faces" runs',
      "The per-job template override, if any",
    ]);
    expect(dialog.textContent).toContain("This permanently removes this job and everything attached to it:");
    expect(dialog.textContent).toContain(
      "Photos on disk are not touched. Subjects + their enrolled embeddings stay too — only this job's record is removed.",
    );
    await click(button("Delete job + all data"));
    expect(toasts()).toContainEqual(["Delete failed: database is locked", "error"]);
    expect(document.querySelector(".vyn-modal")).not.toBeNull();
    core.on("jobs_delete", () => null);
    await click(button("Delete job + all data"));
    expect(toasts()).toContainEqual(["Job deleted", "success"]);
    expect(router.state.location.pathname).toBe("/browse");
  });

  it("numbers bulk assignments past existing IDs and refuses case-only duplicates before any call", async () => {
    core.on("categories_list", () => [{ id: 3, organization_id: 10, name: "U12", description: null, sort_order: 0, subject_count: 2 }]);
    core.on("subcategories_list", () => []);
    core.on("subjects_external_ids_with_prefix", () => ["X261", "X2603", "x26007", "X26A1"]);
    core.on("subjects_list_by_category", () => [subject(7, "Ada Brook"), subject(8, "Ben Cole")]);
    core.on("assignments_create_bulk", () => ({ created: 2, skipped_duplicate: 0, errored: 0 }));
    await show();
    await click(button("Settings"));
    expect(text()).toContain("0 of 2 subjects assigned.");
    await click(button("+ Assign by category…"));
    choose(field("Category *"), "3");
    await settle();
    await click(field("Use each subject's Person ID"));
    type(field("Base Person-Event ID"), "X26");
    await settle();
    expect(text()).toContain("First ID will be X260008 (7 existing IDs with this prefix)");
    await click(button("Next: review subjects"));
    expect(text()).toContain("Assign by category — step 2 of 2: U12");
    const ids = () => [...document.querySelectorAll<HTMLInputElement>('input[aria-label^="Person-Event ID of"]')];
    expect(ids().map((i) => i.value)).toEqual(["X260008", "X260009"]);
    type(ids()[1], "x260008");
    await settle();
    await click(button("Assign 2"));
    expect(toasts()).toContainEqual(["Duplicate Person-Event ID in batch: x260008", "error"]);
    expect(core.named("assignments_create_bulk")).toEqual([]);
    type(ids()[1], " X260010 ");
    await settle();
    await click(button("Assign 2"));
    expect(core.named("assignments_create_bulk")).toEqual([
      {
        jobId: 1,
        items: [
          { job_id: 1, subject_id: 7, stamp_value: "X260008", secondary_code: null },
          { job_id: 1, subject_id: 8, stamp_value: "X260010", secondary_code: null },
        ],
      },
    ]);
    expect(text()).toContain("Assign by category — done");
    expect(toasts()).toContainEqual(["Created 2", "success"]);
  });

  it("edits the job with unchanged folder, templates and flags", async () => {
    core.on("jobs_update", (a) => a.payload);
    await show();
    await click(button("Edit Job"));
    expect(text()).toContain("Edit Spring Finals");
    type(field("Name *"), "  ");
    await click(button("Save"));
    expect(toasts()).toContainEqual(["Name is required", "error"]);
    expect(core.named("jobs_update")).toEqual([]);
    type(field("Name *"), " Spring Finals 2 ");
    await click(button("Save"));
    expect(core.named("jobs_update")[0]).toEqual({
      payload: {
        id: 1,
        external_id: "J-1",
        name: "Spring Finals 2",
        shoot_date: "2026-05-02",
        status: "active",
        source_folder: null,
        notes: null,
        stamp_templates: null,
        aws_enabled: false,
      },
    });
    expect(toasts()).toContainEqual(["Job updated", "success"]);
  });
});

describe("new job dialog", () => {
  it("checks the fields in order and creates the job with no folder", async () => {
    core.on("jobs_create", (a) => ({ ...(a.payload as object), id: 9 }));
    const saved: unknown[] = [];
    act(() =>
      root.render(
        <ToastProvider>
          <JobEditDialog job={null} organizations={[organization()]} onClose={() => {}} onSaved={(j) => saved.push(j)} />
        </ToastProvider>,
      ),
    );
    await settle();
    expect(text()).toContain("New Job");
    expect([...document.querySelectorAll("label")].some((l) => l.textContent?.startsWith("Status"))).toBe(false);
    await click(button("Save"));
    type(field("Job ID *"), " RA-7 ");
    await click(button("Save"));
    type(field("Name *"), "Winter Gala");
    await click(button("Save"));
    expect(toasts().reverse().slice(0, 3)).toEqual([
      ["Job ID is required", "error"],
      ["Name is required", "error"],
      ["Organization is required", "error"],
    ]);
    choose(field("Organization *"), "10");
    await click(button("Save"));
    expect(core.named("jobs_create")).toEqual([
      {
        payload: {
          external_id: "RA-7",
          name: "Winter Gala",
          organization_id: 10,
          shoot_date: null,
          source_folder: null,
          notes: null,
        },
      },
    ]);
    expect(toasts()).toContainEqual(["Job created", "success"]);
    expect(saved).toHaveLength(1);
  });
});

describe("job page rules", () => {
  const rows = (ids: string[]) => ids.map((stampValue, i) => ({ subject: subject(i, `S${i}`), stampValue, secondaryCode: "" }));
  it.each([
    [[], "Nothing to assign"],
    [["A1", "  "], "S1: Person-Event ID is required"],
    [["Ab1", "aB1 "], "Duplicate Person-Event ID in batch: aB1"],
    [["A1", "A2"], null],
  ])("rows %j → %s", (ids, problem) => expect(bulkProblem(rows(ids))).toBe(problem));

  it("proposes each subject's own ID or the numbered base", () => {
    const n = numberingOf("T", ["T9"], 3);
    expect(firstIdLine(n)).toBe("First ID will be T010 (9 existing IDs with this prefix)");
    expect(firstIdLine(numberingOf("Q", [], 2))).toBe("First ID will be Q01");
    const subjects = [subject(1, "A"), subject(2, "B")];
    expect(proposeRows(subjects, false, n).map((r) => r.stampValue)).toEqual(["T010", "T011"]);
    expect(proposeRows(subjects, true, n).map((r) => r.stampValue)).toEqual(["P1", "P2"]);
  });

  it("sends empty date and notes as null", () => {
    const j = job({ stamp_templates: "{}", aws_enabled: true, source_folder: "/x" });
    const form = { ...jobFormOf(j, null), shoot_date: " ", notes: "" };
    expect(jobUpdatePayload(j, form)).toMatchObject({ shoot_date: null, notes: null, stamp_templates: "{}", aws_enabled: true, source_folder: "/x" });
  });
});
