// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Subject } from "../people/model";
import { AddFacesFlow } from "./AddFacesFlow";
import { AssignSubjectsDialog } from "./AssignSubjectsDialog";
import { EmbedMetadataControls } from "./EmbedMetadata";
import { ReferencePanel } from "./ReferencePanel";
import type { EnrollFolderResult, SubjectReference } from "./rules";
import { button, click, settle, startPage, text, toasts, type, type Page } from "./testHarness";

let page: Page;
beforeEach(() => {
  page = startPage();
});
afterEach(() => page.unmount());

const person: Subject = {
  id: 4,
  external_id: "bv0004",
  display_name: "Ana Ruiz",
  organization_id: 1,
  grade_or_year: null,
  team_or_group: "Varsity",
  is_staff: false,
  notes: null,
  category_id: null,
  subcategory_id: null,
  thumbnail_path: null,
  jersey_number: null,
  position: null,
  reference: null,
};

describe("the embed metadata controls", () => {
  it("confirms, shows the run's progress and reports the counts", async () => {
    let finish: (v: unknown) => void = () => undefined;
    page.core.on("processing_embed_job", () => new Promise((r) => (finish = r)));
    const finished = vi.fn();
    await page.render(<EmbedMetadataControls jobId={7} matchedCount={3} onFinished={finished} />);
    await click(button("Embed metadata (3)"));
    expect(text()).toContain("ExifTool will write metadata into every photo currently in the matched state (3 photos).");
    expect(text()).toContain("RAW files get an .xmp sidecar instead of being modified.");
    expect(text()).toContain("Backups are not created");
    await click(button("Embed now"));
    expect(page.core.named("processing_embed_job")).toEqual([{ jobId: 7 }]);
    expect(button("Embed metadata (3)").disabled).toBe(true);
    expect(document.querySelector('[role="progressbar"]')).toBeNull();
    page.core.emit("processing-progress", {
      job_id: 7,
      total: 3,
      completed: 1,
      current_path: "/shoot/IMG_1.jpg",
      current_status: "embedded",
      error_message: null,
    });
    await settle();
    const bar = document.querySelector('[role="progressbar"]')!;
    expect(bar.textContent).toBe("1 / 3 33% IMG_1.jpg");
    finish({ total: 3, embedded: 2, errored: 1, skipped: 0 });
    await settle();
    expect(toasts()).toContainEqual(["Embedded metadata in 2 of 3 (1 errored).", "error"]);
    expect(finished).toHaveBeenCalledTimes(1);
    expect(button("Embed metadata (3)").disabled).toBe(false);
    expect(document.querySelector('[role="progressbar"]')).toBeNull();
  });

  it("is disabled with no matched photos, and a failed run ends the busy state", async () => {
    page.core.on("processing_embed_job", () => {
      throw "ExifTool was not found";
    });
    await page.render(<EmbedMetadataControls jobId={7} matchedCount={0} onFinished={() => undefined} />);
    expect(button("Embed metadata (0)").disabled).toBe(true);
    page.unmount();
    page = startPage();
    page.core.on("processing_embed_job", () => {
      throw "ExifTool was not found";
    });
    await page.render(<EmbedMetadataControls jobId={7} matchedCount={2} onFinished={() => undefined} />);
    await click(button("Embed metadata (2)"));
    await click(button("Cancel"));
    expect(page.core.named("processing_embed_job")).toEqual([]);
    await click(button("Embed metadata (2)"));
    await click(button("Embed now"));
    expect(toasts()).toContainEqual(["Embed failed: ExifTool was not found", "error"]);
    expect(button("Embed metadata (2)").disabled).toBe(false);
  });
});

