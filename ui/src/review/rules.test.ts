import { labelPlacement } from "./labelPlacement";
import { describe, expect, it } from "vitest";
import {
  backLabel,
  cropPlacement,
  embedNotice,
  enrollSummary,
  gridView,
  hiddenToggle,
  iptcAgrees,
  jobChoiceFrom,
  noiseFloorFrom,
  smallFractionFrom,
  poorReferenceTexts,
  progressPercent,
  summaryLines,
  toggleSource,
  toggleTicked,
  addEnrollAnswer,
  emptyTotals,
  tagPhotosButton,
  assignedText,
  type EnrollOutcome,
  type ReviewFace,
} from "./rules";

const face = (id: number, match_confidence: number | null, extra: Partial<ReviewFace> = {}): ReviewFace => ({
  id,
  photo_id: 1,
  photo_path: "/shoot/a.jpg",
  bbox_x: 0.1,
  bbox_y: 0.1,
  bbox_w: 0.2,
  bbox_h: 0.2,
  quality: 0.9,
  matched_subject_id: 4,
  matched_subject_name: "Ana Ruiz",
  matched_subject_external_id: "bv0004",
  match_confidence,
  match_source: "auto",
  iptc_persons: null,
  ...extra,
});

describe("review queue", () => {
  it("shows only faces at or above the noise floor and says why when none show", () => {
    const all = gridView([face(1, 0.25), face(2, 0.31), face(3, null)], 0.3, false);
    expect(all.cards.map((f) => f.id)).toEqual([2]);
    expect(all.empty).toBeNull();
    expect(gridView([face(1, 0.25), face(3, null)], 0.3, false).empty).toBe(
      "2 faces hidden — below the 30% noise floor.",
    );
    expect(gridView([face(1, 0.25)], 0.3, false).empty).toBe("1 face hidden — below the 30% noise floor.");
    expect(gridView([], 0.3, false).empty).toBe("Nothing in the selected filters.");
    expect(gridView([face(1, 0.25)], 0.3, true).empty).toBeNull();
    // A floor of 0 lets number-only suggestions through.
    expect(gridView([face(3, null)], 0, false).cards).toHaveLength(1);
  });

  // A 154-px face beside a 200-px one is 0.59 of its area: under a 0.6 line.
  const big = (id: number, extra: Partial<ReviewFace> = {}) =>
    face(id, 0.5, { bbox_w: 0.2, bbox_h: 0.2, largest_face_area: 0.04, ...extra });
  const smallFace = (id: number, extra: Partial<ReviewFace> = {}) =>
    face(id, 0.5, { bbox_w: 0.154, bbox_h: 0.154, largest_face_area: 0.04, ...extra });
  it.each([
    ["a small face in review is set aside", [big(1), smallFace(2)], 0.6, false, [1], 1, "Show 1 more smaller than the photo's largest"],
    ["and shown on request", [big(1), smallFace(2)], 0.6, true, [1, 2], 1, "Hide the 1 smaller than the photo's largest"],
    ["a small face named by the engine shows", [big(1), smallFace(2, { match_source: "auto_approved" })], 0.6, false, [1, 2], 0, null],
    ["a small face someone decided on shows", [big(1), smallFace(2, { match_source: "reassigned" })], 0.6, false, [1, 2], 0, null],
    ["no size line set", [big(1), smallFace(2)], 0, false, [1, 2], 0, null],
    ["no largest face known", [big(1), smallFace(2, { largest_face_area: undefined })], 0.6, false, [1, 2], 0, null],
    [
      "both kinds left out",
      [big(1), smallFace(2), face(3, 0.1)],
      0.6,
      false,
      [1],
      1,
      "Show 2 more below the 30% noise floor or smaller than the photo's largest",
    ],
  ])("sets small faces aside like those under the floor: %s", (_, faces, fraction, showHidden, ids, small, label) => {
    const view = gridView(faces, 0.3, false, showHidden, fraction);
    expect(view.cards.map((f) => f.id)).toEqual(ids);
    expect(view.small).toBe(small);
    expect(hiddenToggle(view, 0.3, showHidden)).toBe(label);
  });

  it("says why nothing shows when only small faces are left", () => {
    const view = gridView([smallFace(2), smallFace(3)], 0.3, false, false, 0.6);
    expect(view.empty).toBe("2 faces hidden — smaller than the photo's largest.");
    expect(hiddenToggle(view, 0.3, false)).toBe("Show them");
    expect(gridView([smallFace(2), face(4, 0.1)], 0.3, false, false, 0.6).empty).toBe(
      "1 face hidden — below the 30% noise floor. 1 face hidden — smaller than the photo's largest.",
    );
  });

  it.each([
    ["0.6", 0.6],
    [" 0 ", 0],
    ["7", 1],
    ["-1", 0],
    ["x", 0],
    ["", 0],
    [null, 0],
  ])("reads the size line %j as %s", (text, value) => expect(smallFractionFrom(text)).toBe(value));

  it.each([
    ["nothing above the floor", [face(1, 0.25), face(3, null)], false, [], "Show them"],
    ["some above", [face(1, 0.25), face(2, 0.31), face(3, null)], false, [2], "Show 2 more below the 30% noise floor"],
    ["shown on request", [face(1, 0.25), face(2, 0.31), face(3, null)], true, [1, 2, 3], "Hide the 2 below the 30% noise floor"],
    ["none under the floor", [face(2, 0.31)], true, [2], null],
  ])("offers the faces under the floor: %s", (_, faces, showHidden, ids, label) => {
    const view = gridView(faces, 0.3, false, showHidden);
    expect(view.cards.map((f) => f.id)).toEqual(ids);
    expect(hiddenToggle(view, 0.3, showHidden)).toBe(label);
  });

  it.each([
    ["0.5", 0.5],
    ["0", 0],
    ["1", 1],
    ["1.5", 0.3],
    ["-0.1", 0.3],
    ["abc", 0.3],
    ["", 0.3],
    [null, 0.3],
  ])("reads the noise floor setting %j as %d", (text, floor) => {
    expect(noiseFloorFrom(text)).toBe(floor);
  });

  it("keeps the source set from emptying", () => {
    expect(toggleSource(["auto"], "auto")).toEqual(["auto"]);
    expect(toggleSource(["rejected"], "rejected")).toEqual(["auto"]);
    expect(toggleSource(["auto"], "confirmed")).toEqual(["auto", "confirmed"]);
    expect(toggleSource(["auto", "confirmed"], "auto")).toEqual(["confirmed"]);
  });

  it.each([
    ["12", "12"],
    ["12a", "all"],
    ["", "all"],
    [null, "all"],
    ["-3", "all"],
  ])("opens job parameter %j on %j", (param, choice) => {
    expect(jobChoiceFrom(param)).toBe(choice);
  });

  it.each([
    [null, "Back"],
    ["", "Back"],
    ["/browse/Game 3", "Back to Game 3"],
    ["/shoots/", "Back to folder"],
  ])("labels the back button for from=%j", (from, label) => {
    expect(backLabel(from)).toBe(label);
  });

  it("compares the IPTC names one by one, trimmed", () => {
    expect(iptcAgrees(face(1, 0.5, { iptc_persons: "Bo Li,  Ana Ruiz " }))).toBe(true);
    expect(iptcAgrees(face(1, 0.5, { iptc_persons: "Ana Ruizz" }))).toBe(false);
  });

  it("summarises only a job with photos, with the A/B row when AWS is on", () => {
    const base = {
      total_photos: 0,
      matched_photos: 0,
      scanned_unmatched_photos: 0,
      pending_photos: 0,
      auraface_matched_photos: 0,
      aws_matched_photos: 0,
      aws_enabled: false,
    };
    expect(summaryLines(base)).toBeNull();
    expect(summaryLines(null)).toBeNull();
    const lines = summaryLines({
      ...base,
      total_photos: 3,
      matched_photos: 2,
      pending_photos: 1,
      auraface_matched_photos: 1,
      aws_matched_photos: 2,
      aws_enabled: true,
    })!;
    expect(lines.matched).toBe("2 / 3 photos matched (67%)");
    expect(lines.unmatched).toBeNull();
    expect(lines.pending).toBe("1 not yet scanned");
    expect(lines.comparison?.gain).toBe("AWS picked up +1 photo auraface missed.");
  });

  it("fits the widened face box into the frame, clipped to the image", () => {
    // A 0.2 × 0.2 box at the top-left corner of a 1000 × 500 image.
    const p = cropPlacement(
      { x: 0, y: 0, w: 0.2, h: 0.2 },
      { width: 1000, height: 500 },
      { left: 0.15, right: 0.15, top: 0.15, bottom: 0.15 },
      { width: 200, height: 200 },
    )!;
    expect([p.region.x, p.region.y]).toEqual([0, 0]);
    expect(p.region.w).toBeCloseTo(230);
    expect(p.region.h).toBeCloseTo(115);
    expect(p.scale).toBeCloseTo(200 / 230);
    expect(p.offsetX).toBeCloseTo(0);
    expect(p.offsetY).toBeCloseTo((200 - 115 * (200 / 230)) / 2);
    expect(cropPlacement({ x: 0, y: 0, w: 0.2, h: 0.2 }, { width: 0, height: 0 }, p as never, { width: 1, height: 1 })).toBeNull();
  });
});

