import { describe, expect, it } from "vitest";
import type { CloudFolder, CloudGallery, CloudPhoto } from "../../cloud/types";
import type { UploadResult } from "../../cloud/uploadRun";
import {
  clickSelection,
  confirmsDelete,
  deleteBody,
  deleteNotice,
  downloadSelectionNotice,
  emptyText,
  groupsByGallery,
  loadedText,
  namedPeople,
  pageRequest,
  progressToastText,
  toggleAll,
  uploadNotice,
  viewerStart,
  type Selection,
} from "./browser";
import { buildTree, type FolderNode } from "./galleryTree";

const photo = (id: string, fields: Partial<CloudPhoto> = {}): CloudPhoto =>
  ({ photo_id: id, gallery_id: null, photo_url: `galleries/g/${id}.jpg`, ...fields }) as CloudPhoto;

describe("the typed delete confirmation", () => {
  const cases: [string, boolean][] = [
    ["delet", false],
    [" DELETE ", true],
    ["Delete", true],
    ["\tdelete\n", true],
    ["delete it", false],
    ["", false],
  ];
  it.each(cases)("%j", (typed, enabled) => expect(confirmsDelete(typed)).toBe(enabled));

  it("names what goes", () => {
    expect(deleteBody({ kind: "photos", count: 1 })).toBe(
      "This permanently deletes 1 photo from Lumora Cloud, including face-match data. This cannot be undone.",
    );
    expect(deleteBody({ kind: "gallery", title: "Spring Cup" })).toBe(
      'This permanently deletes the gallery "Spring Cup" and ALL its photos from Lumora Cloud, including face-match data. This cannot be undone.',
    );
  });
});

describe("selecting photos", () => {
  const ids = ["a", "b", "c", "d", "e"];
  const sel = (picked: string[], anchor: number | null): Selection => ({ ids: new Set(picked), anchor });
  const cases: [string, Selection, number, { ctrl: boolean; shift: boolean }, string[], number | null][] = [
    ["a click selects one", sel(["a", "b"], 0), 2, { ctrl: false, shift: false }, ["c"], 2],
    ["Ctrl adds one", sel(["a"], 0), 3, { ctrl: true, shift: false }, ["a", "d"], 3],
    ["Ctrl takes one away", sel(["a", "d"], 3), 0, { ctrl: true, shift: false }, ["d"], 0],
    ["Shift selects the range from the anchor", sel(["e"], 1), 3, { ctrl: false, shift: true }, ["b", "c", "d"], 1],
    ["Shift backwards", sel(["d"], 3), 1, { ctrl: false, shift: true }, ["b", "c", "d"], 3],
    ["Ctrl+Shift adds the range", sel(["e"], 0), 1, { ctrl: true, shift: true }, ["a", "b", "e"], 0],
    ["Shift without an anchor is a click", sel([], null), 2, { ctrl: false, shift: true }, ["c"], 2],
  ];
  it.each(cases)("%s", (_, before, index, keys, after, anchor) => {
    const next = clickSelection(before, index, ids, keys);
    expect([[...next.ids].sort(), next.anchor]).toEqual([after, anchor]);
  });

  it("Ctrl+A selects every photo, or clears when all are selected", () => {
    expect([...toggleAll(sel(["a"], 0), ids).ids]).toEqual(ids);
    expect(toggleAll(sel(ids, 0), ids).ids.size).toBe(0);
  });

  it("opens the viewer on the anchor, else the first selected, else the first photo", () => {
    const list = ids.map((id) => photo(id));
    expect(viewerStart(list, sel(["d"], 2))).toBe(2);
    expect(viewerStart(list, sel(["d", "b"], null))).toBe(1);
    expect(viewerStart(list, sel([], null))).toBe(0);
    expect(viewerStart([], sel([], null))).toBe(-1);
  });
});

