// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { destination } from "../test/ftpDestination";
import {
  LAST_PATHS_KEY,
  captureSeconds,
  destinationLabel,
  firstDestination,
  normaliseFolder,
  planFolders,
  planNames,
  qualityFrom,
  rememberFolder,
  rememberedFolder,
  resultTexts,
  sendArgs,
  sendRefusal,
  sizeFrom,
  withoutRepeats,
  type SendAnswer,
  type SendChoices,
} from "./sendPlan";

const taken = (year: number) => ({ "ExifIFD:DateTimeOriginal": `${year}:06:01 10:00:00` });

describe("destinations", () => {
  it("shows the last used one, else tested first, then sort index, then name", () => {
    const list = [
      destination({ id: 1, name: "b", sort_index: 0 }),
      destination({ id: 2, name: "a", sort_index: 1 }),
      destination({ id: 3, name: "c", sort_index: 5, last_test_ok: true }),
      destination({ id: 4, name: "B", sort_index: 0 }),
    ];
    expect(firstDestination(list, 2)?.id).toBe(2);
    expect(firstDestination(list, 99)?.id).toBe(3);
    expect(firstDestination(list.slice(0, 2).concat(list[3]), null)?.id).toBe(4);
    expect(firstDestination([], 1)).toBeNull();
  });

  it("labels a destination without password and refuses to send to it", () => {
    const d = destination({ password_present: false });
    expect(destinationLabel(d)).toBe("Wire — ftp.example.org (no password set)");
    expect(destinationLabel(destination())).toBe("Wire — ftp.example.org");
    expect(sendRefusal(null, ["/a.jpg"])).toBe("Pick a destination");
    expect(sendRefusal(destination(), [])).toBe("Selection is empty");
    expect(sendRefusal(d, ["/a.jpg"])).toBe("Wire has no password — set it in Settings first");
    expect(sendRefusal(destination(), ["/a.jpg"])).toBeNull();
  });

  it.each([
    ["0", 1],
    ["150", 100],
    ["abc", 85],
    ["70", 70],
  ])("reads quality %s as %i", (text, q) => expect(qualityFrom(text)).toBe(q));

  it("never lets a size go below 0", () => {
    expect(sizeFrom("-5", 2048)).toBe(0);
    expect(sizeFrom("", 2048)).toBe(2048);
    expect(sizeFrom("1200", 2048)).toBe(1200);
  });
});

describe("the remembered server folder", () => {
  beforeEach(() => localStorage.clear());

  it("is kept per destination while its own folder is unchanged", () => {
    const d = destination({ id: 7, remote_path: "/in " });
    rememberFolder(d, "/in/today");
    expect(JSON.parse(localStorage.getItem(LAST_PATHS_KEY)!)).toEqual({
      "7": { path: "/in/today", base: "/in " },
    });
    expect(rememberedFolder(destination({ id: 7, remote_path: "/in" }))).toBe("/in/today");
    expect(rememberedFolder(destination({ id: 7, remote_path: "/out" }))).toBeNull();
    expect(rememberedFolder(destination({ id: 8, remote_path: "/in" }))).toBeNull();
  });

  it("is removed when the destination's own folder is typed again", () => {
    rememberFolder(destination({ id: 7 }), "/elsewhere");
    rememberFolder(destination({ id: 8 }), "/other");
    rememberFolder(destination({ id: 7 }), " /in");
    expect(JSON.parse(localStorage.getItem(LAST_PATHS_KEY)!)).toEqual({
      "8": { path: "/other", base: "/in" },
    });
    rememberFolder(destination({ id: 8 }), "/in");
    expect(localStorage.getItem(LAST_PATHS_KEY)).toBeNull();
  });

  it("survives a damaged entry", () => {
    localStorage.setItem(LAST_PATHS_KEY, "[1,2");
    expect(rememberedFolder(destination())).toBeNull();
    rememberFolder(destination(), "/x");
    expect(rememberedFolder(destination())).toBe("/x");
  });
});

describe("capture times", () => {
  it.each([
    ["2024:06:01 10:00:00", Date.UTC(2024, 5, 1, 10) / 1000],
    ["2024-06-01T10:00:00+02:00", Date.UTC(2024, 5, 1, 10) / 1000],
    ["0000:00:00 00:00:00", null],
    ["", null],
    [undefined, null],
  ])("reads %j as UTC", (text, seconds) => expect(captureSeconds(text)).toBe(seconds));
});

