import { describe, expect, it } from "vitest";
import { createFakeCore, flush } from "../../../test/fakeCore";
import {
  approveFace,
  createSerialQueue,
  manualTag,
  photosToWrite,
  stampFieldsText,
  quickTagApprove,
  rejectFace,
  tagSync,
  undoRejection,
  untag,
  type ActionEnv,
  type IptcTag,
} from "../../../jobs/workspace/actions";
import { postDetectStamp } from "./install";
import type { Detection } from "../../../jobs/workspace/rules";

const FILE = "/photos/a.jpg";

let nextId = 1;
function det(over: Partial<Detection> = {}): Detection {
  return {
    id: nextId++,
    photo_id: 1,
    bbox_x: 0,
    bbox_y: 0,
    bbox_w: 0.1,
    bbox_h: 0.1,
    quality: 1,
    matched_subject_id: 7,
    matched_subject_name: "Ann",
    match_confidence: 0.5,
    match_source: "auto",
    ocr_number: null,
    ...over,
  };
}

// A core that keeps the photo's subjects, its file tags and the face decisions.
function world() {
  const core = createFakeCore();
  const state = {
    subjects: [] as number[],
    tags: [] as IptcTag[],
    sources: new Map<number, string>(),
    written: [] as string[][],
  };
  core.on("processing_list_photo_subjects", () => state.subjects.map((subject_id) => ({ photo_id: 1, subject_id, source: "manual" })));
  core.on("processing_set_photo_subjects", (a) => {
    state.subjects = [...(a.subjectIds as number[])];
    return null;
  });
  core.on("photo_iptc_tags_list", () => state.tags.map((t) => ({ ...t })));
  core.on("photo_iptc_tags_add_subject", (a) => {
    state.tags = state.tags.filter((t) => t.subject_id !== a.subjectId);
    state.tags.push({ tag_kind: "tagwise_subject", subject_id: a.subjectId as number });
    return null;
  });
  core.on("photo_iptc_tags_reject_subject", (a) => {
    state.tags = state.tags.filter((t) => t.subject_id !== a.subjectId);
    state.tags.push({ tag_kind: "rejected_subject", subject_id: a.subjectId as number });
    return null;
  });
  for (const [name, source] of [
    ["processing_confirm_face", "confirmed"],
    ["processing_reject_face", "rejected"],
    ["processing_reassign_face", "reassigned"],
  ] as const) {
    core.on(name, (a) => void state.sources.set(a.detectionId as number, source));
  }
  const toasts: [string, string][] = [];
  const env: ActionEnv = {
    invoke: core.invoke,
    toast: (message, level) => {
      toasts.push([message, level ?? ""]);
      return "";
    },
    writeThrough: async (paths) => {
      state.written.push(paths);
      return { photosWritten: paths.length, photosSkipped: 0 };
    },
    managedNames: () => ["ann"],
  };
  const tagOf = (id: number) => state.tags.find((t) => t.subject_id === id)?.tag_kind;
  return { core, state, env, toasts, tagOf };
}