describe("a selection over several galleries", () => {
  it("groups by the photos' galleries, the open gallery for those without one", () => {
    const list = [photo("1", { gallery_id: "g-2" }), photo("2"), photo("3", { gallery_id: "g-2" }), photo("4", { gallery_id: "g-3" })];
    expect(groupsByGallery(list, new Set(["1", "2", "3"]), "g-1")).toEqual([
      { galleryId: "g-2", photoIds: ["1", "3"] },
      { galleryId: "g-1", photoIds: ["2"] },
    ]);
  });

  it("sums the downloads and names the last folder", () => {
    expect(
      downloadSelectionNotice([
        { downloaded: 2, failed: [], dest_dir: "/home/ann/Out" },
        { downloaded: 1, failed: [], dest_dir: "/home/ann/Out" },
      ]),
    ).toEqual({ text: "Downloaded 3 photos to /home/ann/Out", error: false });
    expect(
      downloadSelectionNotice([
        { downloaded: 2, failed: ["x.jpg: server returned 404"], dest_dir: "/o" },
        { downloaded: 0, failed: ["y.jpg: network error"], dest_dir: "/o" },
      ]),
    ).toEqual({ text: "Downloaded 2 — 2 failed", error: true });
  });

  // A gallery whose call fails stops the selection there.
  const stop = { error: "calling /api/photos/batch-urls", total: 5 };
  const stoppedDownloads: [string, Parameters<typeof downloadSelectionNotice>[0], string][] = [
    ["at the first gallery", [], "Download failed: calling /api/photos/batch-urls"],
    [
      "after one gallery",
      [{ downloaded: 2, failed: [], dest_dir: "/o" }],
      "Downloaded 2 of 5 photos to /o, then the download failed: calling /api/photos/batch-urls",
    ],
    [
      "after a gallery with its own failures",
      [{ downloaded: 1, failed: ["x.jpg: server returned 404"], dest_dir: "/o" }],
      "Downloaded 1 of 5 photos to /o (1 more failed), then the download failed: calling /api/photos/batch-urls",
    ],
  ];
  it.each(stoppedDownloads)("keeps what was downloaded before a gallery failed: %s", (_, results, text) => {
    expect(downloadSelectionNotice(results, stop)).toEqual({ text, error: true });
  });
});

describe("texts of the listing", () => {
  const cases: [number, number, string, "gallery" | "all", string, string][] = [
    [100, 250, "", "gallery", "100 of 250 loaded", "This gallery has no photos yet."],
    [3, 3, " Ana ", "gallery", '3 of 3 matching "Ana" loaded', 'No photos match "Ana".'],
    [3, 9, "Ana", "all", '3 of 9 matching "Ana" loaded across all galleries', 'No photos match "Ana" in any gallery.'],
    [5, 5, "  ", "all", "5 of 5 loaded", "This gallery has no photos yet."],
  ];
  it.each(cases)("%i of %i, %j in %s", (loaded, total, search, scope, header, empty) => {
    expect(loadedText(loaded, total, search, scope)).toBe(header);
    expect(emptyText(search, scope)).toBe(empty);
  });

  it("asks the gallery, or every gallery only while a text is typed", () => {
    expect(pageRequest("g-1", " Ana ", "all", 100)).toEqual({
      command: "cloud_search_photos",
      args: { person: "Ana", galleryId: null, limit: 100, offset: 100 },
    });
    expect(pageRequest("g-1", "", "all", 0)).toEqual({
      command: "cloud_list_photos",
      args: { galleryId: "g-1", limit: 100, offset: 0, search: null },
    });
  });

  it("names the people of a photo once each, sorted", () => {
    expect(namedPeople(photo("1", { approved_people: "Zoe Park, Ana Ruiz", persons_shown: "ana ruiz,", xmp_persons: " Bo Li " }))).toEqual([
      "Ana Ruiz",
      "Bo Li",
      "Zoe Park",
    ]);
  });
});

