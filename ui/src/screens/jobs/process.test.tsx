// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetThumbnails } from "../../core/photoThumbs";
import { activityLog } from "../../services/activity/activityLog";
import { ToastProvider } from "../../services/toast/ToastProvider";
import { installFakeBridge } from "../../test/fakeBridge";
import {
  clickSelection,
  detectMessage,
  NOBODY_TO_NAME,
  NOTHING_TO_DETECT,
  progressView,
  scanMessage,
  tagButtonLabel,
} from "../../jobs/model";
import { ProcessScreen } from "./ProcessScreen";
import { countsOf, job, organization, photos, subject } from "./testFixtures";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const KEY = "vyn-local.process.selected-job";
let core: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  core = installFakeBridge();
  localStorage.clear();
  activityLog.clear();
  resetThumbnails();
  core.on("jobs_list", () => [job(), job({ id: 2, name: "Autumn Cup", external_id: "J-2", organization_id: 99 })]);
  core.on("organizations_list", () => [organization()]);
  core.on("subjects_list_by_org", () => [subject(7, "Ada Brook", { team_or_group: "U12" }), subject(8, "Ben Cole")]);
  core.on("templates_effective_for_job", () => ({
    source: "organization",
    set: { fields: [{ enabled: true }, { enabled: false }, { enabled: true }] },
  }));
  core.on("browse_thumbnail", () => {
    throw "no thumbnail";
  });
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  document.body.innerHTML = "";
});

function serveJob(statuses: string[], tags: Record<number, number[]> = {}) {
  const list = photos(statuses);
  core.on("processing_list_photos", () => list);
  core.on("processing_status_counts", () => countsOf(list));
  core.on("processing_list_photo_subjects", (a) =>
    (tags[a.photoId as number] ?? []).map((subject_id) => ({ photo_id: a.photoId, subject_id, source: "manual" })),
  );
  return list;
}

const settle = async (rounds = 6) => {
  for (let i = 0; i < rounds; i++) await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
};
const text = () => document.body.textContent ?? "";
const toasts = () => activityLog.view().entries.map((e) => [e.message, e.level]);
function button(label: string | RegExp): HTMLButtonElement {
  const b = [...document.querySelectorAll("button")].find((x) => {
    const t = x.textContent?.trim() ?? "";
    return typeof label === "string" ? t === label : label.test(t);
  });
  if (!b) throw new Error(`no button "${label}" in: ${text()}`);
  return b;
}
async function click(el: Element, shift = false) {
  act(() => void el.dispatchEvent(new MouseEvent("click", { bubbles: true, shiftKey: shift })));
  await settle();
}
const tile = (id: number) => document.querySelector<HTMLElement>(`[data-photo-id="${id}"]`)!;
const selectedTiles = () =>
  [...document.querySelectorAll<HTMLElement>("[data-photo-id][aria-pressed=true]")].map((t) => Number(t.dataset.photoId));

async function show() {
  const router = createMemoryRouter([{ path: "/process", element: <ProcessScreen /> }], {
    initialEntries: ["/process"],
  });
  act(() =>
    root.render(
      <ToastProvider>
        <RouterProvider router={router} />
      </ToastProvider>,
    ),
  );
  await settle();
}

async function chooseJob(name: string) {
  await click(document.querySelector("[data-job-picker]")!);
  const option = [...document.querySelectorAll("[role=option]")].find((o) => o.textContent?.startsWith(name));
  await click(option!);
}

