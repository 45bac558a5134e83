import { describe, expect, it } from "vitest";
import { uploadTaskDetail, type UploadResult, type UploadRunRecord } from "../../cloud/uploadRun";
import type { NamingPhoto } from "../../naming/pattern";
import type { DeliverySet } from "../browse/browseHooks";
import type { PairsChoice } from "../browse/operations";
import {
  createRefusal,
  createTitleResolver,
  dialogTitle,
  finishedNotice,
  hasTitleTokens,
  pairsOptions,
  pathsToSend,
  readSendOpening,
  sendAgainLabel,
  titleFor,
  titlePreview,
  unfinishedRun,
} from "./cloudSend";

const result = (fields: Partial<UploadResult> = {}): UploadResult => ({
  uploaded: 0,
  already_there: 0,
  failed: [],
  unsaved: 0,
  unsaved_error: null,
  stopped: false,
  ...fields,
});

const pairs = (n: number): DeliverySet => {
  const jpeg = Array.from({ length: n }, (_, i) => `/shoot/IMG_${i}.JPG`);
  const raw = Array.from({ length: n }, (_, i) => `/shoot/IMG_${i}.CR3`);
  const both = jpeg.flatMap((j, i) => [j, raw[i]]);
  return { files: jpeg, jpeg, raw, pairs: "jpeg", byChoice: { both, jpeg, raw }, pairCount: n };
};

describe("which files go", () => {
  it("offers 20, 10 and 10 files for 10 RAW+JPEG pairs, and sends the chosen list", () => {
    const set = pairs(10);
    expect(pairsOptions(set)?.map((o) => [o.choice, o.label, o.count])).toEqual([
      ["both", "Both", 20],
      ["jpeg", "JPEG only", 10],
      ["raw", "RAW only", 10],
    ]);
    expect(pathsToSend(set, "both")).toHaveLength(20);
    expect(pathsToSend(set, "raw")).toEqual(set.raw);
  });

  it("keeps a photo without a partner in every choice, and sends no file twice", () => {
    // A pair, a RAW without its JPEG and a JPEG without its RAW, as Browse hands them over.
    const set: DeliverySet = {
      files: ["/s/A.JPG", "/s/A.CR3", "/s/B.CR3", "/s/C.JPG"],
      jpeg: ["/s/A.JPG", "/s/C.JPG"],
      raw: ["/s/A.CR3", "/s/B.CR3"],
      pairs: "both",
      byChoice: {
        both: ["/s/A.JPG", "/s/A.CR3", "/s/B.CR3", "/s/C.JPG"],
        jpeg: ["/s/A.JPG", "/s/B.CR3", "/s/C.JPG"],
        raw: ["/s/A.CR3", "/s/B.CR3", "/s/C.JPG"],
      },
      pairCount: 1,
    };
    const cases: [PairsChoice, string[]][] = [
      ["both", ["/s/A.JPG", "/s/A.CR3", "/s/B.CR3", "/s/C.JPG"]],
      ["jpeg", ["/s/A.JPG", "/s/B.CR3", "/s/C.JPG"]],
      ["raw", ["/s/A.CR3", "/s/B.CR3", "/s/C.JPG"]],
    ];
    for (const [choice, sent] of cases) {
      expect(pathsToSend(set, choice)).toEqual(sent);
      expect(pairsOptions(set)?.find((o) => o.choice === choice)?.count).toBe(sent.length);
    }
  });

  it("asks nothing when the set holds one kind only, or no pair", () => {
    const set: DeliverySet = { files: ["/a.jpg", "/b.jpg"], jpeg: ["/a.jpg", "/b.jpg"], raw: [], pairs: "both" };
    expect(pairsOptions(set)).toBeNull();
    expect(pathsToSend(set, "raw")).toEqual(["/a.jpg", "/b.jpg"]);
    const raws = ["/a.cr3", "/b.cr3"];
    const onlyRaw: DeliverySet = { files: raws, jpeg: [], raw: raws, pairs: "both", byChoice: { both: raws, jpeg: raws, raw: raws } };
    expect(pairsOptions(onlyRaw)).toBeNull();
    // Split pairs: each file stands alone, so "JPEG only" would still send the RAW.
    const split = ["/a.jpg", "/a.cr3"];
    const alone: DeliverySet = { files: split, jpeg: ["/a.jpg"], raw: ["/a.cr3"], pairs: "both", byChoice: { both: split, jpeg: split, raw: split }, pairCount: 0 };
    expect(pairsOptions(alone)).toBeNull();
    expect(pathsToSend(alone, "jpeg")).toEqual(split);
  });
});