describe("process page rules", () => {
  it("caps the progress at 100 and survives a total of 0", () => {
    expect(progressPercent({ completed: 1, total: 3 })).toBe(33);
    expect(progressPercent({ completed: 5, total: 3 })).toBe(100);
    expect(progressPercent({ completed: 0, total: 0 })).toBe(0);
  });

  it("reports the run as an error notice when any photo errored", () => {
    expect(embedNotice({ total: 3, embedded: 2, errored: 1, skipped: 0 })).toEqual({
      text: "Embedded metadata in 2 of 3 (1 errored).",
      type: "error",
    });
    expect(embedNotice({ total: 2, embedded: 2, errored: 0, skipped: 0 }).type).toBe("success");
  });

  it("never reports a run with warnings as a clean success, and names what was cut", () => {
    const cut = (path: string, name: string) => ({
      path,
      message: `IPTC Keywords holds at most 64 bytes: "${name}" is written whole to XMP and cut in IPTC`,
    });
    const base = { total: 4, embedded: 3, errored: 0, skipped: 0, cleared: 1 };
    const cases = [
      {
        result: { ...base, warned: 0, warnings: [] },
        text: "Embedded metadata in 3 of 4 (0 errored). Names taken out of 1 photo that no longer name anyone.",
        type: "success",
      },
      {
        result: { ...base, warned: 1, warnings: [cut("/shoot/IMG_1.jpg", "Riverdale Athletics…")] },
        text:
          "Embedded metadata in 3 of 4 (0 errored). Names taken out of 1 photo that no longer name anyone. " +
          'Warning on 1 photo: IMG_1.jpg: IPTC Keywords holds at most 64 bytes: "Riverdale Athletics…" is written ' +
          "whole to XMP and cut in IPTC.",
        type: "info",
      },
      {
        // The same long name on three photos is said once, with their count.
        result: {
          ...base,
          cleared: 0,
          errored: 1,
          warned: 3,
          warnings: ["/a/1.jpg", "/a/2.jpg", "/a/3.jpg"].map((p) => cut(p, "Riverdale…")).concat(cut("/a/3.jpg", "Bo…")),
        },
        text:
          "Embedded metadata in 3 of 4 (1 errored). " +
          'Warnings on 3 photos: IPTC Keywords holds at most 64 bytes: "Riverdale…" is written whole to XMP and cut ' +
          'in IPTC (3 photos); 3.jpg: IPTC Keywords holds at most 64 bytes: "Bo…" is written whole to XMP and cut in IPTC.',
        type: "error",
      },
    ];
    for (const c of cases) expect(embedNotice(c.result)).toEqual({ text: c.text, type: c.type });
  });

  it("words the tag button and the assigned toast with plurals", () => {
    expect(tagPhotosButton(1, 5)).toEqual({ label: "Tag 1 photo…", disabled: false });
    expect(tagPhotosButton(0, 5).disabled).toBe(true);
    expect(tagPhotosButton(3, 0)).toEqual({ label: "Tag 3 photos…", disabled: true });
    expect(assignedText(1, 1)).toBe("Assigned 1 subject to 1 photo");
    expect(assignedText(2, 3)).toBe("Assigned 2 subjects to 3 photos");
  });

  it("keeps ticks in the order they were made", () => {
    expect(toggleTicked(toggleTicked(toggleTicked([], 9), 4), 9)).toEqual([4]);
    expect(toggleTicked([4], 9)).toEqual([4, 9]);
  });
});

