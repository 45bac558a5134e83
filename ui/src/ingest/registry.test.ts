import { describe, expect, it } from "vitest";
import { cardRootOf, createIngestRegistry, overlapsSource, type MountedVolume } from "./registry";

const card = (path: string, volumeId: string | null, size: number | null = 64): MountedVolume => ({
  path,
  volumeId,
  size,
});

describe("card roots", () => {
  it("takes the longest mount that holds the path, never a bare prefix", () => {
    const mounts = [{ path: "/media/ann" }, { path: "/media/ann/EOS_DIGITAL" }, { path: "/media/ann/EOS" }];
    expect(cardRootOf("/media/ann/EOS_DIGITAL/DCIM/100", mounts)).toBe("/media/ann/EOS_DIGITAL");
    expect(cardRootOf("/media/ann/EOSX/DCIM", mounts)).toBe("/media/ann");
    expect(cardRootOf("/home/ann/Pictures", mounts)).toBeNull();
  });
});

describe("overlap with a held source", () => {
  const held = { path: "/media/ann/EOS/DCIM", root: "/media/ann/EOS", volumeId: "A1", volumeSize: 64, left: false };
  const cases: [string, string, MountedVolume[], boolean][] = [
    ["inside the held folder", "/media/ann/EOS/DCIM/100", [card("/media/ann/EOS", "A1")], true],
    ["around the held folder", "/media/ann/EOS", [card("/media/ann/EOS", "A1")], true],
    ["another card under the same label", "/media/ann/EOS/DCIM", [card("/media/ann/EOS", "B2")], false],
    ["same id but another size", "/media/ann/EOS/DCIM", [card("/media/ann/EOS", "A1", 128)], false],
    ["the card remounted under another name", "/media/ann/EOS1/DCIM/100", [card("/media/ann/EOS1", "A1")], true],
    [
      "another card at the new name while the held one is still mounted",
      "/media/ann/EOS1/DCIM",
      [card("/media/ann/EOS", "A1"), card("/media/ann/EOS1", "A1")],
      false,
    ],
    ["a folder on the system disk", "/home/ann/DCIM", [card("/media/ann/EOS", "A1")], false],
    ["a sibling whose name starts alike", "/media/ann/EOS/DCIM2", [card("/media/ann/EOS", "A1")], false],
  ];
  it.each(cases)("%s", (_what, path, volumes, expected) => {
    expect(overlapsSource(path, held, volumes)).toBe(expected);
  });

  it("compares plain folders after normalising separators and slashes", () => {
    const folder = { path: "/home/ann//shoot/", root: null, volumeId: null, volumeSize: null, left: false };
    expect(overlapsSource("/home/ann/shoot/a.jpg", folder, [])).toBe(true);
    expect(overlapsSource("\\home\\ann\\shoot", folder, [])).toBe(true);
    expect(overlapsSource("/home/ann/shoots", folder, [])).toBe(false);
  });
});

describe("ingest registry", () => {
  const volumes = [card("/media/ann/EOS", "A1")];

  it("refuses a second owner for the same card and frees it on release", () => {
    const r = createIngestRegistry();
    expect(r.take("one", ["/media/ann/EOS"], ["/media/ann/EOS/DCIM/a.jpg"], volumes).ok).toBe(true);
    expect(r.take("two", ["/media/ann/EOS/DCIM"], [], volumes)).toEqual({ ok: false, held: ["/media/ann/EOS/DCIM"] });
    expect(r.heldElsewhere("two", "/media/ann/EOS", volumes)).toBe(true);
    expect(r.heldElsewhere("one", "/media/ann/EOS", volumes)).toBe(false);
    r.release("one");
    expect(r.take("two", ["/media/ann/EOS/DCIM"], [], volumes).ok).toBe(true);
  });

  it("refuses when a listed photo lies in another owner's source", () => {
    const r = createIngestRegistry();
    r.take("one", ["/home/ann/shoot/day1"], [], []);
    expect(r.take("two", ["/home/ann/shoot"], ["/home/ann/shoot/day1/a.jpg"], []).ok).toBe(false);
  });

  it("keeps a removed card held until the copy is done, then drops it", () => {
    const r = createIngestRegistry();
    r.take("one", ["/media/ann/EOS"], [], [card("/media/ann/EOS", null)]);
    r.identify("one", new Map([["/media/ann/EOS", "A1"]]));
    r.cardsLeft(["/media/ann/EOS/"]);
    expect(r.entries()[0].sources[0]).toMatchObject({ volumeId: "A1", left: true });
    // Remounted under another name, it is still the same card.
    expect(r.heldElsewhere("two", "/media/ann/EOS1/DCIM", [card("/media/ann/EOS1", "A1")])).toBe(true);
    r.copyDone("one");
    expect(r.entries()[0].sources).toEqual([]);
  });
});