describe("server folders", () => {
  it.each([
    ["/ a / /b/", "/a/b"],
    ["//", "/"],
    ["in//2024", "/in/2024"],
    ["", "/"],
  ])("normalises %j to %j", (raw, out) => expect(normaliseFolder(raw)).toBe(out));

  it("renders the year token over two years into two folders", () => {
    const files = ["/p/a.jpg", "/p/b.jpg", "/p/c.jpg"];
    const meta = new Map([
      ["/p/a.jpg", taken(2023)],
      ["/p/b.jpg", taken(2024)],
      ["/p/c.jpg", taken(2023)],
    ]);
    const plan = planFolders("/in/{year}", "/in", files, { meta });
    expect(plan).toEqual({
      kind: "folders",
      dirs: ["/in/2023", "/in/2024", "/in/2023"],
      distinct: ["/in/2023", "/in/2024"],
    });
  });

  it("sends a typed folder to every file and nothing when left alone", () => {
    const files = ["/p/a.jpg", "/p/b.jpg"];
    expect(planFolders("out/ today", "/in", files, { meta: new Map() })).toMatchObject({
      dirs: ["/out/ today", "/out/ today"],
    });
    expect(planFolders(" /in", "/in", files, { meta: new Map() })).toEqual({ kind: "destination" });
  });
});

describe("file names", () => {
  it("gives names repeated in one send -2, -3 in order", () => {
    expect(withoutRepeats(["a", "b", "a", "a", "a-2"])).toEqual(["a", "b", "a-2", "a-3", "a-2-2"]);
    const files = ["/x/IMG_1.jpg", "/y/IMG_1.jpg", "/x/IMG_2.jpg"];
    expect(planNames("{name}", 1, files, { meta: new Map() })).toEqual({
      names: ["IMG_1", "IMG_1-2", "IMG_2"],
    });
  });

  it("numbers from the start in selection order and keeps the stem of a blank result", () => {
    const files = ["/p/a.jpg", "/p/b.cr2"];
    expect(planNames("game_{seq:3}", 41, files, { meta: new Map() })).toEqual({
      names: ["game_041", "game_042"],
    });
    expect(planNames("{headline}", 1, files, { meta: new Map() })).toEqual({ names: ["a", "b"] });
  });
});

describe("the request and its answer", () => {
  const choices = (over: Partial<SendChoices> = {}): SendChoices => ({
    folder: "/in",
    renamePattern: null,
    restartAt: null,
    includeSidecars: null,
    applyEdits: true,
    watermarkId: null,
    sharpen: null,
    maxLongEdge: 2048,
    dontEnlarge: true,
    jpegQuality: 85,
    maxFileSizeKb: 0,
    ...over,
  });

  it("passes only what differs from the destination", () => {
    const d = destination();
    expect(sendArgs(d, ["/a.jpg"], choices(), "t1", null, null)).toEqual({
      destinationId: 1,
      filePaths: ["/a.jpg"],
      applyEdits: true,
      applyWatermark: false,
      progressToken: "t1",
    });
    expect(
      sendArgs(
        d,
        ["/a.jpg"],
        choices({ includeSidecars: false, watermarkId: 3, sharpen: "low", maxLongEdge: 800, jpegQuality: 90 }),
        "t1",
        ["/in/2024"],
        ["a-1"],
      ),
    ).toEqual({
      destinationId: 1,
      filePaths: ["/a.jpg"],
      includeSidecars: false,
      remoteDirs: ["/in/2024"],
      remoteNames: ["a-1"],
      applyEdits: true,
      watermarkPresetId: 3,
      sharpen: "low",
      progressToken: "t1",
      maxLongEdge: 800,
      jpegQuality: 90,
    });
  });

  const answer = (over: Partial<SendAnswer>): SendAnswer => ({
    send_id: 4,
    status: "success",
    success_count: 3,
    failure_count: 0,
    total_bytes: 10,
    outcomes: [],
    error: null,
    local_copy_dir: null,
    local_copy_error: null,
    ...over,
  });

  it.each([
    [answer({}), "Sent 3/3 to Wire", "FTP: sent 3/3 to Wire · /in", null],
    [
      answer({ status: "partial", success_count: 2, failure_count: 1, error: "STOR c.jpg: 550" }),
      "Sent 2/3 to Wire",
      "FTP: sent 2/3 to Wire · /in · STOR c.jpg: 550",
      "STOR c.jpg: 550\nDetails: Settings → Delivery log",
    ],
    [
      answer({ status: "partial", success_count: 2, failure_count: 1 }),
      "Sent 2/3 to Wire",
      "FTP: sent 2/3 to Wire · /in · 1 failed",
      "1 failed\nDetails: Settings → Delivery log",
    ],
    [
      answer({ status: "failed", success_count: 0, failure_count: 3 }),
      "Send to Wire failed",
      "FTP: send to Wire · /in failed · all 3 files failed",
      "All 3 files failed\nDetails: Settings → Delivery log",
    ],
  ])("words the answer %#", (a, name, log, failure) => {
    expect(resultTexts(a, 3, "Wire", "/in")).toEqual({ name, log, failure });
  });
});
