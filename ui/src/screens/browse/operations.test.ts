import { describe, expect, it } from "vitest";
import type { ScannedFile } from "../../photos/scannedFile";
import { NO_FILTERS, type Rating } from "./ordering";
import { buildPairGroups, cardsOf } from "./pairs";
import {
  altSelect,
  applyFailures,
  applyFilterId,
  contextTargets,
  failureNotice,
  filesOfChoice,
  footerSize,
  pairsControl,
  protectValue,
  shortFolder,
  targetCards,
  xmpMirrorNotice,
} from "./operations";

function photo(path: string, extra: Partial<ScannedFile> = {}): ScannedFile {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const extension = name.slice(name.lastIndexOf(".") + 1).toLowerCase();
  return {
    file_path: path,
    file_name: name,
    file_size: 1000,
    modified_at: 0,
    capture_at: null,
    capture_subsec_ms: null,
    kind: extension === "nef" ? "raw" : "direct",
    extension,
    protected: false,
    voice_memo: null,
    ...extra,
  };
}

// a: a pair with its RAW protected; b: a lone JPEG; c: a lone unprotected RAW.
const list = [
  photo("/f/a.jpg"),
  photo("/f/a.nef", { protected: true }),
  photo("/f/b.jpg"),
  photo("/f/c.nef"),
];
const cards = cardsOf(buildPairGroups(list), false);
const paths = (cs: { file: ScannedFile }[]) => cs.map((c) => c.file.file_path);

describe("targets", () => {
  it.each([
    ["selection wins", ["/f/b.jpg", "/f/a.jpg"], "/f/c.nef", ["/f/a.jpg", "/f/b.jpg"]],
    ["anchor without selection", [], "/f/c.nef", ["/f/c.nef"]],
    ["nothing", [], null, []],
  ])("%s", (_, selected, anchor, want) => {
    expect(paths(targetCards(cards, new Set(selected), anchor))).toEqual(want);
  });

  it.each([
    ["clicked inside a multi-selection", ["/f/a.jpg", "/f/b.jpg"], "/f/b.jpg", ["/f/a.jpg", "/f/b.jpg"]],
    ["clicked outside the selection", ["/f/a.jpg", "/f/b.jpg"], "/f/c.nef", ["/f/c.nef"]],
    ["the only selected card", ["/f/a.jpg"], "/f/a.jpg", ["/f/a.jpg"]],
  ])("context menu: %s", (_, selected, clicked, want) => {
    expect(paths(contextTargets(cards, new Set(selected), clicked))).toEqual(want);
  });
});

describe("protect", () => {
  it.each([
    ["mixed selection protects all", ["/f/a.jpg", "/f/b.jpg"], "Yes"],
    ["all protected unprotects", ["/f/a.jpg"], "No"],
    ["all unprotected protects", ["/f/b.jpg", "/f/c.nef"], "Yes"],
  ])("%s", (_, selected, want) => {
    expect(protectValue(targetCards(cards, new Set(selected), null))).toBe(want);
  });

  it("lists each failing path once, pair members included, and names unknown errors", () => {
    const answer = [
      { file_path: "/f/a.jpg", ok: true, error: null, sibling_failures: [{ file_path: "/f/a.nef", ok: false, error: "locked" }] },
      { file_path: "/f/b.jpg", ok: false, error: null },
      { file_path: "/f/b.jpg", ok: false, error: "again" },
    ];
    const failures = applyFailures(answer);
    expect(failures).toEqual([
      { path: "/f/a.nef", error: "locked" },
      { path: "/f/b.jpg", error: "unknown error" },
    ]);
    expect(failureNotice("Couldn't protect", failures)).toBe(
      "Couldn't protect 2 files (first: a.nef: locked)",
    );
  });
});

