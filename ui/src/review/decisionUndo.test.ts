import { describe, expect, it } from "vitest";
import { createFakeCore } from "../test/fakeCore";
import { createDecisionHistory, noteDecision, restoreFileTags, type FileTag } from "./decisionUndo";

const FILE = "/shoot/a.jpg";

// A file's tags as the core keeps them: adding drops a rejection, rejecting drops a tag.
function tagCore(start: FileTag[]) {
  const core = createFakeCore();
  let tags = start.map((t) => ({ ...t }));
  let next = 100;
  core.on("photo_iptc_tags_list", () => tags.map((t) => ({ ...t })));
  core.on("photo_iptc_tags_add_subject", (a) => {
    tags = tags.filter((t) => t.subject_id !== a.subjectId);
    tags.push({ id: next++, tag_kind: "tagwise_subject", subject_id: a.subjectId as number, source: a.source as string });
    return null;
  });
  core.on("photo_iptc_tags_reject_subject", (a) => {
    tags = tags.filter((t) => t.subject_id !== a.subjectId);
    tags.push({ id: next++, tag_kind: "rejected_subject", subject_id: a.subjectId as number });
    return null;
  });
  core.on("photo_iptc_tags_remove", (a) => {
    tags = tags.filter((t) => t.id !== a.id);
    return null;
  });
  const kinds = () => tags.map((t) => `${t.subject_id}:${t.tag_kind}`).sort();
  return { core, set: (t: FileTag[]) => void (tags = t), kinds };
}

const tag = (id: number, subject: number, kind = "tagwise_subject"): FileTag => ({
  id,
  tag_kind: kind,
  subject_id: subject,
  source: "tagwise_confirm",
});

describe("taking a decision back", () => {
  it.each([
    ["a tag the decision added goes", [], [tag(1, 7)], []],
    ["a tag turned into a rejection comes back", [tag(1, 7)], [tag(2, 7, "rejected_subject")], ["7:tagwise_subject"]],
    ["a rejection that was lifted comes back", [tag(1, 7, "rejected_subject")], [tag(2, 7)], ["7:rejected_subject"]],
    [
      "other people and codes stay as they are",
      [tag(1, 7), { id: 3, tag_kind: "common_code", subject_id: null }],
      [tag(1, 7), tag(4, 8), { id: 3, tag_kind: "common_code", subject_id: null }],
      ["7:tagwise_subject", "null:common_code"],
    ],
  ])("puts the file's people tags back: %s", async (_, before, after, expected) => {
    const t = tagCore(after);
    await restoreFileTags(t.core.invoke, FILE, before);
    expect(t.kinds()).toEqual(expected);
  });

  it("notes the faces and the subject lists of their photos and of the photos named", async () => {
    const core = createFakeCore();
    core.on("processing_list_photo_subjects", (a) =>
      a.photoId === 1 ? [{ subject_id: 7, source: "auto_approved", confidence: null, subject_display_name: "Ann" }] : [],
    );
    const step = await noteDecision(core.invoke, "confirming Ann", [{ id: 5, photo_id: 1, match_source: "auto", matched_subject_id: 7 }], {
      photoIds: [2],
    });
    expect(step.photoIds).toEqual([1, 2]);
    expect(step.subjects).toEqual([{ photo_id: 1, subject_id: 7, source: "auto_approved", confidence: null }]);
    expect(step.faces).toEqual([{ id: 5, photo_id: 1, match_source: "auto", matched_subject_id: 7 }]);
  });

  it("keeps the latest steps up to its limit", () => {
    const h = createDecisionHistory(2);
    for (const what of ["a", "b", "c"]) h.push({ what, faces: [], photoIds: [], subjects: [] });
    expect(h.size()).toBe(2);
    expect(h.pop()?.what).toBe("c");
    expect(h.pop()?.what).toBe("b");
    expect(h.pop()).toBeUndefined();
  });
});