describe("decisions mirrored into the file's tags", () => {
  it("approving an OCR-only face rejects its siblings on the same number first", async () => {
    const w = world();
    const face = det({ match_source: "ocr_only", ocr_number: "9", matched_subject_id: 1 });
    const sib = det({ match_source: "ocr_only", ocr_number: "9", matched_subject_id: 2 });
    const other = det({ match_source: "ocr_only", ocr_number: "4", matched_subject_id: 3 });
    await approveFace(w.env, face, [face, sib, other], FILE);
    expect(w.state.sources.get(sib.id)).toBe("rejected");
    expect(w.state.sources.get(other.id)).toBeUndefined();
    expect(w.state.sources.get(face.id)).toBe("confirmed");
    expect(w.tagOf(1)).toBe("tagwise_subject");
    expect(w.tagOf(2)).toBe("rejected_subject");
    expect(w.state.written).toEqual([[FILE]]);
  });

  it("rejecting a face rejects the subject's other faces on the photo and on the file", async () => {
    const w = world();
    const a = det({ matched_subject_id: 5 });
    const b = det({ matched_subject_id: 5 });
    const c = det({ matched_subject_id: 6 });
    await rejectFace(w.env, a, [a, b, c], FILE);
    expect([a, b, c].map((d) => w.state.sources.get(d.id))).toEqual(["rejected", "rejected", undefined]);
    expect(w.tagOf(5)).toBe("rejected_subject");
  });

  it("quick-tag approve moves the face to the chosen subject and rejects the old one", async () => {
    const w = world();
    const face = det({ matched_subject_id: 5 });
    await quickTagApprove(w.env, face, 6, [face], FILE);
    expect(w.core.named("processing_reassign_face")).toEqual([{ detectionId: face.id, subjectId: 6 }]);
    expect(w.tagOf(5)).toBe("rejected_subject");
    expect(w.tagOf(6)).toBe("tagwise_subject");
  });

  it("does not add a subject tag the file already holds", async () => {
    const w = world();
    w.state.tags = [{ tag_kind: "tagwise_subject", subject_id: 7 }];
    await approveFace(w.env, det(), [], FILE);
    expect(w.core.named("photo_iptc_tags_add_subject")).toEqual([]);
  });

  it("untag turns the subject's tag into a rejection, and undo brings it back confirmed", async () => {
    const w = world();
    await manualTag(w.env, 1, FILE, 4);
    await untag(w.env, 1, FILE, 4);
    expect(w.state.subjects).toEqual([]);
    expect(w.tagOf(4)).toBe("rejected_subject");

    const rejected = det({ matched_subject_id: 4, match_source: "rejected" });
    const kept = det({ matched_subject_id: 9, match_source: "rejected" });
    await undoRejection(w.env, 1, FILE, 4, [rejected, kept]);
    expect(w.state.sources.get(rejected.id)).toBe("confirmed");
    expect(w.state.sources.get(kept.id)).toBeUndefined();
    expect(w.state.subjects).toEqual([4]);
    expect(w.tagOf(4)).toBe("tagwise_subject");
  });

  it("a failed write-through is told, not thrown", async () => {
    const w = world();
    w.env.writeThrough = () => Promise.reject("disk full");
    await manualTag(w.env, 1, FILE, 4);
    expect(w.toasts).toEqual([["Metadata write failed: disk full", "error"]]);
  });

  it("files that refused the caption are told", async () => {
    const w = world();
    w.env.writeThrough = async () => ({ photosWritten: 0, photosSkipped: 2, errors: ["a.jpg: locked", "b.jpg: locked"] });
    await manualTag(w.env, 1, FILE, 4);
    expect(w.toasts).toEqual([["Metadata write failed: a.jpg: locked (and 1 more)", "error"]]);
  });
});

describe("manual tag queue", () => {
  it("two quick tags both land in the photo's list", async () => {
    const w = world();
    const held = w.core.hold("processing_list_photo_subjects");
    const queue = createSerialQueue();
    const first = queue.run(() => manualTag(w.env, 1, FILE, 1));
    const second = queue.run(() => manualTag(w.env, 1, FILE, 2));
    await flush();
    // The second read waits for the first write.
    expect(held).toHaveLength(1);
    held[0].resolve(w.state.subjects.map((subject_id) => ({ subject_id })));
    await flush();
    expect(held).toHaveLength(2);
    held[1].resolve(w.state.subjects.map((subject_id) => ({ subject_id })));
    await Promise.all([first, second]);
    expect(w.state.subjects).toEqual([1, 2]);
    expect(queue.busy()).toBe(false);
  });

  it("a failed job does not stop the next", async () => {
    const queue = createSerialQueue();
    const failed = queue.run(() => Promise.reject("boom"));
    const ok = queue.run(async () => 5);
    await expect(failed).rejects.toBe("boom");
    await expect(ok).resolves.toBe(5);
  });
});

