import { beforeEach, describe, expect, it } from "vitest";
import { clearTraceForTests, traceEntries } from "../core/traceLog";
import { createFakeCore, flush } from "../test/fakeCore";
import { loadPersonsSettings, photosToRead, readTokenMetadata } from "./tokenMetadata";

const photo = (name: string, capture_at: number | null = 1_700_000_000) => ({
  file_path: `/shoot/${name}`,
  file_name: name,
  capture_at,
});

type ReadArgs = { filePaths: string[]; tags: string[]; fromOriginal?: boolean };

beforeEach(() => clearTraceForTests());

describe("photosToRead", () => {
  const reps = [photo("A.JPG"), photo("B.JPG", null), photo("C.NEF", null)];
  it.each([
    ["{date}_{seq}", []],
    ["{ms}", ["B.JPG", "C.NEF"]],
    ["{name}_{msec}_{timems}", ["B.JPG", "C.NEF"]],
    ["{ms}_{headline}", ["A.JPG", "B.JPG", "C.NEF"]],
    ["{camera}", ["A.JPG", "B.JPG", "C.NEF"]],
  ])("%s reads %j", (pattern, names) => {
    expect(photosToRead(pattern, reps).map((p) => p.file_name)).toEqual(names);
  });
});

describe("readTokenMetadata", () => {
  it("reads in chunks of 200, then lets the RAW original's non-blank values win", async () => {
    const core = createFakeCore();
    core.on("metadata_read_for_photos", (raw) => {
      const a = raw as unknown as ReadArgs;
      return a.filePaths.map((p) => ({
        file_path: p,
        tags: a.fromOriginal
          ? { "IFD0:Model": "EOS R3", "ExifIFD:LensModel": "", "ExifIFD:ISO": 6400 }
          : { "IFD0:Model": "sidecar", "ExifIFD:LensModel": "RF 400", "XMP-dc:Title": "T" },
      }));
    });
    const photos = [
      ...Array.from({ length: 250 }, (_, i) => photo(`J${i}.JPG`)),
      photo("R1.CR3"),
      photo("R2.cr3"),
    ];
    const chunks: number[] = [];
    const values = await readTokenMetadata(core.invoke, photos, { abandoned: false }, (v) =>
      chunks.push(v.size),
    );
    const calls = core.named("metadata_read_for_photos") as unknown as ReadArgs[];
    expect(calls.map((c) => [c.filePaths.length, c.fromOriginal ?? false])).toEqual([
      [200, false],
      [52, false],
      [2, true],
    ]);
    expect(calls[0].tags).toContain("XMP-iptcExt:PersonInImage");
    expect(calls[2].tags).toContain("ExifIFD:SubSecTimeOriginal");
    expect(calls[2].tags).not.toContain("XMP-dc:Title");
    expect(chunks).toEqual([200, 252, 252]);
    expect(values!.get("/shoot/R1.CR3")).toEqual({
      "IFD0:Model": "EOS R3",
      "ExifIFD:LensModel": "RF 400",
      "ExifIFD:ISO": "6400",
      "XMP-dc:Title": "T",
    });
    expect(values!.get("/shoot/J0.JPG")!["IFD0:Model"]).toBe("sidecar");
  });

  it("traces a failed read and ignores a failed RAW re-read", async () => {
    const core = createFakeCore();
    core.on("metadata_read_for_photos", (raw) => {
      throw (raw as unknown as ReadArgs).fromOriginal ? "raw broke" : "exiftool gone";
    });
    const values = await readTokenMetadata(core.invoke, [photo("R.NEF")], { abandoned: false });
    expect(values!.size).toBe(0);
    expect(traceEntries().map((e) => [e.cat, e.msg])).toEqual([
      ["rename", "metadata token read failed: exiftool gone"],
    ]);
  });

  it("answers nothing once abandoned", async () => {
    const core = createFakeCore();
    const held = core.hold("metadata_read_for_photos");
    const ticket = { abandoned: false };
    const seen: number[] = [];
    const done = readTokenMetadata(core.invoke, [photo("A.JPG")], ticket, (v) =>
      seen.push(v.size),
    );
    await flush();
    ticket.abandoned = true;
    held[0].resolve([{ file_path: "/shoot/A.JPG", tags: {} }]);
    expect(await done).toBeNull();
    expect(seen).toEqual([]);
  });
});

it("reads the three name-token settings", async () => {
  const core = createFakeCore();
  const stored: Record<string, string> = {
    rename_persons_name_sep: ".",
    rename_persons_person_sep: "<>",
    rename_persons_max: "5",
  };
  core.on("settings_get", (a) => stored[a.key as string] ?? null);
  expect(await loadPersonsSettings(core.invoke)).toEqual({
    nameSep: ".",
    personSep: ", ",
    max: 5,
  });
});