describe("a gallery title with tokens", () => {
  // 2024-03-09 18:30 on the camera's clock, kept as UTC.
  const photo: NamingPhoto = {
    file_path: "/shoot/Regionals day 1/IMG_0001.JPG",
    file_name: "IMG_0001.JPG",
    extension: "JPG",
    capture_at: Date.UTC(2024, 2, 9, 18, 30) / 1000,
    capture_subsec_ms: null,
    modified_at: null,
  };
  const cases: [string, string, Record<string, string>, string][] = [
    ["the year token and a word", "{year} Regionals", {}, "2024 Regionals"],
    ["a date and the folder", "{year4}-{month}-{day} {folder}", {}, "2024-03-09 Regionals day 1"],
    ["a metadata token", "{headline}", { "XMP-photoshop:Headline": "State Cup" }, "State Cup"],
    ["an empty metadata token", "{headline}", {}, ""],
    ["no tokens, trimmed", "  Spring Cup  ", {}, "Spring Cup"],
    ["braces that are no token", "Cup {2024", {}, "Cup {2024"],
  ];
  it.each(cases)("%s", (_, typed, meta, title) => {
    expect(titleFor(typed, photo, meta)).toBe(title);
  });

  it("says what the first photo gives, and refuses what cannot be created", () => {
    expect(hasTitleTokens("{year4}")).toBe(true);
    expect(hasTitleTokens("{team:3}")).toBe(true);
    expect(hasTitleTokens("{}")).toBe(false);
    expect(titlePreview("2024 Regionals")).toBe("Name from the first photo: 2024 Regionals");
    expect(titlePreview("")).toBe("Those tokens are empty for the first photo.");
    expect(createRefusal("   ", "")).toBe("Give the new gallery a title.");
    expect(createRefusal("{headline}", "")).toBe(
      "Those tokens came out empty for the first photo. Type a title or use other tokens.",
    );
    expect(createRefusal("{year} Regionals", "2024 Regionals")).toBeNull();
  });

  it("reads the first photo's listing and values once, for every title typed", async () => {
    const calls: string[] = [];
    const invoke = (async (name: string, args?: Record<string, unknown>) => {
      calls.push(name);
      if (name === "browse_list_photos") {
        expect(args).toEqual({ folder: "/shoot/Regionals day 1", recursive: false });
        return [{ ...photo, file_size: 1, kind: "direct", protected: false, voice_memo: null }];
      }
      if (name === "metadata_read_for_photos")
        return [{ file_path: photo.file_path, tags: { "XMP-photoshop:Headline": "State Cup" } }];
      return null;
    }) as never;
    const resolve = createTitleResolver(invoke, photo.file_path);
    expect(await resolve("{year} Regionals")).toBe("2024 Regionals");
    expect(calls).toEqual(["browse_list_photos"]);
    expect(await resolve("{headline} {year}")).toBe("State Cup 2024");
    expect(await resolve("{headline} final")).toBe("State Cup final");
    expect(calls.filter((c) => c === "browse_list_photos")).toHaveLength(1);
    expect(calls.filter((c) => c === "metadata_read_for_photos")).toHaveLength(1);
  });
});

