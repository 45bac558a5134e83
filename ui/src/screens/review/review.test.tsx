// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { JobMatchSummary, ReviewFace } from "../../review/rules";
import { button, click, settle, startPage, text, toasts, type, type Page } from "../../review/testHarness";
import { ReviewScreen } from ".";

let page: Page;
beforeEach(() => {
  page = startPage();
});
afterEach(() => page.unmount());

const face = (id: number, match_confidence: number | null, extra: Partial<ReviewFace> = {}): ReviewFace => ({
  id,
  photo_id: 10 + id,
  photo_path: `/shoot/game/IMG_${id}.jpg`,
  bbox_x: 0.4,
  bbox_y: 0.2,
  bbox_w: 0.1,
  bbox_h: 0.15,
  quality: 0.9,
  matched_subject_id: 4,
  matched_subject_name: "Ana Ruiz",
  matched_subject_external_id: "bv0004",
  match_confidence,
  match_source: "auto",
  iptc_persons: null,
  ...extra,
});

const summary = (extra: Partial<JobMatchSummary> = {}): JobMatchSummary => ({
  total_photos: 4,
  matched_photos: 3,
  scanned_unmatched_photos: 1,
  pending_photos: 0,
  auraface_matched_photos: 3,
  aws_matched_photos: 0,
  aws_enabled: false,
  ...extra,
});

function serve(faces: ReviewFace[], match: () => JobMatchSummary = () => summary()) {
  page.core.on("settings_get", () => null);
  page.core.on("jobs_list", () => [{ id: 12, name: "Beach finals", external_id: "J-12" }]);
  page.core.on("processing_list_review_queue", () => faces);
  page.core.on("processing_review_source_counts", () => [
    ["auto", 3],
    ["confirmed", 1],
  ]);
  page.core.on("processing_job_match_summary", match);
  page.core.on("browse_preview", (a) => a.filePath);
}

const show = (path = "/review") => page.render(<ReviewScreen />, path, "/review");
const cards = () => [...document.querySelectorAll("[data-face]")].map((c) => Number(c.getAttribute("data-face")));
const chip = (value: string) => document.querySelector(`[data-source="${value}"]`) as HTMLButtonElement;
const queueCalls = () => page.core.named("processing_list_review_queue");