describe("Process page", () => {
  it("forgets a remembered job that no longer exists", async () => {
    localStorage.setItem(KEY, "55");
    await show();
    expect(localStorage.getItem(KEY)).toBeNull();
    expect(button("Select a job…")).toBeTruthy();
    expect(core.named("processing_list_photos")).toEqual([]);
  });

  it("reopens the remembered job and shows its lines", async () => {
    localStorage.setItem(KEY, "1");
    core.on("jobs_list", () => [job({ source_folder: "/media/card/DCIM" })]);
    serveJob(["pending", "matched"], { 101: [7, 8] });
    await show();
    expect(text()).toContain("Last folder: /media/card/DCIM");
    expect(text()).toContain("Templates resolving from: organization override · 2 field(s) enabled");
    expect(button("Find faces (2)").disabled).toBe(false);
    expect(tile(101).textContent).toContain("2 subj");
    expect(tile(100).textContent).not.toContain("subj");
    expect(core.named("processing_list_photo_subjects")).toEqual([{ photoId: 100 }, { photoId: 101 }]);
  });

  it("shows the job options with organization and id, and remembers the choice", async () => {
    serveJob([]);
    await show();
    await click(document.querySelector("[data-job-picker]")!);
    const options = [...document.querySelectorAll("[role=option]")].map((o) => o.textContent);
    expect(options).toEqual(["Spring FinalsRiverside FC · J-1", "Autumn Cup— · J-2"]);
    await click(document.querySelectorAll("[role=option]")[0]);
    expect(localStorage.getItem(KEY)).toBe("1");
    expect(button("Find faces (0)").disabled).toBe(true);
    expect(text()).toContain("No photos yet. Pick a job and then a folder to scan.");
  });

  it("reports a run whose photos all failed as an error", async () => {
    serveJob(["pending", "pending"]);
    core.on("processing_detect_job", () => ({
      faces_total: 0,
      processed: 2,
      auto_approved: 0,
      review: 0,
      unmatched: 0,
      errored: 2,
    }));
    await show();
    await chooseJob("Spring Finals");
    await click(button("Find faces (2)"));
    expect(toasts()).toContainEqual([
      "Detected 0 face(s) across 2 photo(s). · 0 auto-matched · 0 in review · 0 unmatched · 2 errored",
      "error",
    ]);
    // Refreshed after the run.
    expect(core.named("processing_list_photos").length).toBe(2);
  });

  it("selects only matched photos with Matched and Select all visible", async () => {
    serveJob(["pending", "matched", "error", "matched"]);
    await show();
    await chooseJob("Spring Finals");
    await click(document.querySelector('[data-chip="matched"]')!);
    expect([...document.querySelectorAll("[data-photo-id]")].map((t) => (t as HTMLElement).dataset.photoId)).toEqual(["101", "103"]);
    await click(tile(101));
    expect(text()).toContain("1 of 2 selected");
    await click(button("Select all visible"));
    expect(selectedTiles()).toEqual([101, 103]);
    expect(button("Tag 2 photos…").disabled).toBe(false);
    await click(button("Clear selection"));
    expect(selectedTiles()).toEqual([]);
    expect(button("Tag 0 photos…").disabled).toBe(true);
  });

  it("selects a range with shift-click, and tags with the dialog's texts", async () => {
    serveJob(["pending", "pending", "pending", "pending", "pending"], { 102: [8] });
    await show();
    await chooseJob("Spring Finals");
    await click(tile(102));
    expect(button("Tag 1 photo…")).toBeTruthy();
    await click(button("Tag 1 photo…"));
    expect(text()).toContain("Assign subject(s)");
    const ticks = [...document.querySelectorAll<HTMLInputElement>(".vyn-modal input[type=checkbox]")];
    expect(ticks.map((t) => t.checked)).toEqual([false, true]);
    expect(text()).toContain("P7 · U12");
    core.on("processing_set_photo_subjects", () => null);
    await click(button("Save (1)"));
    expect(core.named("processing_set_photo_subjects")).toEqual([{ photoId: 102, subjectIds: [8] }]);
    expect(toasts()).toContainEqual(["Assigned 1 subject to 1 photo", "success"]);
    // The save closes the dialog and reloads the tags.
    expect(text()).not.toContain("Assign subject(s)");

    await click(tile(104), true);
    expect(selectedTiles()).toEqual([102, 103, 104]);
    await click(tile(100), true);
    expect(selectedTiles()).toEqual([100, 101, 102, 103, 104]);
    await click(button("Tag 5 photos…"));
    expect(text()).toContain("Bulk assign — 5 photos selected");
    expect([...document.querySelectorAll<HTMLInputElement>(".vyn-modal input[type=checkbox]")].some((t) => t.checked)).toBe(false);
  });

  it("scans a picked folder, and does nothing when the picker is cancelled", async () => {
    serveJob([]);
    let answer: string | null = null;
    core.on("plugin:dialog.open", () => answer);
    core.on("processing_scan_folder", () => ({ total_seen: 5, inserted: 3, already_present: 1, skipped_unsupported: 1 }));
    await show();
    await chooseJob("Spring Finals");
    await click(button("Pick folder…"));
    expect(core.named("processing_scan_folder")).toEqual([]);
    answer = "/media/card/DCIM";
    await click(button("Pick folder…"));
    expect(core.named("plugin:dialog.open")[1]).toMatchObject({ directory: true, multiple: false });
    expect(core.named("processing_scan_folder")).toEqual([{ jobId: 1, folder: "/media/card/DCIM", recursive: true }]);
    expect(toasts()).toContainEqual(["Scanned 5 files: 3 new, 1 already known, 1 unsupported.", "success"]);
  });

  it("shows detection progress while finding faces", async () => {
    serveJob(["pending"]);
    let finish: (v: unknown) => void = () => {};
    core.on("processing_detect_job", () => new Promise((r) => (finish = r)));
    await show();
    await chooseJob("Spring Finals");
    await click(button("Find faces (1)"));
    act(() =>
      core.emit("detection-progress", {
        total: 3,
        completed: 2,
        current_path: "/photos/IMG_0001.jpg",
        current_faces: 4,
        current_auto_approved: 1,
        current_review: 2,
      }),
    );
    expect(text()).toContain("2 / 3");
    expect(text()).toContain("67%");
    expect(text()).toContain("IMG_0001.jpg");
    expect(text()).toContain("Faces: 4 · auto 1 · review 2");
    expect(button("Find faces (1)").disabled).toBe(true);
    await act(async () => finish({ faces_total: 4, processed: 1, auto_approved: 1, review: 2, unmatched: 1, errored: 0 }));
    await settle();
    expect(toasts()).toContainEqual(["Detected 4 face(s) across 1 photo(s). · 1 auto-matched · 2 in review · 1 unmatched", "success"]);
    expect(button("Embed metadata (0)").disabled).toBe(true);
  });
});