describe("the assign dialog", () => {
  const subjects = [
    { id: 4, display_name: "Ana Ruiz", external_id: "bv0004", team_or_group: "Varsity" },
    { id: 9, display_name: "Bo Li", external_id: "bv0009", team_or_group: null },
    { id: 2, display_name: "Cy Moe", external_id: "jv0002", team_or_group: "JV" },
  ];

  it("starts one photo from its subjects and saves the ticks in tick order", async () => {
    page.core.on("processing_set_photo_subjects", () => null);
    const closed = vi.fn();
    const saved = vi.fn();
    await page.render(
      <AssignSubjectsDialog photoIds={[31]} subjects={subjects} initialSubjectIds={[9]} onClose={closed} onSaved={saved} />,
    );
    expect(text()).toContain("Assign subject(s)");
    const box = (name: string) =>
      [...document.querySelectorAll("label")].find((l) => l.textContent?.includes(name))!.querySelector("input")!;
    expect(box("Bo Li").checked).toBe(true);
    expect(text()).toContain("bv0004 · Varsity");
    await click(box("Cy Moe"));
    await click(box("Ana Ruiz"));
    await click(button("Save (3)"));
    expect(page.core.named("processing_set_photo_subjects")).toEqual([{ photoId: 31, subjectIds: [9, 2, 4] }]);
    expect(toasts()).toContainEqual(["Assigned 3 subjects to 1 photo", "success"]);
    expect(closed).toHaveBeenCalled();
    expect(saved).toHaveBeenCalled();
  });

  it("clears several photos at once and reports a failed save", async () => {
    let fail = true;
    page.core.on("processing_set_photo_subjects_bulk", () => {
      if (fail) throw "FOREIGN KEY constraint failed";
      return null;
    });
    const saved = vi.fn();
    await page.render(
      <AssignSubjectsDialog photoIds={[1, 2]} subjects={subjects} initialSubjectIds={[9]} onClose={() => undefined} onSaved={saved} />,
    );
    expect(text()).toContain("Bulk assign — 2 photos selected");
    expect(button("Save (0)")).toBeTruthy();
    await click(button("Save (0)"));
    expect(toasts()).toContainEqual(["Save failed: FOREIGN KEY constraint failed", "error"]);
    expect(saved).not.toHaveBeenCalled();
    fail = false;
    await click(button("Clear all"));
    expect(page.core.named("processing_set_photo_subjects_bulk").at(-1)).toEqual({ photoIds: [1, 2], subjectIds: [] });
    expect(toasts()).toContainEqual(["Subjects cleared", "success"]);
    expect(saved).toHaveBeenCalledTimes(1);
  });

  it("filters by name, person id or team and says why the list is empty", async () => {
    await page.render(
      <AssignSubjectsDialog photoIds={[1]} subjects={subjects} onClose={() => undefined} onSaved={() => undefined} />,
    );
    const filter = document.querySelector('input[aria-label="Filter subjects"]') as HTMLInputElement;
    type(filter, "jv");
    await settle();
    expect(document.querySelectorAll("li")).toHaveLength(1);
    type(filter, "VARS");
    await settle();
    expect(text()).toContain("Ana Ruiz");
    type(filter, "zzz");
    await settle();
    expect(text()).toContain("No subjects match the filter.");
    page.unmount();
    page = startPage();
    await page.render(<AssignSubjectsDialog photoIds={[1]} subjects={[]} onClose={() => undefined} onSaved={() => undefined} />);
    expect(text()).toContain("No subjects in this organization.");
  });
});

const answer = (extra: Partial<EnrollFolderResult>): EnrollFolderResult => ({
  subject_id: 4,
  files_scanned: 1,
  embeddings_added: 0,
  no_face: 0,
  errored: 0,
  gated: 0,
  duplicates: 0,
  poor: 0,
  poor_paths: [],
  skipped_unsupported: 0,
  ...extra,
});

