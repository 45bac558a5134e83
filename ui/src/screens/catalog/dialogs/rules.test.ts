import { describe, expect, it } from "vitest";
import {
  allFolders,
  buildFolderTree,
  checkAll,
  checkFolder,
  coveredByParent,
  foldersToIngest,
  initiallyOpen,
  pendingChip,
  pendingValueText,
  rescaledEstimate,
  selectAllLabel,
  selectAllOffer,
  splitPending,
  uncheckFolder,
  type EstimateResult,
  type FolderNode,
  type PendingEdit,
} from "./rules";

const FULL = "Full Edited Photos";
// A season of games, as the scan answers it (walk order, parents first), with
// one folder whose parent was not listed.
const scan = [
  { rel_path: "2024", name: "2024", depth: 1 },
  { rel_path: "2024/Game 1", name: "Game 1", depth: 2 },
  { rel_path: `2024/Game 1/${FULL}`, name: FULL, depth: 3 },
  { rel_path: "2024/Game 1/Raw", name: "Raw", depth: 3 },
  { rel_path: "2024/Game 10", name: "Game 10", depth: 2 },
  { rel_path: "2024/Game 10/full edited photos", name: "full edited photos", depth: 3 },
  { rel_path: "Old/Archive/Game 2", name: "Game 2", depth: 3 },
  { rel_path: `Old/Archive/Game 2/${FULL}`, name: FULL, depth: 4 },
  { rel_path: "Misc", name: "Misc", depth: 1 },
];

const shape = (nodes: FolderNode[]): unknown =>
  nodes.map((n) => (n.children.length ? { [n.path]: shape(n.children) } : n.path));

describe("the folder chooser's tree", () => {
  it("nests folders by their paths and makes a folder without a listed parent a top entry", () => {
    const tree = buildFolderTree(scan);
    expect(shape(tree)).toEqual([
      {
        "2024": [
          { "2024/Game 1": [`2024/Game 1/${FULL}`, "2024/Game 1/Raw"] },
          { "2024/Game 10": ["2024/Game 10/full edited photos"] },
        ],
      },
      { "Old/Archive/Game 2": [`Old/Archive/Game 2/${FULL}`] },
      "Misc",
    ]);
    // Only the folders directly in the root start open, not the top entries of deeper levels.
    expect([...initiallyOpen(tree)]).toEqual(["2024", "Misc"]);
  });

  it("shows each level by name, numbers in number order, whatever order the scan listed them in", () => {
    const tree = buildFolderTree([
      { rel_path: "Game 10", name: "Game 10", depth: 1 },
      { rel_path: "Game 9", name: "Game 9", depth: 1 },
      { rel_path: "game 1", name: "game 1", depth: 1 },
      { rel_path: "game 1/b", name: "b", depth: 2 },
      { rel_path: "game 1/A", name: "A", depth: 2 },
    ]);
    expect(tree.map((n) => n.name)).toEqual(["game 1", "Game 9", "Game 10"]);
    expect(tree[0].children.map((n) => n.name)).toEqual(["A", "b"]);
  });
});

type Step = ["check" | "uncheck", string];

describe("checking folders", () => {
  it.each<[string, Step[], string[], string[]]>([
    [
      "a checked parent takes the place of the checked folders below it",
      [
        ["check", `2024/Game 1/${FULL}`],
        ["check", "2024/Game 10"],
        ["check", "Misc"],
        ["check", "2024"],
      ],
      ["Misc", "2024"],
      [
        "2024/Game 1",
        `2024/Game 1/${FULL}`,
        "2024/Game 1/Raw",
        "2024/Game 10",
        "2024/Game 10/full edited photos",
      ],
    ],
    [
      "a folder inside a checked one cannot be checked itself",
      [
        ["check", "2024"],
        ["check", "2024/Game 1"],
      ],
      ["2024"],
      [
        "2024/Game 1",
        `2024/Game 1/${FULL}`,
        "2024/Game 1/Raw",
        "2024/Game 10",
        "2024/Game 10/full edited photos",
      ],
    ],
    [
      "a name that merely begins with a checked folder's is not inside it",
      [
        ["check", "2024/Game 1"],
        ["check", "2024/Game 10"],
      ],
      ["2024/Game 1", "2024/Game 10"],
      [`2024/Game 1/${FULL}`, "2024/Game 1/Raw", "2024/Game 10/full edited photos"],
    ],
    [
      "unchecking a parent frees what was below it",
      [
        ["check", "2024"],
        ["uncheck", "2024"],
      ],
      [],
      [],
    ],
  ])("%s", (_, steps, checked, covered) => {
    let set = new Set<string>();
    for (const [action, path] of steps)
      set = action === "check" ? checkFolder(set, path) : uncheckFolder(set, path);
    expect([...set]).toEqual(checked);
    const coveredNow = allFolders(buildFolderTree(scan))
      .map((f) => f.path)
      .filter((p) => coveredByParent(set, p));
    expect(coveredNow.sort()).toEqual([...covered].sort());
  });
});