describe("the words of a send", () => {
  const run = (fields: Partial<UploadRunRecord>) => ({ done: 0, failed: 0, total: 10, note: null, stopping: false, seen: false, ...fields });
  const titles: [string, Parameters<typeof dialogTitle>, string][] = [
    ["before", ["ready", 10, null, null], "Send 10 photos to Cloud"],
    ["before, one", ["ready", 1, null, null], "Send 1 photo to Cloud"],
    ["until the first event", ["sending", 10, run({}), null], "Sending 10 photos to Cloud…"],
    ["counting", ["sending", 10, run({ seen: true, done: 3 }), null], "Sending to Cloud: 3 of 10"],
    ["counting failures apart", ["sending", 6, run({ seen: true, done: 6, failed: 2, total: 6 }), null], "Sending to Cloud: 4 of 6 · 2 failed"],
    ["every file failed", ["sending", 6, run({ seen: true, done: 6, failed: 6, total: 6 }), null], "Sending to Cloud: 0 of 6 · 6 failed"],
    ["a note", ["sending", 10, run({ seen: true, note: "Adding to the gallery" }), null], "Adding to the gallery…"],
    ["stopping", ["sending", 10, run({ seen: true, done: 3, stopping: true }), null], "Stopping the send…"],
    ["stopped", ["ended", 10, null, result({ uploaded: 3, stopped: true })], "Send stopped"],
    ["unsaved", ["ended", 10, null, result({ uploaded: 3, unsaved: 2 })], "Send didn't finish"],
  ];
  it.each(titles)("titles the dialog: %s", (_, args, title) => {
    expect(dialogTitle(...args)).toBe(title);
  });

  it("sums up a run stopped after 3 of 10 and offers the other 7", () => {
    const u = unfinishedRun(result({ uploaded: 3, stopped: true }), 10, "Cup");
    expect(u).toEqual({
      text: "Send stopped. 3 of 10 photos are in “Cup”. 7 photos weren't sent.",
      lines: ["3 of 10 photos are in “Cup”.", "7 photos weren't sent."],
      error: false,
      rest: 7,
    });
    expect(sendAgainLabel(u.rest)).toBe("Send the other 7 →");
    expect(sendAgainLabel(1)).toBe("Send the other photo →");
    // Sent again, the 3 come back as already there.
    expect(finishedNotice(result({ uploaded: 7, already_there: 3 }), 10, "Cup", false).text).toBe(
      "Sent 7 photos to “Cup” 3 were already there.",
    );
  });

  it("logs an unfinished run with unsaved or failed photos as an error", () => {
    const u = unfinishedRun(result({ uploaded: 2, unsaved: 2, unsaved_error: "gallery is locked" }), 2, "Cup");
    expect(u.error).toBe(true);
    expect(u.text).toBe(
      "Send didn't finish. 2 of 2 photos are in “Cup”. 2 photos uploaded but couldn't be added to the gallery (gallery is locked).",
    );
    expect(u.rest).toBe(0);
  });

  const finished: [string, Partial<UploadResult>, number, boolean, string, boolean, number][] = [
    ["sent", { uploaded: 2 }, 2, false, "Sent 2 photos to “Cup”", false, 8000],
    ["sent with Tagwise", { uploaded: 1 }, 1, true, "Sent 1 photo to “Cup” — Tagwise is processing them now", false, 8000],
    ["failures", { uploaded: 1, already_there: 1, failed: ["c.jpg: network error"] }, 3, false,
      "Uploaded 1 of 3 — 1 failed (first: c.jpg: network error) 1 was already there.", true, 12_000],
    ["nothing new, one", { already_there: 1 }, 1, false, "Nothing was sent: “Cup” already has that photo.", false, 8000],
    ["nothing new", { already_there: 4 }, 4, true, "Nothing was sent: “Cup” already has all of them.", false, 8000],
  ];
  it.each(finished)("tells how a run went: %s", (_, fields, total, tagwise, text, error, ms) => {
    expect(finishedNotice(result(fields), total, "Cup", tagwise)).toEqual({ text, error, durationMs: ms });
  });

  // Photos per second for the time left of 7 photos.
  const left: [number, string][] = [
    [7 / 5, "a few seconds left"],
    [7 / 33, "about 35 sec left"],
    [7 / 70, "about 1 min left"],
    [7 / 600, "about 10 min left"],
    [7 / 3600, "about 1 hr left"],
    [7 / 4440, "about 1 hr 15 min left"],
  ];
  it.each(left)("gives the tray card the time left at %f photos a second", (rate, phrase) => {
    const rec: UploadRunRecord = { runId: "r", galleryTitle: "Cup", total: 10, done: 3, failed: 0, stopping: false, note: null, seen: true };
    expect(uploadTaskDetail(rec, rate, true)).toBe(`3 of 10 photos · ${phrase}`);
  });
});

describe("what the dialog reads when it opens", () => {
  const me = { user_id: "u-1", client_id: "c-1", email: "a@b", display_name: null, role: "photographer", client_name: null, can_upload: true, can_manage_galleries: false, can_download_originals: true };
  const core = (fail: Set<string>, signedIn = true) =>
    (async (name: string) => {
      if (fail.has(name)) throw "offline";
      if (name === "cloud_get_status") return { signed_in: signedIn, email: null };
      if (name === "cloud_me") return me;
      if (name === "cloud_list_galleries") return [{ gallery_id: "g-1" }];
      if (name === "cloud_list_folders") return { folders: [{ folder_id: "f-1" }], manageable_folder_ids: ["f-1"] };
      if (name === "cloud_list_accounts") return { accounts: [{ client_id: "c-1" }, { client_id: "c-2" }], active_client_id: "c-1" };
      return null;
    }) as never;

  it("counts a failed folder listing as no folders and no restriction", async () => {
    const read = await readSendOpening(core(new Set(["cloud_list_folders"])));
    expect(read).toMatchObject({ folders: [], rights: { manageable: null }, activeClientId: "c-1" });
    expect(read?.accounts).toHaveLength(2);
    expect((await readSendOpening(core(new Set())))?.rights.manageable).toEqual(["f-1"]);
  });

  it("reads as signed out when not signed in", async () => {
    expect(await readSendOpening(core(new Set(), false))).toBeNull();
    expect(await readSendOpening(core(new Set(["cloud_get_status"])))).toBeNull();
  });

  // A stored session the service cannot be asked about is no sign-out.
  const unreachable: [string, Set<string>][] = [
    ["the account fails", new Set(["cloud_me"])],
    ["the galleries fail", new Set(["cloud_list_galleries"])],
    ["the accounts fail", new Set(["cloud_list_accounts"])],
  ];
  it.each(unreachable)("rejects with the failure, session kept, when %s", async (_, fail) => {
    await expect(readSendOpening(core(fail))).rejects.toBe("offline");
  });

  it("reads as signed out when the service ended the session", async () => {
    const ended = (async (name: string) => {
      if (name === "cloud_get_status") return { signed_in: true, email: null };
      throw "Your Cloud session expired — please sign in again.";
    }) as never;
    expect(await readSendOpening(ended)).toBeNull();
  });
});
