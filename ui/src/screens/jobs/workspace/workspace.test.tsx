// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { forgetPreviews } from "../../../review/preview";
import { activityLog } from "../../../services/activity/activityLog";
import { clearTraceForTests, traceEntries } from "../../../core/traceLog";
import { ToastProvider } from "../../../services/toast/ToastProvider";
import { installFakeBridge } from "../../../test/fakeBridge";
import { job, subject } from "../testFixtures";
import { JobWorkspace } from "./JobWorkspace";
import type { Detection } from "../../../jobs/workspace/rules";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let core: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;
let dets: Detection[];
let tags: Map<string, { id?: number; tag_kind: string; subject_id: number }[]>;

const photoList = Array.from({ length: 12 }, (_, i) => ({
  id: 100 + i,
  job_id: 1,
  file_path: `/shoot/p${String(i + 1).padStart(2, "0")}.jpg`,
  status: "matched",
}));

function face(id: number, photoId: number, subjectId: number, over: Partial<Detection> = {}): Detection {
  return {
    id,
    photo_id: photoId,
    bbox_x: 0.1,
    bbox_y: 0.1,
    bbox_w: 0.2,
    bbox_h: 0.2,
    quality: 0.9,
    matched_subject_id: subjectId,
    matched_subject_name: subjectId === 7 ? "Ada Brook" : "Ben Cole",
    match_confidence: 0.5,
    match_source: "auto",
    ocr_number: null,
    ...over,
  };
}

const setSource = (id: number, source: string) => {
  dets = dets.map((d) => (d.id === id ? { ...d, match_source: source } : d));
};

beforeEach(() => {
  localStorage.clear();
  core = installFakeBridge();
  activityLog.clear();
  forgetPreviews();
  dets = [face(1, 100, 7), face(2, 101, 8), face(3, 102, 7, { match_source: "auto_approved", match_confidence: 0.9 })];
  tags = new Map();
  core.on("settings_get", () => null);
  core.on("settings_set", () => null);
  core.on("labs_status", () => ({ references_v2: false }));
  core.on("code_sets_list", () => []);
  core.on("jobs_get", (a) => (a.id === 1 ? job() : null));
  core.on("jobs_auto_threshold", () => 0.6499999761581421);
  core.on("subjects_list_by_org", () => [subject(7, "Ada Brook"), subject(8, "Ben Cole")]);
  core.on("assignments_list_for_job", () => []);
  core.on("categories_list", () => []);
  core.on("processing_list_photos", () => photoList);
  core.on("processing_list_review_queue", () => dets);
  core.on("processing_list_photo_subjects", () => []);
  core.on("photo_iptc_tags_list", (a) => tags.get(a.filePath as string) ?? []);
  core.on("photo_iptc_tags_add_subject", (a) => {
    const list = (tags.get(a.filePath as string) ?? []).filter((t) => t.subject_id !== a.subjectId);
    tags.set(a.filePath as string, [...list, { tag_kind: "tagwise_subject", subject_id: a.subjectId as number }]);
    return null;
  });
  core.on("photo_iptc_tags_reject_subject", (a) => {
    const list = (tags.get(a.filePath as string) ?? []).filter((t) => t.subject_id !== a.subjectId);
    tags.set(a.filePath as string, [...list, { tag_kind: "rejected_subject", subject_id: a.subjectId as number }]);
    return null;
  });
  core.on("processing_confirm_face", (a) => setSource(a.detectionId as number, "confirmed"));
  core.on("processing_reject_face", (a) => setSource(a.detectionId as number, "rejected"));
  core.on("browse_preview", () => {
    throw "none";
  });
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
// Each case's own token: a case that ran out of time is still awaiting when
// the next one starts, and must stop there instead of pressing keys into the
// next case's page.
let caseToken = {};
afterEach(() => {
  caseToken = {};
  act(() => root.unmount());
  host.remove();
  document.body.innerHTML = "";
});

const settle = async (rounds = 8) => {
  const mine = caseToken;
  for (let i = 0; i < rounds; i++) {
    await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
    if (mine !== caseToken) throw new Error("this case ended before it finished");
  }
};
const text = () => document.body.textContent ?? "";
const position = () => document.querySelector("[data-position]")?.textContent;
const fileShown = () => document.querySelector(".vyn-workspace-footer .vyn-photo-name")?.textContent;
const toasts = () => activityLog.view().entries.map((e) => [e.message, e.level]);
async function key(k: string, init: KeyboardEventInit = {}) {
  act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init })));
  await settle();
}
function button(label: string): HTMLButtonElement {
  const b = [...document.querySelectorAll("button")].find((x) => x.textContent?.trim().startsWith(label));
  if (!b) throw new Error(`no button "${label}" in: ${text()}`);
  return b;
}