describe("select all by name", () => {
  const folders = allFolders(buildFolderTree(scan));

  it.each<[string, string[], string, string | null]>([
    [
      "offers every folder of the name, in any letter case",
      [`2024/Game 1/${FULL}`],
      FULL,
      `Select all 3 folders named “${FULL}”`,
    ],
    ["a name only one folder has", ["Misc"], "Misc", null],
    [
      "every folder of the name already checked",
      [`2024/Game 1/${FULL}`, "2024/Game 10/full edited photos", `Old/Archive/Game 2/${FULL}`],
      FULL,
      null,
    ],
    [
      "the unchecked ones included through a checked parent",
      [`2024/Game 1/${FULL}`, "2024/Game 10", "Old"],
      FULL,
      null,
    ],
  ])("%s", (_, checked, name, label) => {
    const offer = selectAllOffer(folders, new Set(checked), name);
    expect(offer && selectAllLabel(offer)).toBe(label);
  });

  it("checks each of them by the check rule", () => {
    const offer = selectAllOffer(folders, new Set([`2024/Game 1/${FULL}`, "2024/Game 10"]), FULL)!;
    expect([...checkAll(new Set([`2024/Game 1/${FULL}`, "2024/Game 10"]), offer.paths)].sort()).toEqual([
      `2024/Game 1/${FULL}`,
      "2024/Game 10",
      `Old/Archive/Game 2/${FULL}`,
    ]);
  });

  it("takes a folder inside a same-named one in through the outer one", () => {
    const nested = allFolders(
      buildFolderTree([
        { rel_path: "Selects", name: "Selects", depth: 1 },
        { rel_path: "Selects/Day 1", name: "Day 1", depth: 2 },
        { rel_path: "Selects/Day 1/selects", name: "selects", depth: 3 },
      ]),
    );
    const offer = selectAllOffer(nested, new Set(["Selects/Day 1/selects"]), "selects")!;
    expect(selectAllLabel(offer)).toBe("Select all 2 folders named “selects”");
    expect([...checkAll(new Set(["Selects/Day 1/selects"]), offer.paths)]).toEqual(["Selects"]);
  });
});

describe("the folders the chooser starts", () => {
  it.each<[string, string, string[], { root: string; label: string }[]]>([
    [
      "in path order, the label the last two parts",
      "/media/ana/CARD/",
      [`2024/Game 10/${FULL}`, `2024/Game 1/${FULL}`, "Misc"],
      [
        { root: `/media/ana/CARD/2024/Game 1/${FULL}`, label: `Game 1/${FULL}` },
        { root: `/media/ana/CARD/2024/Game 10/${FULL}`, label: `Game 10/${FULL}` },
        { root: "/media/ana/CARD/Misc", label: "Misc" },
      ],
    ],
    ["the root is the whole file system", "/", ["DCIM"], [{ root: "/DCIM", label: "DCIM" }]],
    [
      "several trailing separators",
      "/srv/shoots//",
      ["a/b/c"],
      [{ root: "/srv/shoots/a/b/c", label: "b/c" }],
    ],
    [
      "a root written with backslashes",
      "D:\\Shoots\\",
      ["2024/Game 1", "2023"],
      [
        { root: "D:\\Shoots\\2023", label: "2023" },
        { root: "D:\\Shoots\\2024\\Game 1", label: "2024/Game 1" },
      ],
    ],
    // In a "/" path a backslash is only a character of a name.
    [
      "a root whose folder names hold a backslash",
      "/media/ana/Tom\\Jerry/",
      ["2024/Game 1"],
      [{ root: "/media/ana/Tom\\Jerry/2024/Game 1", label: "2024/Game 1" }],
    ],
    ["a root whose last name ends in a backslash", "/srv/odd\\", ["a"], [{ root: "/srv/odd\\/a", label: "a" }]],
  ])("%s", (_, root, checked, expected) => {
    expect(foldersToIngest(root, new Set(checked))).toEqual(expected);
  });
});