describe("enrolment", () => {
  const none: EnrollOutcome = {
    added: 0,
    poorAdded: 0,
    poorDeclined: 0,
    duplicates: 0,
    noFace: 0,
    gated: 0,
    skipped: 0,
    errored: 0,
  };
  it.each<[Partial<EnrollOutcome>, string, string]>([
    [{}, "Nothing was added.", "info"],
    [{ added: 1 }, "Added 1 good reference", "success"],
    [{ added: 2, duplicates: 1 }, "Added 2 good references · 1 already covered by a reference", "success"],
    [{ poorAdded: 1 }, "Added 1 poor reference", "success"],
    [{ added: 1, poorDeclined: 2 }, "Added 1 good reference · 2 poor references not added", "success"],
    [{ noFace: 2 }, "2 no face found", "error"],
    [{ gated: 1 }, "1 over the reference limit", "error"],
    [{ duplicates: 1 }, "1 already covered by a reference", "info"],
    [{ poorDeclined: 1 }, "1 poor reference not added", "info"],
    [{ added: 3, skipped: 1 }, "Added 3 good references · 1 can't be decoded", "error"],
    [{ added: 1, errored: 1 }, "Added 1 good reference · 1 errored", "error"],
  ])("sums %j into %j (%s)", (counts, text, type) => {
    expect(enrollSummary({ ...none, ...counts })).toEqual({ text, type });
  });

  it("adds up the answers and counts a failed call as one error", () => {
    const answer = {
      subject_id: 1,
      files_scanned: 1,
      embeddings_added: 1,
      no_face: 0,
      errored: 0,
      gated: 0,
      duplicates: 0,
      poor: 1,
      poor_paths: ["/h/b.jpg"],
      skipped_unsupported: 2,
    };
    const t = addEnrollAnswer(addEnrollAnswer(addEnrollAnswer(emptyTotals(), answer), null), answer);
    expect(t).toMatchObject({ added: 2, errored: 1, skipped: 4, poorPaths: ["/h/b.jpg", "/h/b.jpg"] });
  });

  it("words the poor-reference question for one path and for several", () => {
    const one = poorReferenceTexts("  Ana Ruiz ", 1, 0);
    expect(one.title).toBe("Poor reference");
    expect(one.look).toBe(
      "This face doesn't look much like Ana Ruiz’s other references. It may be someone else, or a view Tagwise can’t read well, like a turned head, shade, or blur.",
    );
    expect(one.risk).toBe(
      "A poor reference can put Ana Ruiz’s name on photos of other people. If Tagwise auto-approves matches for you, some of those names could be written without a review. Add it only if you’re sure it's Ana Ruiz.",
    );
    expect(one.note).toBe("You can remove any reference later in Faces & references.");
    const many = poorReferenceTexts(" ", 3, 2);
    expect(many.title).toBe("3 poor references");
    expect(many.look).toBe(
      "These faces don't look much like this person’s other references. They may be someone else, or a view Tagwise can’t read well, like a turned head, shade, or blur.",
    );
    expect(many.risk.endsWith("Add them only if you’re sure they're this person.")).toBe(true);
    expect(many.note).toBe("2 good references were added. You can remove any reference later in Faces & references.");
    expect(poorReferenceTexts("Bo", 1, 1).note.startsWith("1 good reference was added. ")).toBe(true);
  });
});

describe("labelPlacement", () => {
  it.each([
    [{ bbox_x: 0.1, bbox_y: 0.3, bbox_w: 0.1 }, ""],
    [{ bbox_x: 0.85, bbox_y: 0.3, bbox_w: 0.12 }, " vyn-label-end"],
    [{ bbox_x: 0.4, bbox_y: 0.3, bbox_w: 0.3 }, " vyn-label-end"],
    [{ bbox_x: 0.05, bbox_y: 0.01, bbox_w: 0.1 }, " vyn-label-inside"],
    [{ bbox_x: 0.9, bbox_y: 0, bbox_w: 0.1 }, " vyn-label-end vyn-label-inside"],
  ])("places the label of %o with %j", (box, classes) => {
    expect(labelPlacement(box)).toBe(classes);
  });
});