describe("filters", () => {
  it("counts and filter ids toggle as the menu sends them", () => {
    let f = applyFilterId(NO_FILTERS, "protected")!;
    expect(f.protectedFilter).toBe("protected");
    f = applyFilterId(f, "unprotected")!;
    expect(f.protectedFilter).toBe("unprotected");
    f = applyFilterId(f, "rating_3")!;
    f = applyFilterId(f, "color_none")!;
    f = applyFilterId(f, "jpg")!;
    expect([...f.ratingFilters]).toEqual([3]);
    expect([...f.colorFilters]).toEqual(["none"]);
    expect(f.kindFilter).toBe("direct");
    expect(applyFilterId(f, "rating_3")!.ratingFilters.size).toBe(0);
    expect(applyFilterId(f, "all")).toMatchObject({ protectedFilter: "all", kindFilter: "all" });
    expect(applyFilterId(f, "color_magenta")).toBeNull();
    expect(applyFilterId(f, "rating_9")).toBeNull();
  });

  const ratings = new Map<string, Rating>([["/f/b.jpg", { rating: 3, label: "red" }]]);
  it.each([
    ["Alt on protected selects the protected pair", { kind: "protected" } as const, false, ["/f/c.nef"], ["/f/a.jpg"]],
    ["Alt on unprotected", { kind: "unprotected" } as const, false, [], ["/f/b.jpg", "/f/c.nef"]],
    ["Alt+Ctrl adds RAW cards to the selection", { kind: "raw" } as const, true, ["/f/b.jpg"], ["/f/b.jpg", "/f/a.jpg", "/f/c.nef"]],
    ["Alt on a rating", { kind: "rating", value: 3 } as const, false, [], ["/f/b.jpg"]],
    ["Alt on no colour", { kind: "color", value: "none" } as const, false, [], ["/f/a.jpg", "/f/c.nef"]],
  ])("%s", (_, button, additive, current, want) => {
    expect([...altSelect(cards, button, ratings, new Set(current), additive)]).toEqual(want);
  });

  it.each([
    ["folder with a pair", list, false, "enabled"],
    ["split pairs", list, true, "disabled"],
    ["no pair", [photo("/f/b.jpg"), photo("/f/c.nef")], false, "hidden"],
  ] as const)("Pairs control: %s", (_, files, split, want) => {
    expect(pairsControl(cardsOf(buildPairGroups(files), split), split)).toBe(want);
  });

  it.each([
    ["both", ["/f/a.jpg", "/f/a.nef", "/f/b.jpg", "/f/c.nef"]],
    ["jpeg", ["/f/a.jpg", "/f/b.jpg", "/f/c.nef"]],
    ["raw", ["/f/a.nef", "/f/b.jpg", "/f/c.nef"]],
  ] as const)("pairs choice %s keeps lone files", (choice, want) => {
    expect(filesOfChoice(cards, false, choice)).toEqual(want);
  });
});

describe("notices", () => {
  it.each([
    [{ kind: "rating", failed: [{ file_path: "/f/a.jpg", error: "read-only" }] }, "Couldn't write the rating to a.jpg: read-only"],
    [
      { kind: "color", failed: ["/f/x.jpg", "/f/y.jpg", "/f/z.jpg"].map((p) => ({ file_path: p, error: "disk" })) },
      "Couldn't write the color label to 3 files (first: x.jpg: disk)",
    ],
    [{ kind: "color", failed: [] }, null],
  ])("XMP mirror %#", (payload, want) => {
    expect(xmpMirrorNotice(payload)).toBe(want);
  });

  it.each([
    [0, "0 KB"],
    [1023, "0 KB"],
    [2047, "1 KB"],
    [5 * 1024 * 1024 + 1, "5 MB"],
    [1.25 * 1024 ** 3, "1.3 GB"],
  ])("footer size %d", (bytes, want) => expect(footerSize(bytes)).toBe(want));

  it.each([
    ["/home/ann/Pictures/Game", "Pictures/Game"],
    ["/home/ann/a/b/c/d/e", "a/.../d/e"],
    ["/media/ann/CARD/DCIM/100", "/media/.../DCIM/100"],
    ["/media/ann/CARD", "/media/ann/CARD"],
    ["/srv/a/b/c/d", "/srv/.../c/d"],
  ])("footer path %s", (path, want) => expect(shortFolder(path, "/home/ann")).toBe(want));
});