describe("Find faces again", () => {
  const answer = { total_photos: 1, faces_total: 1, processed: 1, auto_approved: 1, review: 0, unmatched: 0, errored: 0 };

  it("looks only at new and changed photos, and says when there were none", async () => {
    serveJob(["matched", "unmatched"]);
    let next: Record<string, number> = answer;
    core.on("processing_detect_job", () => next);
    await show();
    await chooseJob("Spring Finals");
    await click(button("Find faces (2)"));
    next = { ...answer, total_photos: 0, processed: 0, faces_total: 0, auto_approved: 0 };
    await click(button("Find faces (2)"));
    expect(core.named("processing_detect_job")).toEqual([{ jobId: 1 }, { jobId: 1 }]);
    expect(toasts()).toContainEqual([NOTHING_TO_DETECT, "success"]);
  });

  it("asks before a full re-run, naming the decisions it drops", async () => {
    serveJob(["matched", "unmatched", "embedded"]);
    core.on("processing_detect_job", () => answer);
    core.on("processing_review_source_counts", () => [
      ["auto", 4],
      ["confirmed", 2],
      ["reassigned", 1],
      ["rejected", 3],
      ["unmatched", 5],
    ]);
    await show();
    await chooseJob("Spring Finals");
    await click(button("Full re-run…"));
    expect(core.named("processing_review_source_counts")).toEqual([{ jobId: 1 }]);
    const dialog = document.querySelector(".vyn-modal")!;
    expect(dialog.textContent).toContain("Find faces in every photo again?");
    expect(dialog.textContent).toContain(
      "A full re-run finds faces in all 3 photo(s) again and drops 6 review decision(s): " +
        "the faces you confirmed, reassigned or rejected.",
    );
    await click(button("Cancel"));
    expect(document.querySelector(".vyn-modal")).toBeNull();
    expect(core.named("processing_detect_job")).toEqual([]);

    await click(button("Full re-run…"));
    await click(button("Run again"));
    expect(core.named("processing_detect_job")).toEqual([{ jobId: 1, full: true }]);
    expect(document.querySelector(".vyn-modal")).toBeNull();
  });

  it("says why it cannot count the decisions, and runs nothing", async () => {
    serveJob(["matched"]);
    core.on("processing_review_source_counts", () => {
      throw "database is locked";
    });
    await show();
    await chooseJob("Spring Finals");
    await click(button("Full re-run…"));
    expect(toasts()).toContainEqual(["Full re-run failed: database is locked", "error"]);
    expect(document.querySelector(".vyn-modal")).toBeNull();
  });

  it("gives scanned photos without names a chip, so the chips add up", async () => {
    serveJob(["pending", "matched", "unmatched", "unmatched", "error"]);
    await show();
    await chooseJob("Spring Finals");
    const chips = [...document.querySelectorAll<HTMLElement>("[data-chip]")].map((c) => c.textContent);
    expect(chips).toEqual(["Total 5", "Pending 1", "Matched 1", "Embedded 0", "Unmatched 2", "Errored 1"]);
    await click(document.querySelector('[data-chip="unmatched"]')!);
    expect([...document.querySelectorAll<HTMLElement>("[data-photo-id]")].map((t) => t.dataset.photoId)).toEqual([
      "102",
      "103",
    ]);
  });
});