describe("the add-faces flow", () => {
  it("enrols file by file and shows the summary when nothing was poor", async () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => undefined);
    page.core.on("processing_enroll_subject_from_folder", (a) => {
      if (a.folder === "/h/broken.jpg") throw "disk I/O error";
      return a.folder === "/h/a.jpg" ? answer({ embeddings_added: 1 }) : answer({ duplicates: 1 });
    });
    const start = vi.fn();
    const done = vi.fn();
    await page.render(
      <AddFacesFlow subject={person} files={["/h/a.jpg", "/h/broken.jpg", "/h/c.jpg"]} onStart={start} onDone={done} />,
    );
    expect(page.core.named("processing_enroll_subject_from_folder")).toEqual([
      { subjectId: 4, folder: "/h/a.jpg", recursive: false, allowPoor: false },
      { subjectId: 4, folder: "/h/broken.jpg", recursive: false, allowPoor: false },
      { subjectId: 4, folder: "/h/c.jpg", recursive: false, allowPoor: false },
    ]);
    expect(start).toHaveBeenCalledTimes(1);
    expect(done).toHaveBeenCalledTimes(1);
    expect(toasts()).toEqual([["Added 1 good reference · 1 already covered by a reference · 1 errored", "error"]]);
    expect(err).toHaveBeenCalledWith("enroll /h/broken.jpg failed:", "disk I/O error");
    err.mockRestore();
  });

  it.each([
    ["Add anyway", "Added 1 good reference · added 2 poor references", "success"],
    ["Don’t add", "Added 1 good reference · 2 poor references not added", "success"],
  ])("asks about poor faces; %s gives the summary", async (choice, summary, kind) => {
    page.core.on("processing_enroll_subject_from_folder", (a) => {
      if (a.allowPoor) return answer({ embeddings_added: 1 });
      if (a.folder === "/h/a.jpg") return answer({ embeddings_added: 1 });
      return answer({ poor: 1, poor_paths: [a.folder as string] });
    });
    const done = vi.fn();
    await page.render(
      <AddFacesFlow subject={person} files={["/h/a.jpg", "/h/p1.jpg", "/h/p2.jpg"]} onStart={() => undefined} onDone={done} />,
    );
    expect(text()).toContain("2 poor references");
    expect(text()).toContain("These faces don't look much like Ana Ruiz’s other references.");
    expect(text()).toContain("1 good reference was added. You can remove any reference later in Faces & references.");
    expect(document.querySelectorAll(".vyn-poor-grid img")).toHaveLength(2);
    expect(done).not.toHaveBeenCalled();
    await click(button(choice));
    const second = page.core.named("processing_enroll_subject_from_folder").slice(3);
    expect(second.map((a) => [a.folder, a.allowPoor])).toEqual(
      choice === "Add anyway" ? [["/h/p1.jpg", true], ["/h/p2.jpg", true]] : [],
    );
    expect(toasts()).toEqual([[summary, kind]]);
    expect(done).toHaveBeenCalledTimes(1);
  });

  it("shows six poor images and counts the rest", async () => {
    const files = Array.from({ length: 8 }, (_, i) => `/h/p${i}.jpg`);
    page.core.on("processing_enroll_subject_from_folder", (a) => answer({ poor: 1, poor_paths: [a.folder as string] }));
    await page.render(<AddFacesFlow subject={person} files={files} onStart={() => undefined} onDone={() => undefined} />);
    expect(document.querySelectorAll(".vyn-poor-grid img")).toHaveLength(6);
    expect(text()).toContain("+2 more");
  });
});

const reference = (id: number, extra: Partial<SubjectReference> = {}): SubjectReference => ({
  id,
  subject_id: 4,
  source_image_path: `/h/head${id}.jpg`,
  quality_score: 0.912,
  created_at: "2026-01-02 10:00:00",
  detection_id: null,
  photo_path: null,
  bbox_x: null,
  bbox_y: null,
  bbox_w: null,
  bbox_h: null,
  thumb_path: `/data/ref_thumbs/${id}.jpg`,
  ...extra,
});