describe("the rescaled estimate", () => {
  const sampled: EstimateResult = {
    files_seen: 240,
    groups: 100,
    sampled: 24,
    avg_preview_bytes: 1_000_000,
    avg_thumb_bytes: 50_000,
    est_total_bytes: 105_000_000,
    preview_dim: 2048,
    preview_quality: 80,
  };

  it.each<[string, Partial<EstimateResult>, string, string, number]>([
    ["the sampled settings", {}, "2048", "80", 105_000_000],
    // Only the preview part grows by (3072 / 2048)²; thumbnails stay as sampled.
    ["a longer edge", {}, "3072", "80", (1_000_000 * 2.25 + 50_000) * 100],
    ["a shorter edge", {}, "1600", "80", Math.round((1_000_000 * (1600 / 2048) ** 2 + 50_000) * 100)],
    ["quality 75", {}, "2048", "75", (850_000 + 50_000) * 100],
    ["quality 85", {}, "2048", "85", (1_300_000 + 50_000) * 100],
    ["sampled at q85, shown at q75", { preview_quality: 85 }, "2048", "75", Math.round(((1_000_000 * 0.85) / 1.3 + 50_000) * 100)],
    ["a quality without a factor", { preview_quality: 90 }, "2048", "85", (1_300_000 + 50_000) * 100],
    ["edge and quality together", {}, "3072", "85", Math.round((1_000_000 * 2.25 * 1.3 + 50_000) * 100)],
    ["an answer without its edge", { preview_dim: 0 }, "3072", "80", 105_000_000],
  ])("%s", (_, change, dim, quality, bytes) => {
    expect(rescaledEstimate({ ...sampled, ...change }, dim, quality)).toBe(bytes);
  });
});

describe("pending values", () => {
  it.each<[string, unknown, string]>([
    ["a list", '["Ana Ruiz","Bo Li"]', "Ana Ruiz, Bo Li"],
    ["an emptied list", "[]", "—"],
    ["null", "null", "—"],
    ["the empty text", "", "—"],
    ["an empty JSON text", '""', "—"],
    ["a JSON text", '"Final, 2nd half"', "Final, 2nd half"],
    ["a number", "3", "3"],
    ["text that is not JSON", "Final — 2nd half", "Final — 2nd half"],
    ["broken JSON", '["Ana', '["Ana'],
    ["an object", '{"a":1}', '{"a":1}'],
    ["a value that is not a text at all", { a: 1 }, '{"a":1}'],
    ["a missing value", null, "—"],
  ])("%s", (_, stored, shown) => {
    expect(pendingValueText(stored)).toBe(shown);
  });

  it.each([
    ["approved", "approved"],
    ["failed", "failed"],
    ["waiting", "waiting"],
    ["something new", "waiting"],
  ])("status %s shows the chip %s", (status, chip) => {
    expect(pendingChip(status)).toBe(chip);
  });
});

describe("the pending list", () => {
  const edit = (id: number, asset_id: number, status: string, filename = `IMG_${asset_id}.CR3`): PendingEdit => ({
    id,
    asset_id,
    filename,
    field_id: "headline",
    label: "Headline",
    value: `"h${id}"`,
    status,
    error: null,
  });

  it("groups the conflicts by asset in first-seen order and keeps the rest as lines", () => {
    const { conflicts, others } = splitPending([
      edit(9, 5, "conflict"),
      edit(8, 7, "waiting"),
      edit(7, 3, "conflict", ""),
      edit(6, 5, "conflict"),
      edit(5, 7, "failed"),
    ]);
    expect(conflicts.map((c) => [c.name, c.edits.map((e) => e.id)])).toEqual([
      ["IMG_5.CR3", [9, 6]],
      ["Asset 3", [7]],
    ]);
    expect(others.map((e) => e.id)).toEqual([8, 5]);
  });
});