describe("transfer notices", () => {
  it("drop the photo id in front of the first delete failure", () => {
    expect(deleteNotice(1, ["0f8c2f5e-7a61-4c1e-9d3b-2b1f4e6a9c01: Photo not found", "p-9: refused"])).toEqual({
      text: "Deleted 1 — 2 failed: Photo not found",
      error: true,
    });
    expect(deleteNotice(1, ["p-9: refused"]).text).toBe("Deleted 1 — 1 failed: p-9: refused");
    expect(deleteNotice(1, [])).toEqual({ text: "Deleted 1 photo", error: false });
  });

  it("keep what was deleted before a gallery failed", () => {
    const stop = { error: "Gallery not found", total: 4 };
    expect(deleteNotice(0, [], stop)).toEqual({ text: "Delete failed: Gallery not found", error: true });
    expect(deleteNotice(3, [], stop)).toEqual({
      text: "Deleted 3 of 4 photos, then the delete failed: Gallery not found",
      error: true,
    });
    expect(deleteNotice(2, ["0f8c2f5e-7a61-4c1e-9d3b-2b1f4e6a9c01: Photo not found"], stop).text).toBe(
      "Deleted 2 of 4 photos (1 more failed: Photo not found), then the delete failed: Gallery not found",
    );
  });

  it("read a progress event", () => {
    expect(progressToastText("download", { done: 2, total: 5, failed: 1, filename: "IMG_1.jpg" })).toBe(
      "Downloading 2/5 (1 failed) — IMG_1.jpg",
    );
    expect(progressToastText("delete", { done: 1, total: 3, failed: 0, filename: "" })).toBe("Deleting 1/3");
    expect(progressToastText("download", { done: 0, total: 3, note: "Asking for addresses" })).toBe("Asking for addresses…");
  });

  const result = (fields: Partial<UploadResult>): UploadResult => ({
    uploaded: 0,
    already_there: 0,
    failed: [],
    unsaved: 0,
    unsaved_error: null,
    stopped: false,
    ...fields,
  });
  const cases: [string, Partial<UploadResult>, number, boolean, string, boolean][] = [
    ["all sent", { uploaded: 2 }, 2, false, "Uploaded 2 photos", false],
    ["with Tagwise, one already there", { uploaded: 1, already_there: 1 }, 2, true, "Uploaded 1 photo — Tagwise is processing them now 1 was already there.", false],
    ["nothing new, one photo", { already_there: 1 }, 1, false, 'Nothing was uploaded: "Cup" already has that photo.', false],
    ["nothing new, three", { already_there: 3 }, 3, false, 'Nothing was uploaded: "Cup" already has all 3 photos.', false],
    ["failures", { uploaded: 1, failed: ["b.jpg: network error"], already_there: 2 }, 4, false, "Uploaded 1 of 4 — 1 failed (first: b.jpg: network error) 2 were already there.", true],
    [
      "stopped after 3 of 10",
      { uploaded: 3, stopped: true },
      10,
      false,
      "Upload stopped. 3 of 10 photos are in “Cup”. 7 photos weren't sent. Upload them again when you're ready. Photos already in the gallery are skipped.",
      false,
    ],
    [
      "unsaved",
      { uploaded: 2, unsaved: 2, unsaved_error: "finalize refused" },
      2,
      false,
      "Upload didn't finish. 2 of 2 photos are in “Cup”. 2 photos uploaded but couldn't be added to the gallery (finalize refused).",
      true,
    ],
  ];
  it.each(cases)("tell an upload: %s", (_, fields, total, tagwise, text, error) => {
    expect(uploadNotice(result(fields), total, "Cup", tagwise)).toEqual({ text, error });
  });
});

describe("the folder tree", () => {
  const folder = (id: string, parent: string | null): CloudFolder => ({ folder_id: id, folder_name: id, parent_folder_id: parent, sort_order: null });
  const filed = (id: string, folderId: string | null) => ({ gallery_id: id, gallery_title: id, folder_id: folderId }) as CloudGallery;
  // Each folder as name(galleries; subfolders), with its count.
  const shape = (n: FolderNode): string =>
    `${n.folder.folder_id}:${n.count}(${n.galleries.map((g) => g.gallery_id).join(",")};${n.folders.map(shape).join(",")})`;
  const cases: [string, CloudFolder[], string[], string[]][] = [
    ["nested", [folder("A", null), folder("B", "A")], ["A:2(g-a;B:1(g-b;))"], []],
    ["an unknown parent", [folder("B", "gone")], ["B:1(g-b;)"], ["g-a"]],
    ["a folder its own parent", [folder("A", "A"), folder("B", "A")], ["A:2(g-a;B:1(g-b;))"], []],
    ["two folders each other's parent", [folder("A", "B"), folder("B", "A")], ["A:2(g-a;B:1(g-b;))"], []],
    ["a loop below a top folder", [folder("T", null), folder("A", "B"), folder("B", "A")], ["T:0(;)", "A:2(g-a;B:1(g-b;))"], []],
  ];
  it.each(cases)("shows every folder and gallery: %s", (_, folders, top, loose) => {
    const tree = buildTree(folders, [filed("g-a", "A"), filed("g-b", "B")]);
    expect(tree.folders.map(shape)).toEqual(top);
    expect(tree.galleries.map((g) => g.gallery_id)).toEqual(loose);
  });
});