describe("the faces & references panel", () => {
  it("lists headshots and alternates, sets the main photo and deletes on consent", async () => {
    page.core.on("processing_list_subject_embeddings", () => [
      reference(1),
      reference(2, { source_image_path: "alternate:detection_id=55", detection_id: 55, quality_score: null }),
    ]);
    page.core.on("processing_set_subject_main_face", () => "/data/thumbnails/4.jpg");
    page.core.on("processing_delete_subject_embedding", () => null);
    page.core.on("plugin:dialog.confirm", () => true);
    const changed = vi.fn();
    await page.render(<ReferencePanel subject={person} onChanged={changed} />);
    expect(page.core.named("processing_list_subject_embeddings")).toEqual([{ subjectId: 4 }]);
    const card = (id: number) => document.querySelector(`[data-reference="${id}"]`)!;
    expect(card(1).textContent).toContain("Headshot");
    expect(card(1).textContent).toContain("head1.jpg");
    expect(card(1).textContent).toContain("quality 0.91");
    expect(card(2).textContent).toContain("Alternate");
    expect(card(2).textContent).toContain("detection #55");
    expect(text()).toContain("no photo");

    await click(button("Set as main", card(2)));
    expect(page.core.named("processing_set_subject_main_face")).toEqual([{ subjectId: 4, embeddingId: 2 }]);
    expect(document.querySelector(".vyn-ref-main-box img")!.getAttribute("src")).toMatch(/thumbnails\/4\.jpg\?v=1$/);
    expect(toasts()).toContainEqual(["Main photo updated", "success"]);

    await click(button("Delete", card(1)));
    expect(page.core.named("plugin:dialog.confirm")[0].message).toBe("Remove this reference photo from the matching pool?");
    expect(page.core.named("processing_delete_subject_embedding")).toEqual([{ embeddingId: 1 }]);
    expect(document.querySelector('[data-reference="1"]')).toBeNull();
    expect(toasts()).toContainEqual(["Reference removed", "success"]);
    expect(changed).toHaveBeenCalledTimes(2);
  });

  it("shows an alternate without thumbnail or photo as having no source image", async () => {
    page.core.on("processing_list_subject_embeddings", () => [
      reference(3, { source_image_path: "alternate:detection_id=9", detection_id: 9, thumb_path: null }),
      reference(4, { thumb_path: null }),
    ]);
    page.core.on("browse_preview", (a) => `/cache/previews/${String(a.filePath).split("/").pop()}`);
    await page.render(<ReferencePanel subject={person} onChanged={() => undefined} />);
    expect(document.querySelector('[data-reference="3"]')!.textContent).toContain("no source image");
    expect(page.core.named("browse_preview")).toEqual([{ filePath: "/h/head4.jpg" }]);
    expect(document.querySelector('[data-reference="4"] img')!.getAttribute("src")).toMatch(/previews\/head4\.jpg$/);
  });

  it("keeps a reference when the question is declined, and says when there are none", async () => {
    page.core.on("processing_list_subject_embeddings", () => [reference(1)]);
    page.core.on("plugin:dialog.confirm", () => false);
    await page.render(<ReferencePanel subject={person} onChanged={() => undefined} />);
    await click(button("Delete"));
    expect(page.core.named("processing_delete_subject_embedding")).toEqual([]);
    page.unmount();
    page = startPage();
    page.core.on("processing_list_subject_embeddings", () => []);
    await page.render(<ReferencePanel subject={person} onChanged={() => undefined} />);
    expect(text()).toContain('No reference photos. Use "+ Add faces…" or index a headshot to populate this person.');
  });

  it("picks files with the decodable extensions and enrols them", async () => {
    page.core.on("processing_list_subject_embeddings", () => []);
    page.core.on("formats_supported", () => ({ decodable: ["jpg", "png"], metadata_only: [], raw: ["nef"] }));
    page.core.on("plugin:dialog.open", () => ["/h/new.jpg"]);
    page.core.on("processing_enroll_subject_from_folder", () => answer({ embeddings_added: 1 }));
    const changed = vi.fn();
    await page.render(<ReferencePanel subject={person} onChanged={changed} />);
    await click(button("+ Add faces…"));
    expect(page.core.named("plugin:dialog.open")).toEqual([
      { multiple: true, filters: [{ name: "Images", extensions: ["jpg", "png"] }] },
    ]);
    expect(page.core.named("processing_enroll_subject_from_folder")).toEqual([
      { subjectId: 4, folder: "/h/new.jpg", recursive: false, allowPoor: false },
    ]);
    expect(toasts()).toContainEqual(["Added 1 good reference", "success"]);
    expect(page.core.named("processing_list_subject_embeddings")).toHaveLength(2);
    expect(changed).toHaveBeenCalledTimes(1);
  });

  it("says when the formats cannot be read, without opening a dialog", async () => {
    page.core.on("processing_list_subject_embeddings", () => {
      throw "no such table";
    });
    page.core.on("formats_supported", () => {
      throw "busy";
    });
    await page.render(<ReferencePanel subject={person} onChanged={() => undefined} />);
    expect(toasts()).toContainEqual(["Faces load failed: no such table", "error"]);
    await click(button("+ Add faces…"));
    expect(toasts()).toContainEqual(["Could not read supported formats: busy", "error"]);
    expect(page.core.named("plugin:dialog.open")).toEqual([]);
    expect(button("+ Add faces…").disabled).toBe(false);
  });
});