describe("tag sync", () => {
  it("tags decided subjects the file holds neither as tag nor rejection", async () => {
    const w = world();
    w.state.tags = [{ tag_kind: "rejected_subject", subject_id: 2 }];
    const photos = [
      { id: 1, file_path: FILE },
      { id: 2, file_path: "/photos/b.jpg" },
    ];
    const dets = [
      det({ photo_id: 1, matched_subject_id: 1, match_source: "auto_approved" }),
      det({ photo_id: 1, matched_subject_id: 2, match_source: "confirmed" }),
      det({ photo_id: 1, matched_subject_id: 3, match_source: "auto" }),
      det({ photo_id: 3, matched_subject_id: 4, match_source: "confirmed" }),
    ];
    const result = await tagSync(w.env, photos, dets);
    expect(result).toEqual({ handled: [FILE], added: [1], failed: null });
    expect(w.core.named("photo_iptc_tags_add_subject")).toEqual([
      { filePath: FILE, subjectId: 1, source: "tagwise_confirm" },
    ]);
  });

  it("stops at the first failure and keeps the photos handled so far", async () => {
    const w = world();
    let n = 0;
    w.core.on("photo_iptc_tags_list", () => {
      if (++n === 2) throw "locked";
      return [];
    });
    const photos = [1, 2, 3].map((id) => ({ id, file_path: `/p/${id}.jpg` }));
    const dets = photos.map((p) => det({ photo_id: p.id, match_source: "confirmed" }));
    expect(await tagSync(w.env, photos, dets)).toEqual({ handled: ["/p/1.jpg"], added: [1], failed: "locked" });
  });
});

describe("what the sync after opening would write", () => {
  it.each([
    ["all enabled", [["UserComment", "{event_id}", true], ["Keywords", "{team}", true], ["PersonInImage", "{person_name}", true]], "EXIF UserComment, IPTC Keywords and XMP PersonInImage"],
    ["disabled and blank ones left out", [["Caption-Abstract", "{person_name}", false], ["Keywords", "  ", true], ["PersonInImage", "{person_name}", true]], "XMP PersonInImage"],
    ["nothing known", null, "the fields of the job's caption templates"],
  ])("names the template stamping's fields: %s", (_, fields, text) => {
    const list = fields === null ? null : (fields as [string, string, boolean][]).map(([target, template, enabled]) => ({ target, template, enabled }));
    expect(stampFieldsText(list)).toBe(text);
  });

  it("counts the photos tagged just now that Embed has not written", () => {
    const photos = [
      { id: 1, file_path: "/p/1.jpg", status: "matched" },
      { id: 2, file_path: "/p/2.jpg", status: "embedded" },
      { id: 3, file_path: "/p/3.jpg", status: "matched" },
    ];
    expect(photosToWrite(photos, [1, 2])).toEqual([1]);
    expect(photosToWrite(photos, [])).toEqual([]);
  });
});

describe("post-detection stamp", () => {
  it("tags the decided subjects, then writes the job's names into the files", async () => {
    const w = world();
    w.core.on("processing_list_photos", () => [{ id: 1, file_path: FILE }]);
    w.core.on("processing_list_review_queue", () => [det({ match_source: "auto_approved", matched_subject_id: 3 })]);
    w.core.on("processing_embed_job", () => ({ embedded: 1 }));
    await postDetectStamp(w.core.invoke)(4);
    expect(w.tagOf(3)).toBe("tagwise_subject");
    expect(w.core.calls.map((c) => c.name).slice(-2)).toEqual(["photo_iptc_tags_add_subject", "processing_embed_job"]);
  });

  it("writes nothing when no photo has a decided face, and fails on a tag failure", async () => {
    const w = world();
    w.core.on("processing_list_photos", () => [{ id: 1, file_path: FILE }]);
    w.core.on("processing_list_review_queue", () => [det({ match_source: "auto" })]);
    await postDetectStamp(w.core.invoke)(4);
    expect(w.core.named("processing_embed_job")).toEqual([]);

    w.core.on("processing_list_review_queue", () => [det({ match_source: "confirmed" })]);
    w.core.on("photo_iptc_tags_add_subject", () => {
      throw "locked";
    });
    await expect(postDetectStamp(w.core.invoke)(4)).rejects.toThrow("locked");
  });
});