describe("Process page rules", () => {
  // The parts of the toast add up to the faces found; jersey-number
  // suggestions count in the run's review figure but are no faces.
  it.each([
    [
      { faces_total: 47, processed: 31, auto_approved: 10, review: 30, unmatched: 8, errored: 0 },
      "Detected 47 face(s) across 31 photo(s). · 10 auto-matched · 29 in review · 8 unmatched · 1 jersey-number suggestion(s)",
    ],
    [
      { faces_total: 4, processed: 1, auto_approved: 1, review: 2, unmatched: 1, errored: 0 },
      "Detected 4 face(s) across 1 photo(s). · 1 auto-matched · 2 in review · 1 unmatched",
    ],
    [
      { faces_total: 0, processed: 2, auto_approved: 0, review: 2, unmatched: 0, errored: 1 },
      "Detected 0 face(s) across 2 photo(s). · 0 auto-matched · 0 in review · 0 unmatched · 2 jersey-number suggestion(s) · 1 errored",
    ],
    [
      { total_photos: 0, faces_total: 0, processed: 0, auto_approved: 0, review: 0, unmatched: 0, errored: 0 },
      NOTHING_TO_DETECT,
    ],
  ])("detection summary %j", (a, text) => expect(detectMessage(a).text).toBe(text));

  const none = { total_photos: 0, faces_total: 0, processed: 0, auto_approved: 0, review: 0, unmatched: 0, errored: 0 };
  it.each([
    [{ ...none, people: 3 }, NOTHING_TO_DETECT, "success"],
    [
      { ...none, people: 3, rematched: 4, rematched_auto_approved: 2, rematched_review: 1, rematched_unmatched: 1 },
      "Matched 4 kept face(s) again against the job's people: 2 auto-matched · 1 in review · 1 unmatched.",
      "success",
    ],
    [{ ...none, people: 0 }, `${NOTHING_TO_DETECT} ${NOBODY_TO_NAME}`, "info"],
    [
      { ...none, total_photos: 1, processed: 1, faces_total: 2, auto_approved: 2, people: 3, decisions_kept: 1, decisions_dropped: 2 },
      "Detected 2 face(s) across 1 photo(s). · 2 auto-matched · 0 in review · 0 unmatched. " +
        "2 review decision(s) dropped: their faces were not found again in the changed photo(s).",
      "info",
    ],
    [
      { ...none, total_photos: 1, processed: 1, errored: 1, people: 0 },
      `Detected 0 face(s) across 1 photo(s). · 0 auto-matched · 0 in review · 0 unmatched · 1 errored. ${NOBODY_TO_NAME}`,
      "error",
    ],
  ])("a run of %j reads %j as %s", (a, text, tone) => {
    const m = detectMessage(a);
    expect(m.text).toBe(text);
    expect(m.tone).toBe(tone);
  });

  it.each([
    [0, "Tag 0 photos…"],
    [1, "Tag 1 photo…"],
    [2, "Tag 2 photos…"],
  ])("%i selected reads %s", (n, label) => expect(tagButtonLabel(n)).toBe(label));

  it.each([
    [{ total: 0, completed: 0 }, null],
    [{ total: 4, completed: 5, current_path: "/a/b.jpg" }, { counts: "5 / 4", percent: 100, name: "b.jpg" }],
    [{ total: 3, completed: 1 }, { counts: "1 / 3", percent: 33, name: "" }],
  ])("progress %j", (p, view) => expect(progressView(p)).toEqual(view));

  it("shift-click without a selection toggles one tile", () => {
    expect([...clickSelection(new Set(), [1, 2, 3], 3, true)]).toEqual([3]);
    expect([...clickSelection(new Set([2]), [1, 2, 3], 2, false)]).toEqual([]);
    // A selected photo hidden by the filter is no anchor.
    expect([...clickSelection(new Set([9]), [1, 2, 3], 2, true)].sort()).toEqual([2, 9]);
  });

  const scan = { total_seen: 4, inserted: 2, already_present: 0 };
  it.each([
    [{ ...scan, skipped_unsupported: 2 }, "Scanned 4 files: 2 new, 0 already known, 2 unsupported."],
    [{ ...scan, skipped_unsupported: 2, skipped_sidecars: 0 }, "Scanned 4 files: 2 new, 0 already known, 2 unsupported."],
    [
      { ...scan, skipped_unsupported: 1, skipped_sidecars: 1 },
      "Scanned 4 files: 2 new, 0 already known, 1 unsupported (1 XMP sidecar).",
    ],
    [
      { ...scan, skipped_unsupported: 2, skipped_sidecars: 2 },
      "Scanned 4 files: 2 new, 0 already known, 2 unsupported (2 XMP sidecars).",
    ],
  ])("scan %j reads %s", (answer, text) => expect(scanMessage(answer)).toBe(text));

  it("names errored photos only when some failed", () => {
    expect(detectMessage({ faces_total: 1, processed: 1, auto_approved: 1, review: 0, unmatched: 0, errored: 0 }).error).toBe(false);
  });
});
