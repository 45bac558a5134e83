import { describe, expect, it } from "vitest";
import { diskShortage, ingestMargin, sizeText, type DiskFree } from "./diskCheck";

const GIB = 1024 ** 3;
const free = (over: Partial<DiskFree>): DiskFree => ({
  dest_free: 100 * GIB,
  dest_root: "/media/ann/WORK",
  boot_free: 50 * GIB,
  boot_root: "/",
  boot_is_dest: false,
  same_volume_as_source: false,
  ...over,
});

describe("disk check", () => {
  it("keeps a margin of 2 GiB or 2 % of the photos, rounded up", () => {
    expect(ingestMargin(10)).toBe(2 * GIB);
    expect(ingestMargin(200 * GIB + 1)).toBe(Math.ceil((200 * GIB + 1) * 0.02));
  });

  it("writes sizes in GB, MB or KB", () => {
    expect([sizeText(1.25 * GIB), sizeText(5.4 * 1024 ** 2), sizeText(3000)]).toEqual(["1.3 GB", "5 MB", "3 KB"]);
  });

  const cases: [string, number, boolean, Partial<DiskFree>, string | null][] = [
    ["room enough", 10 * GIB, false, {}, null],
    ["destination short", 10 * GIB, false, { dest_free: 11 * GIB }, "Need 12.0 GB, have 11.0 GB"],
    ["a move within one volume needs nothing", 10 * GIB, true, { dest_free: 0, same_volume_as_source: true }, null],
    ["a move across volumes needs room", 10 * GIB, true, { dest_free: 0 }, "Need 12.0 GB, have 0 KB"],
    ["startup disk nearly full", GIB, false, { boot_free: GIB }, "Need 2.0 GB on the startup disk, have 1.0 GB"],
    ["the startup disk is the destination", GIB, false, { boot_free: GIB, boot_is_dest: true }, null],
    ["free space unknown", 10 * GIB, false, { dest_free: null, boot_free: null }, null],
  ];
  it.each(cases)("%s", (_what, bytes, move, over, headline) => {
    expect(diskShortage(bytes, move, free(over))?.headline ?? null).toBe(headline);
  });

  it("explains the shortage on the destination", () => {
    expect(diskShortage(10 * GIB, false, free({ dest_free: 11 * GIB }))?.text).toBe(
      "/media/ann/WORK has 11.0 GB free. This ingest is 10.0 GB of photos plus 2.0 GB to spare for metadata writes and temporary files.",
    );
  });
});