describe("the review screen", () => {
  it("hides faces below the noise floor and says how many", async () => {
    serve([face(1, 0.25), face(2, 0.31), face(3, null)]);
    await show();
    expect(cards()).toEqual([2]);
    expect(text()).not.toContain("hidden — below");
    expect(text()).not.toContain("Nothing in the selected filters.");

    page.unmount();
    page = startPage();
    serve([face(1, 0.25), face(3, null)]);
    await show();
    expect(cards()).toEqual([]);
    expect(text()).toContain("2 faces hidden — below the 30% noise floor.");
  });

  it("takes the noise floor from the setting when it is a number from 0 to 1", async () => {
    serve([face(1, 0.25), face(3, null)]);
    page.core.on("settings_get", () => "0");
    await show();
    expect(cards()).toEqual([1, 3]);
    // A number-only suggestion shows once the floor is 0, without a score.
    const nameless = document.querySelector('[data-face="3"]')!;
    expect(nameless.textContent).toContain("Ana Ruiz");
    expect(nameless.textContent).toContain("—");
  });

  it("puts 'auto' back when the last chip is deselected, and refreshes", async () => {
    serve([face(2, 0.5)]);
    await show();
    expect(queueCalls()).toHaveLength(1);
    expect(chip("auto").textContent).toBe("3 Needs review");
    expect(chip("rejected").textContent).toBe("0 Rejected");
    await click(chip("auto"));
    expect(queueCalls()).toHaveLength(2);
    expect(queueCalls()[1]).toEqual({ jobId: null, sources: ["auto"], engine: null });
    expect(chip("auto").getAttribute("aria-pressed")).toBe("true");
    await click(chip("confirmed"));
    expect(queueCalls().at(-1)!.sources).toEqual(["auto", "confirmed"]);
  });

  it.each([
    ["/review?job=12", 12],
    ["/review?job=12a", null],
    ["/review", null],
  ])("opens %s on job %j", async (path, jobId) => {
    serve([]);
    await show(path);
    expect(queueCalls()[0]).toEqual({ jobId, sources: ["auto"], engine: null });
    expect(page.core.named("processing_review_source_counts")[0]).toEqual({ jobId });
    expect(page.core.named("processing_job_match_summary")[0]).toEqual({ jobId });
    expect((document.querySelector('select[aria-label="Job"]') as HTMLSelectElement).value).toBe(
      jobId === null ? "all" : "12",
    );
  });

  it("shows no summary card for a job without photos", async () => {
    serve([], () => summary({ total_photos: 0, matched_photos: 0, scanned_unmatched_photos: 0 }));
    await show();
    expect(document.querySelector("[data-summary-card]")).toBeNull();
    expect(text()).toContain("Nothing in the selected filters.");
  });

  it("hides the engine chips while AWS is off, and keeps the filter chosen earlier", async () => {
    let aws = true;
    serve([face(2, 0.5)], () => summary({ aws_enabled: aws, aws_matched_photos: 4 }));
    await show();
    expect(text()).toContain("AWS picked up +1 photo auraface missed.");
    aws = false;
    await click(button("AWS only"));
    expect(queueCalls().at(-1)!.engine).toBe("aws");
    expect(document.querySelector("[data-engine-chips]")).toBeNull();
    await click(chip("confirmed"));
    expect(queueCalls().at(-1)).toEqual({ jobId: null, sources: ["auto", "confirmed"], engine: "aws" });
  });

  it("confirms and rejects one face and refreshes; a failure says so and keeps the grid", async () => {
    serve([face(2, 0.5), face(3, 0.6, { match_source: "rejected" })]);
    page.core.on("processing_confirm_face", () => null);
    page.core.on("processing_reject_face", () => {
      throw "database is locked";
    });
    await show();
    const card = document.querySelector('[data-face="2"]')!;
    await click(button("Confirm", card));
    expect(page.core.named("processing_confirm_face")).toEqual([{ detectionId: 2 }]);
    expect(queueCalls()).toHaveLength(2);
    const rejected = document.querySelector('[data-face="3"]')!;
    expect(button("Reject", rejected).title).toBe("Already rejected — click to re-reject");
    await click(button("Reject", rejected));
    expect(toasts()).toContainEqual(["Reject failed: database is locked", "error"]);
    expect(queueCalls()).toHaveLength(2);
  });

  it("confirms a selection at once, and reports a partial failure without refreshing", async () => {
    serve([face(2, 0.5), face(3, 0.6), face(4, 0.7)]);
    page.core.on("processing_confirm_face", () => null);
    page.core.on("processing_reject_face", (a) => {
      if (a.detectionId === 3) throw "detection 3 not found";
      return null;
    });
    await show();
    const crop = (id: number) => document.querySelector(`[data-face="${id}"] [data-face-crop]`)!;
    await click(crop(2));
    await click(crop(3));
    expect(text()).toContain("2 selected");
    await click(button("Reject 2"));
    expect(toasts()).toContainEqual(["Bulk reject failed: detection 3 not found", "error"]);
    expect(queueCalls()).toHaveLength(1);
    await click(button("Confirm 2"));
    expect(page.core.named("processing_confirm_face")).toEqual([{ detectionId: 2 }, { detectionId: 3 }]);
    expect(toasts()).toContainEqual(["Confirmed 2", "success"]);
    // The refresh empties the selection.
    expect(text()).not.toContain("selected");
  });

  it("asks before evicting at the reference limit, then promotes with eviction", async () => {
    serve([face(2, 0.5)]);
    page.core.on("processing_promote_face_as_reference", (a) => {
      if (!a.autoEvict) throw "AT_REFERENCE_CAP";
      return 77;
    });
    await show();
    await click(button("Promote"));
    expect(text()).toContain("This athlete already holds the maximum number of reference photos (3).");
    await click(button("Add and remove oldest"));
    expect(page.core.named("processing_promote_face_as_reference")).toEqual([
      { detectionId: 2, autoEvict: false },
      { detectionId: 2, autoEvict: true },
    ]);
    expect(toasts()).toContainEqual(["Replaced the oldest reference (embedding #77)", "success"]);
    expect(text()).not.toContain("Reference limit reached");
    // Promotion leaves the grid as it is.
    expect(queueCalls()).toHaveLength(1);
  });

  it("lets a photo's faces share one preview request", async () => {
    serve([face(2, 0.5), face(3, 0.6, { photo_path: "/shoot/game/IMG_2.jpg" })]);
    await show();
    await settle();
    expect(page.core.named("browse_preview")).toEqual([{ filePath: "/shoot/game/IMG_2.jpg" }]);
  });

  it("reassigns to a subject from any organization", async () => {
    serve([face(2, 0.5)]);
    page.core.on("organizations_list", () => [{ id: 1 }, { id: 2 }]);
    page.core.on("subjects_list_by_org", (a) =>
      a.organizationId === 1
        ? [{ id: 4, display_name: "Ana Ruiz", external_id: "bv0004" }]
        : [{ id: 9, display_name: "Bo Li", external_id: "vb0009" }],
    );
    page.core.on("processing_reassign_face", () => null);
    await show();
    await click(button("Reassign"));
    expect(text()).toContain("Reassign — IMG_2.jpg");
    expect(text()).toContain("Currently matched: Ana Ruiz @ 50%");
    expect(text()).toContain("2 matching");
    const filter = document.querySelector('input[placeholder="Filter subjects…"]') as HTMLInputElement;
    expect(document.activeElement).toBe(filter);
    type(filter, "VB00");
    await settle();
    expect(text()).toContain("1 matching");
    const dialog = document.querySelector(".vyn-reassign-dialog")!;
    expect(button("Reassign", dialog).disabled).toBe(true);
    const select = document.querySelector('select[aria-label="Subject"]') as HTMLSelectElement;
    act(() => {
      select.value = "9";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await settle();
    await click(button("Reassign", dialog));
    expect(page.core.named("processing_reassign_face")).toEqual([{ detectionId: 2, subjectId: 9 }]);
    expect(document.querySelector(".vyn-reassign-dialog")).toBeNull();
    expect(queueCalls()).toHaveLength(2);
  });

  describe("faces under the noise floor and taking decisions back", () => {
    const unmatched = (id: number, score: number | null) =>
      face(id, score, { match_source: "unmatched", matched_subject_id: null, matched_subject_name: null, matched_subject_external_id: null });
    const ctrlZ = async (init: KeyboardEventInit = {}) => {
      act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "z", ctrlKey: true, bubbles: true, ...init })));
      await settle();
    };
    const restores = () => page.core.named("processing_restore_face_decisions");

    beforeEach(() => {
      page.core.on("organizations_list", () => [{ id: 1 }]);
      page.core.on("subjects_list_by_org", () => [{ id: 9, display_name: "Bo Li", external_id: "vb0009" }]);
      page.core.on("processing_reassign_face", () => null);
      page.core.on("processing_confirm_face", () => null);
      page.core.on("processing_reject_face", () => null);
      page.core.on("processing_restore_face_decisions", () => ({ faces: 1, photos: 1 }));
      page.core.on("processing_list_photo_subjects", (a) =>
        a.photoId === 14 ? [{ subject_id: 4, source: "manual", confidence: null, subject_display_name: "Ana Ruiz" }] : [],
      );
    });

    it("shows the hidden faces, assigns one by hand, and Ctrl+Z gives it back its old state", async () => {
      serve([unmatched(1, 0.12), unmatched(3, null)]);
      await show();
      expect(cards()).toEqual([]);
      expect(text()).toContain("2 faces hidden — below the 30% noise floor.");
      await click(button("Show them"));
      expect(cards()).toEqual([1, 3]);
      const card = document.querySelector('[data-face="1"]')!;
      expect(card.textContent).toContain("no candidate (noise)");

      await click(button("Assign a person", card));
      const dialog = document.querySelector(".vyn-reassign-dialog")!;
      const select = dialog.querySelector('select[aria-label="Subject"]') as HTMLSelectElement;
      act(() => {
        select.value = "9";
        select.dispatchEvent(new Event("change", { bubbles: true }));
      });
      await settle();
      await click(button("Reassign", dialog));
      expect(page.core.named("processing_reassign_face")).toEqual([{ detectionId: 1, subjectId: 9 }]);
      // The shown faces stay shown after the refresh.
      expect(cards()).toEqual([1, 3]);

      const refreshes = queueCalls().length;
      await ctrlZ();
      expect(restores()).toEqual([
        {
          faces: [{ id: 1, match_source: "unmatched", matched_subject_id: null }],
          photoIds: [11],
          photoSubjects: [],
        },
      ]);
      expect(toasts()).toContainEqual(["Undid giving a face to Bo Li", "info"]);
      expect(queueCalls().length).toBe(refreshes + 1);
      await ctrlZ();
      expect(restores()).toHaveLength(1);
      expect(toasts()).toContainEqual(["Nothing to undo", "info"]);
    });

    it("takes back the last decision first, keeps the photo's subjects, and leaves Ctrl+Z in a field alone", async () => {
      serve([face(2, 0.5), face(4, 0.6, { match_source: "auto_approved" })]);
      await show();
      expect(document.querySelector(".vyn-review-hidden")).toBeNull();
      await click(button("Confirm", document.querySelector('[data-face="2"]')!));
      await click(button("Reject", document.querySelector('[data-face="4"]')!));

      const input = document.querySelector('select[aria-label="Job"]') as HTMLElement;
      act(() => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "z", ctrlKey: true, bubbles: true })));
      await settle();
      expect(restores()).toEqual([]);

      await ctrlZ();
      await ctrlZ({ ctrlKey: false, metaKey: true });
      expect(restores()).toEqual([
        {
          faces: [{ id: 4, match_source: "auto_approved", matched_subject_id: 4 }],
          photoIds: [14],
          photoSubjects: [{ photo_id: 14, subject_id: 4, source: "manual", confidence: null }],
        },
        { faces: [{ id: 2, match_source: "auto", matched_subject_id: 4 }], photoIds: [12], photoSubjects: [] },
      ]);
      expect(toasts()).toContainEqual(["Undid rejecting Ana Ruiz", "info"]);
      expect(toasts()).toContainEqual(["Undid confirming Ana Ruiz", "info"]);
    });

    it("keeps a step whose undo failed, so it can be tried again", async () => {
      let fail = true;
      page.core.on("processing_restore_face_decisions", () => {
        if (fail) throw "database is locked";
        return { faces: 1, photos: 0 };
      });
      serve([face(2, 0.5)]);
      await show();
      await click(button("Confirm"));
      await ctrlZ();
      expect(toasts()).toContainEqual(["Undo failed: database is locked", "error"]);
      fail = false;
      await ctrlZ();
      expect(restores()).toHaveLength(2);
      expect(toasts()).toContainEqual(["Undid confirming Ana Ruiz", "info"]);
    });
  });

  it("opens the photo with its faces, named once per subject, and moves the highlight", async () => {
    // jsdom loads no images: this one reports its size at once.
    vi.stubGlobal(
      "Image",
      class {
        naturalWidth = 600;
        naturalHeight = 400;
        onload: () => void = () => undefined;
        set src(_: string) {
          setTimeout(() => this.onload());
        }
      },
    );
    serve([face(2, 0.5)]);
    page.core.on("processing_list_face_detections", () => [
      { id: 2, photo_id: 12, bbox_x: 0.4, bbox_y: 0.2, bbox_w: 0.1, bbox_h: 0.15, quality: 0.9, matched_subject_id: 4, match_confidence: 0.5, match_source: "auto", created_at: "" },
      { id: 5, photo_id: 12, bbox_x: 0.1, bbox_y: 0.2, bbox_w: 0.1, bbox_h: 0.15, quality: null, matched_subject_id: null, match_confidence: null, match_source: "unmatched", created_at: "" },
      { id: 6, photo_id: 12, bbox_x: 0.7, bbox_y: 0.2, bbox_w: 0.1, bbox_h: 0.15, quality: 0.5, matched_subject_id: 4, match_confidence: 0.456, match_source: "confirmed", created_at: "" },
    ]);
    page.core.on("subjects_get", () => ({ id: 4, display_name: "Ana Ruiz", external_id: "bv0004" }));
    await show();
    await click(document.querySelector(".vyn-face-file")!);
    expect(page.core.named("processing_list_face_detections")).toEqual([{ photoId: 12 }]);
    expect(page.core.named("subjects_get")).toEqual([{ id: 4 }]);
    expect(text()).toContain("3 faces detected");
    const rows = [...document.querySelectorAll(".vyn-photo-faces tbody tr")];
    expect(rows.map((r) => [...r.querySelectorAll("td")].slice(0, 5).map((c) => c.textContent))).toEqual([
      ["#1", "Ana Ruiz bv0004", "Needs review", "50.0%", "0.90"],
      ["#2", "none", "Unmatched", "—", "—"],
      ["#3", "Ana Ruiz bv0004", "Confirmed by you", "45.6%", "0.50"],
    ]);
    expect(rows[0].className).toContain("vyn-highlight");
    await click(rows[1]);
    const highlighted = () =>
      [...document.querySelectorAll(".vyn-photo-faces tbody tr")].map((r) => r.className.includes("vyn-highlight"));
    expect(highlighted()).toEqual([false, true, false]);
    await click(document.querySelectorAll(".vyn-photo-faces tbody tr")[1]);
    expect(highlighted()).toEqual([false, false, false]);
    // The highlighted face's frame is drawn last, over the others.
    await click(document.querySelectorAll(".vyn-photo-faces tbody tr")[0]);
    const frames = [...document.querySelectorAll(".vyn-face-frame")].map((f) => f.getAttribute("title"));
    expect(frames).toEqual(["face 5", "Ana Ruiz · 46%", "Ana Ruiz · 50%"]);
    vi.unstubAllGlobals();
  });
});
