import { describe, expect, it } from "vitest";
import { countsText, filterKinds, groupCaptures, listingCounts, listSources } from "./listing";
import { createFakeCore, flush } from "../test/fakeCore";
import { photo } from "../test/scannedPhoto";

describe("captures", () => {
  it("pairs RAW and JPEG by folder and stem, led by the JPEG, in capture order", () => {
    const files = [
      photo("/c/DCIM/IMG_0010.CR3", 200),
      photo("/c/DCIM/IMG_0002.JPG", 100, { capture_subsec_ms: 500 }),
      photo("/c/DCIM/img_0010.jpg", 200),
      photo("/c/DCIM/IMG_0001.JPG", 100, { capture_subsec_ms: 20 }),
      photo("/c/DCIM/IMG_0003.JPG", null),
      photo("/c/OTHER/IMG_0010.JPG", 200),
    ];
    const captures = groupCaptures(files);
    expect(captures.map((c) => c.representative.file_path)).toEqual([
      "/c/DCIM/IMG_0001.JPG",
      "/c/DCIM/IMG_0002.JPG",
      "/c/DCIM/img_0010.jpg",
      "/c/OTHER/IMG_0010.JPG",
      "/c/DCIM/IMG_0003.JPG",
    ]);
    expect(captures[2].files.map((f) => f.file_name)).toEqual(["IMG_0010.CR3", "img_0010.jpg"]);
    expect(countsText(listingCounts(captures))).toBe("5 photos · 6 files (1 RAW + 5 JPEG)");
  });

  // Each kind counted as itself, JPEG first met here as in a camera's card.
  it.each([
    [["A.CR3", "A.JPG", "B.JPG"], "2 photos · 3 files (1 RAW + 2 JPEG)"],
    [["A.CR3", "A.JPG", "B.tif", "C.PNG", "D.heic", "E.jpeg"], "5 photos · 6 files (1 RAW + 2 JPEG + 1 TIFF + 1 PNG + 1 HEIC)"],
    [["A.NEF", "A.TIFF", "B.HEIF", "B.DNG"], "2 photos · 4 files (2 RAW + 1 TIFF + 1 HEIC)"],
    [["A.CR2", "A.DNG"], "1 photo · 2 files (2 RAW + 0 JPEG)"],
    [["A.JPG", "B.png"], "2 photos"],
  ])("counts %j as %s", (names, text) => {
    const captures = groupCaptures(names.map((n) => photo(`/c/${n}`, 1)));
    expect(countsText(listingCounts(captures))).toBe(text);
  });

  it("orders equal instants by natural name", () => {
    const captures = groupCaptures([photo("/c/IMG_10.JPG", 5), photo("/c/img_9.JPG", 5)]);
    expect(captures.map((c) => c.representative.file_name)).toEqual(["img_9.JPG", "IMG_10.JPG"]);
  });

  it("keeps one kind of file", () => {
    const files = [photo("/c/A.CR3", 1), photo("/c/A.JPG", 1), photo("/c/B.heic", 2)];
    expect(filterKinds(files, "raw").map((f) => f.file_name)).toEqual(["A.CR3"]);
    expect(filterKinds(files, "direct").map((f) => f.file_name)).toEqual(["A.JPG", "B.heic"]);
    expect(filterKinds(files, "both")).toHaveLength(3);
  });
});

describe("listing several sources", () => {
  it("merges sources, drops repeats, counts progress across them and goes on past a failure", async () => {
    const core = createFakeCore();
    const held = core.hold("browse_list_photos");
    const progress: string[] = [];
    const failed: string[] = [];
    const done = listSources({
      invoke: core.invoke,
      listen: core.listen,
      sources: ["/a", "/bad", "/b"],
      recursive: true,
      scanId: "vyn-scan-1",
      onProgress: (p) => progress.push(`${p.files}/${p.total}`),
      onSourceFailed: (s) => failed.push(s),
      stale: () => false,
    });
    await flush();
    core.emit("browse-scan-progress", { scan_id: "other", phase: "read", done: 9, total: 9 });
    core.emit("browse-scan-progress", { scan_id: "vyn-scan-1", phase: "read", done: 1, total: 2 });
    held[0].resolve([photo("/a/1.jpg", 1), photo("/a/2.jpg", 2)]);
    await flush();
    held[1].reject("unreadable");
    await flush();
    core.emit("browse-scan-progress", { scan_id: "vyn-scan-1", phase: "read", done: 1, total: 1 });
    held[2].resolve([photo("/a/2.jpg", 2), photo("/b/3.jpg", 3)]);
    const rows = await done;
    expect(rows?.map((r) => r.file_path)).toEqual(["/a/1.jpg", "/a/2.jpg", "/b/3.jpg"]);
    expect(progress).toEqual(["1/2", "3/3"]);
    expect(failed).toEqual(["/bad"]);
    expect(core.named("browse_list_photos")[0]).toEqual({ folder: "/a", recursive: true, scanId: "vyn-scan-1" });
  });

  it("passes on the notice of files left out for their names, for this scan only", async () => {
    const core = createFakeCore();
    const held = core.hold("browse_list_photos");
    const notices: string[] = [];
    const done = listSources({
      invoke: core.invoke,
      listen: core.listen,
      sources: ["/card"],
      recursive: true,
      scanId: "vyn-scan-2",
      onProgress: () => {},
      onSourceFailed: () => {},
      onUnnamed: (m) => notices.push(m),
      stale: () => false,
    });
    await flush();
    core.emit("browse-scan-unnamed", { scan_id: "other", message: "not mine" });
    core.emit("browse-scan-unnamed", { scan_id: "vyn-scan-2", message: "2 left out" });
    held[0].resolve([photo("/card/ok.jpg", 1)]);
    await done;
    core.emit("browse-scan-unnamed", { scan_id: "vyn-scan-2", message: "after the scan" });
    expect(notices).toEqual(["2 left out"]);
  });
});