async function show(state: unknown) {
  const router = createMemoryRouter(
    [
      { path: "/jobs/:id/workspace", element: <JobWorkspace /> },
      { path: "*", element: <p>elsewhere</p> },
    ],
    { initialEntries: [{ pathname: "/jobs/1/workspace", state }] },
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

describe("Job workspace", () => {
  it("opens the tenth photo for photoIndex 9 and moves with the arrow keys", async () => {
    await show({ origin: "jobs", photoIndex: 9 });
    expect(position()).toBe("10 / 12");
    expect(fileShown()).toBe("p10.jpg");
    await key("ArrowRight");
    expect(fileShown()).toBe("p11.jpg");
    await key("b", { ctrlKey: true });
    await key("b", { ctrlKey: true });
    expect(fileShown()).toBe("p09.jpg");
  });

  it("approves with 'a', mirrors into the file's tags, and slides the next review photo in", async () => {
    await show({ origin: "jobs" });
    act(() => button("Review").click());
    await settle();
    expect(position()).toBe("1 / 2");
    await key("a");
    expect(core.named("processing_confirm_face")).toEqual([{ detectionId: 1 }]);
    expect(tags.get("/shoot/p01.jpg")).toEqual([{ tag_kind: "tagwise_subject", subject_id: 7 }]);
    expect(toasts()).toContainEqual(["Approved 1 match", "success"]);
    expect(position()).toBe("1 / 1");
    expect(fileShown()).toBe("p02.jpg");
    await key("r");
    expect(core.named("processing_reject_face")).toEqual([{ detectionId: 2 }]);
    expect(tags.get("/shoot/p02.jpg")).toEqual([{ tag_kind: "rejected_subject", subject_id: 8 }]);
    expect(text()).toContain("No photos match the “Review” filter.");
  });

  it("keeps a visited photo while auto-advance is off", async () => {
    core.on("settings_get", (a) => (a.key === "review_auto_advance" ? "false" : null));
    await show({ origin: "jobs" });
    act(() => button("Review").click());
    await settle();
    await key("a");
    expect(position()).toBe("1 / 2");
    expect(fileShown()).toBe("p01.jpg");
  });

  it("syncs decided faces into the photos' tags once after opening", async () => {
    await show(null);
    expect(core.named("photo_iptc_tags_add_subject")).toEqual([
      { filePath: "/shoot/p03.jpg", subjectId: 7, source: "tagwise_confirm" },
    ]);
  });

  describe("opening leaves the originals alone", () => {
    const writes = () => [...core.named("metadata_apply"), ...core.named("processing_embed_job")];
    const dialog = () => document.querySelector('[role="dialog"]');
    beforeEach(() => {
      // Three decided photos: one tagged already, one stamped by Embed, one new.
      dets = [
        face(1, 100, 7, { match_source: "confirmed" }),
        face(2, 101, 8, { match_source: "auto_approved", match_confidence: 0.9 }),
        face(3, 102, 7, { match_source: "auto_approved", match_confidence: 0.9 }),
        face(4, 103, 8, { match_source: "reassigned" }),
      ];
      tags.set("/shoot/p01.jpg", [{ tag_kind: "tagwise_subject", subject_id: 7 }]);
      core.on("processing_list_photos", () =>
        photoList.map((p) => (p.id === 101 ? { ...p, status: "embedded" } : p)),
      );
      core.on("templates_effective_for_job", () => ({
        source: "app_default",
        set: {
          version: 1,
          joiner: "; ",
          fields: [
            { target: "UserComment", template: "{event_id}", enabled: true },
            { target: "Keywords", template: "{person_name}, {team}", enabled: true },
            { target: "Caption-Abstract", template: "{person_name}", enabled: false },
            { target: "PersonInImage", template: "{person_name}", enabled: true },
          ],
        },
      }));
      core.on("processing_embed_job", (a) => ({
        total: (a.photoIds as number[]).length,
        embedded: (a.photoIds as number[]).length,
        errored: 0,
        skipped: 0,
      }));
    });

    it("asks once, naming how many photos and which fields, and writes nothing until told", async () => {
      await show(null);
      expect(writes()).toEqual([]);
      expect(dialog()?.textContent).toContain("Write names into 2 photos?");
      expect(dialog()?.textContent).toContain(
        "2 photos of this job have approved names that are not in their files yet. Writing changes the original files: EXIF UserComment, IPTC Keywords and XMP PersonInImage.",
      );
      act(() => button("Write 2 photos").click());
      await settle();
      expect(core.named("processing_embed_job")).toEqual([{ jobId: 1, photoIds: [102, 103] }]);
      expect(core.named("metadata_apply")).toEqual([]);
      expect(toasts()).toContainEqual(["Metadata written to 2 photos", "success"]);
    });

    it("after Reprocess writes the newly decided photos through the template stamping without asking", async () => {
      await show(null);
      act(() => button("Leave it to Embed").click());
      await settle();
      core.on("processing_detect_job", () => {
        dets = [...dets, face(9, 104, 7, { match_source: "auto_approved", match_confidence: 0.9 })];
        return { processed: 12, faces_total: 5, auto_approved: 3, review: 0, unmatched: 0, errored: 0 };
      });
      act(() => button("Reprocess").click());
      await settle();
      expect(dialog()).toBeNull();
      expect(core.named("processing_embed_job")).toEqual([{ jobId: 1, photoIds: [104] }]);
      expect(core.named("metadata_apply")).toEqual([]);
    });

    it("leaves it to Embed, and the next opening has nothing to ask", async () => {
      await show(null);
      act(() => button("Leave it to Embed").click());
      await settle();
      expect(dialog()).toBeNull();
      act(() => root.unmount());
      root = createRoot(host);
      await show(null);
      expect(dialog()).toBeNull();
      expect(writes()).toEqual([]);
    });
  });

  it("takes the last decision back with Ctrl+Z through the shared undo, file tags included", async () => {
    core.on("processing_list_photo_subjects", (a) => (a.photoId === 100 ? [{ subject_id: 7, source: "manual", confidence: null }] : []));
    core.on("processing_restore_face_decisions", (a) => {
      for (const f of a.faces as { id: number; match_source: string }[]) setSource(f.id, f.match_source);
      return { faces: 1, photos: 0 };
    });
    let tagId = 1;
    core.on("photo_iptc_tags_add_subject", (a) => {
      const list = (tags.get(a.filePath as string) ?? []).filter((t) => t.subject_id !== a.subjectId);
      tags.set(a.filePath as string, [...list, { id: tagId++, tag_kind: "tagwise_subject", subject_id: a.subjectId as number }]);
      return null;
    });
    core.on("photo_iptc_tags_remove", (a) => {
      for (const [file, list] of tags) tags.set(file, list.filter((t) => t.id !== a.id));
      return null;
    });
    await show({ origin: "jobs" });
    act(() => button("Leave it to Embed").click());
    await settle();
    expect(fileShown()).toBe("p01.jpg");
    await key("a");
    expect(tags.get("/shoot/p01.jpg")).toEqual([{ id: 2, tag_kind: "tagwise_subject", subject_id: 7 }]);
    await key("z", { ctrlKey: true });
    expect(core.named("processing_restore_face_decisions")).toEqual([
      {
        faces: [{ id: 1, match_source: "auto", matched_subject_id: 7 }],
        photoIds: [100],
        photoSubjects: [{ photo_id: 100, subject_id: 7, source: "manual", confidence: null }],
      },
    ]);
    // The tag the approval added is gone again.
    expect(core.named("photo_iptc_tags_remove")).toEqual([{ id: 2 }]);
    expect(tags.get("/shoot/p01.jpg")).toEqual([]);
    expect(toasts()).toContainEqual(["Undid approving 1 match", "info"]);
  });

  it.each([
    [{ origin: "jobs" }, "/jobs/1"],
    [null, "/browse"],
  ])("Escape from %j goes to %s", async (state, path) => {
    const router = await show(state);
    // Opening asks about the decided photo first.
    act(() => button("Leave it to Embed").click());
    await settle();
    await key("Escape");
    expect(router.state.location.pathname).toBe(path);
  });

  it("going back to a gallery leaves its folder for the browse screen", async () => {
    const router = await show({ origin: "gallery", folder: "/shoot" });
    act(() => button("← Back").click());
    await settle();
    expect(router.state.location.pathname).toBe("/browse");
    expect(localStorage.getItem("vyn-local.browse.openFolderOnMount")).toBe("/shoot");
  });

  it("tags two roster cards clicked quickly, both kept", async () => {
    let held: number[] = [];
    core.on("processing_list_photo_subjects", () => held.map((subject_id) => ({ photo_id: 100, subject_id, source: "manual" })));
    core.on("processing_set_photo_subjects", (a) => {
      held = [...(a.subjectIds as number[])];
      return null;
    });
    dets = [];
    await show({ origin: "jobs" });
    const cards = [...document.querySelectorAll<HTMLButtonElement>(".vyn-roster-card")];
    expect(cards).toHaveLength(2);
    act(() => {
      cards[0].click();
      cards[1].click();
    });
    await settle(20);
    expect(held.sort()).toEqual([7, 8]);
    expect(tags.get("/shoot/p01.jpg")?.map((t) => t.subject_id).sort()).toEqual([7, 8]);
  });

  it("goes to Browse for a missing job", async () => {
    core.on("jobs_get", () => null);
    const router = await show(null);
    expect(toasts()).toContainEqual(["Job not found", "error"]);
    expect(router.state.location.pathname).toBe("/browse");
  });
});

describe("the workspace's metadata column", () => {
  let headline: Map<string, string>;
  let applyFails: boolean;
  beforeEach(() => {
    clearTraceForTests();
    headline = new Map();
    applyFails = false;
    core.on("metadata_read_for_photos", (a) =>
      (a.filePaths as string[]).map((file_path) => ({
        file_path,
        tags: { "XMP-photoshop:Headline": headline.get(file_path) ?? "" },
      })),
    );
    core.on("metadata_apply", (a) => {
      if (applyFails) throw "disk full";
      for (const f of a.fields as { tag: string; value: string }[])
        if (f.tag === "XMP-photoshop:Headline") headline.set((a.filePaths as string[])[0], f.value);
      return (a.filePaths as string[]).map((file_path) => ({ file_path, ok: true }));
    });
  });

  function typeHeadline(value: string) {
    const el = document.getElementById("vyn-photo-meta-headline") as HTMLInputElement;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    act(() => {
      el.focus();
      setter.call(el, value);
      el.dispatchEvent(new Event("input", { bubbles: true }));
    });
  }
  const lines = () => traceEntries().map((e) => e.msg.replace(/\d+ms/, "_ms"));

  it("saves an edit before moving, and a failed save keeps the photo", async () => {
    await show({ origin: "jobs" });
    typeHeadline("Late winner");
    await key("n", { ctrlKey: true });
    expect(headline.get("/shoot/p01.jpg")).toBe("Late winner");
    expect(fileShown()).toBe("p02.jpg");
    expect(lines()).toEqual(["Ctrl+N/Ctrl+B save _ms", "Ctrl+N/Ctrl+B dispatched _ms (dirty=true, caret=headline)"]);
    // The same field has the caret on the next photo.
    expect(document.activeElement?.id).toBe("vyn-photo-meta-headline");

    clearTraceForTests();
    applyFails = true;
    typeHeadline("Not written");
    await key("n", { ctrlKey: true });
    expect(fileShown()).toBe("p02.jpg");
    expect(lines()).toEqual(["Ctrl+N/Ctrl+B save _ms", "Ctrl+N/Ctrl+B halted — save failed"]);
    expect(toasts()).toContainEqual(["Couldn't save the metadata: disk full", "error"]);
  });

  it.each([
    ["Cancel", "/jobs/1/workspace", undefined],
    ["Discard", "/jobs/1", undefined],
    ["Save and close", "/jobs/1", "Kept"],
  ])("leaving with edits asks first: %s", async (choice, path, written) => {
    const router = await show({ origin: "jobs" });
    typeHeadline("Kept");
    act(() => button("← Back").click());
    await settle();
    expect(text()).toContain("This photo has edits that haven't been written to the file yet.");
    act(() => button(choice).click());
    await settle();
    expect(router.state.location.pathname).toBe(path);
    expect(headline.get("/shoot/p01.jpg")).toBe(written);
  });

  it("a decision is written through into the caption fields", async () => {
    core.on("settings_get", (a) => (a.key === "iptc_default_template" ? JSON.stringify({ persons: "{person_name}" }) : null));
    core.on("subjects_get", (a) => subject(a.id as number, a.id === 7 ? "Ada Brook" : "Ben Cole"));
    await show({ origin: "jobs" });
    const before = core.named("metadata_apply").length;
    await key("a");
    const writes = core.named("metadata_apply").slice(before);
    expect(writes).toContainEqual({
      filePaths: ["/shoot/p01.jpg"],
      fields: [{ tag: "XMP-iptcExt:PersonInImage", value: "Ada Brook", list: true }],
    });
  });
});

