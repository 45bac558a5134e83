import { describe, expect, it } from "vitest";
import { chipText, movedOrder } from "./PhotoTagList";
import {
  quickTagCode,
  quickTagRow,
  recordConfirmedSubject,
  recordConfirmedSubjects,
  type PhotoIptcTag,
} from "./tagRoutines";

const tag = (t: Partial<PhotoIptcTag>): PhotoIptcTag => ({
  id: 1,
  file_path: "/f/a.jpg",
  tag_kind: "csv_roster",
  roster_id: 1,
  roster_code: null,
  subject_id: null,
  source: "user",
  roster_version_id: null,
  frozen_json: null,
  hide_number: false,
  qualifier: null,
  ...t,
});

function fakeCore(tags: PhotoIptcTag[]) {
  const calls: [string, Record<string, unknown>][] = [];
  const call = (async (name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args]);
    return name === "photo_iptc_tags_list" ? tags : null;
  }) as never;
  return { calls, call, adds: () => calls.filter(([n]) => n !== "photo_iptc_tags_list") };
}

describe("recording Tagwise decisions", () => {
  it("adds a confirmed subject once", async () => {
    const core = fakeCore([tag({ tag_kind: "tagwise_subject", subject_id: 7 })]);
    await recordConfirmedSubject("/f/a.jpg", 7, core.call);
    await recordConfirmedSubject("/f/a.jpg", 8, core.call);
    expect(core.adds()).toEqual([
      ["photo_iptc_tags_add_subject", { filePath: "/f/a.jpg", subjectId: 8, source: "tagwise_confirm" }],
    ]);
  });

  it("skips subjects already tagged or rejected and says whether it added any", async () => {
    const core = fakeCore([
      tag({ tag_kind: "tagwise_subject", subject_id: 1 }),
      tag({ id: 2, tag_kind: "rejected_subject", subject_id: 2 }),
    ]);
    expect(await recordConfirmedSubjects("/f/a.jpg", [1, 2], core.call)).toBe(false);
    expect(await recordConfirmedSubjects("/f/a.jpg", [2, 3, 3], core.call)).toBe(true);
    expect(core.adds().map(([, a]) => a.subjectId)).toEqual([3]);
  });

  it("a quick code only adds, and answers whether it did", async () => {
    const core = fakeCore([tag({ tag_kind: "common_code", roster_id: null, roster_code: "HND" })]);
    const row = { code: "hnd", columns: ["hnd", "Handshake", "", "", "", "extra"] };
    expect(await quickTagCode("/f/a.jpg", row, {}, core.call)).toBe(false);
    expect(await quickTagCode("/f/a.jpg", { ...row, code: "td" }, { source: "voice_memo" }, core.call)).toBe(true);
    expect(core.adds()).toEqual([
      [
        "photo_iptc_tags_add_common_code",
        { filePath: "/f/a.jpg", code: "td", source: "voice_memo", frozenJson: JSON.stringify(["hnd", "Handshake", "", "", ""]) },
      ],
    ]);
  });
});

describe("quick tag of a roster row", () => {
  const row = { rosterId: 4, versionId: 9, shortcode: "12", name: "Ana Diaz" };
  it("twice removes it again", async () => {
    const first = fakeCore([]);
    expect(await quickTagRow("/f/a.jpg", row, {}, first.call)).toEqual({ kind: "added" });
    expect(first.adds()).toEqual([
      [
        "photo_iptc_tags_add_csv_row",
        { filePath: "/f/a.jpg", rosterId: 4, rosterCode: "12", source: "quick_tag", rosterVersionId: 9, hideNumber: false },
      ],
    ]);
    const second = fakeCore([tag({ id: 33, roster_id: 4, roster_code: "12" })]);
    expect(await quickTagRow("/f/a.jpg", row, {}, second.call)).toEqual({ kind: "removed" });
    expect(second.adds()).toEqual([["photo_iptc_tags_remove", { id: 33 }]]);
  });

  it.each([
    [false, false, "Ana Diaz is already tagged", 0],
    [false, true, "Ana Diaz — number hidden", 1],
    [true, false, "Ana Diaz — number shown", 1],
  ])("additively with the number hidden %s and asked %s", async (was, asked, text, writes) => {
    const core = fakeCore([tag({ roster_id: 4, roster_code: "12", hide_number: was })]);
    const out = await quickTagRow("/f/a.jpg", row, { additive: true, hideNumber: asked, source: "voice_memo" }, core.call);
    expect(out).toMatchObject({ kind: "notice", text });
    expect(core.adds()).toHaveLength(writes);
  });
});

describe("the photo panel's chips", () => {
  const names = new Map([["12", "Ana Diaz"]]);
  it.each([
    [tag({ roster_code: "12" }), "Ana Diaz", "12 — Ana Diaz"],
    [tag({ roster_code: "99" }), "99", "99 — not in the bound roster, so nothing resolves from it"],
    [tag({ roster_code: "12", hide_number: true }), "Ana Diaz", "12 — Ana Diaz\nTagged without the jersey number"],
    [tag({ tag_kind: "tagwise_subject", subject_id: 5 }), "Subject #5", "Subject #5 — tagged through Tagwise; this subject no longer resolves to a name"],
    [tag({ tag_kind: "common_code", roster_code: "hnd", frozen_json: '["Handshake","","","",""]' }), "hnd", "hnd — Handshake"],
    [tag({ tag_kind: "common_code", roster_code: "zz" }), "zz", "zz — no phrase for this code in the assigned sets"],
  ])("%#", (t, label, title) => expect(chipText(t, names, new Map())).toEqual({ label, title }));

  it("moves a chip inside its group and keeps people before codes", () => {
    const tags = [
      tag({ id: 1 }),
      tag({ id: 2, tag_kind: "common_code" }),
      tag({ id: 3, tag_kind: "tagwise_subject" }),
      tag({ id: -1 }),
    ];
    expect(movedOrder(tags, 3, -1)).toEqual([3, 1, 2]);
    expect(movedOrder(tags, 2, -1)).toBeNull();
  });
});
