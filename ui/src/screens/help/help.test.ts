import { describe, expect, it } from "vitest";
import { ARTICLES } from "./articles";
import { GUIDES, guideFromFragment, stepBadge } from "./guides";
import { searchGuides } from "./search";
import { filterShortcuts, filterTokens, SHORTCUT_GROUPS } from "./shortcuts";
import { editDistance, reduceWord, wordScore, words } from "./similarity";

const ids = (r: { guides: { id: string }[] }) => r.guides.map((g) => g.id);
const actions = (groups: { items: { action: string }[] }[]) =>
  groups.flatMap((g) => g.items.map((i) => i.action));

describe("the guide in the address fragment", () => {
  it.each([
    ["#shortcuts", "shortcuts"],
    ["#videos", "videos"],
    ["ingest", "ingest"],
    ["#no-such-guide", "overview"],
    ["", "overview"],
  ])("%j shows %s", (hash, id) => expect(guideFromFragment(hash)).toBe(id));

  it("badges the guides of the first-game steps", () => {
    expect(stepBadge("tagging")).toBe("3, 4, 5");
    expect(stepBadge("rosters")).toBe("1");
    expect(stepBadge("cloud")).toBeNull();
  });

  it("has unique ids", () => {
    expect(new Set(GUIDES.map((g) => g.id)).size).toBe(GUIDES.length);
  });
});

describe("pairing a phone", () => {
  it("is found by its words and says where the pairing is", () => {
    for (const q of ["pair phone", "pairing", "qr code"]) expect(ids(searchGuides(q))[0]).toBe("field");
    expect(ARTICLES.field.paragraphs.join(" ")).toContain("choose File → Pair Phone…");
  });
});

describe("the similarity ranking's words", () => {
  it.each([
    ["categories", "category"],
    ["sending", "send"],
    ["matches", "match"],
    ["named", "nam"],
    ["photos", "photo"],
    ["class", "class"],
    ["tag", "tag"],
  ])("%s reduces to %s", (w, r) => expect(reduceWord(w)).toBe(r));

  it("drops stop words and one-letter words", () => {
    expect(words("How do I get the photos to a drive?")).toEqual(["photo", "drive"]);
  });

  it.each([
    ["send", ["send"], 1],
    ["roster", ["rosters"], 0.85],
    ["ros", ["roster"], 0.85],
    ["ster", ["roster"], 0.7],
    ["ingset", ["ingest"], 0.75], // a swap of neighbours
    ["ingxyt", ["ingest"], 0],
    ["thresold", ["threshold"], 0.75],
    ["threxhxld", ["threshold"], 0.6],
  ])("%s against %j scores %s", (q, list, score) =>
    expect(wordScore(q, list)).toBeCloseTo(score, 5),
  );

  it("counts lengths more than two apart as three edits", () => {
    expect(editDistance("abcdefgh", "ab")).toBe(3);
    expect(editDistance("ab", "ba")).toBe(1);
  });
});

describe("searching the guides", () => {
  it("upload pictures finds the sending guides through the synonyms", () => {
    const r = searchGuides("upload pictures");
    expect(r.kind).toBe("closest");
    expect(r.heading).toBe("No guide matches “upload pictures”. These are the closest.");
    expect(ids(r)).toEqual(expect.arrayContaining(["cloud", "ftp"]));
    expect(["cloud", "ftp", "export"]).toContain(ids(r)[0]);
    expect(r.guides.length).toBeLessThanOrEqual(6);
  });

  it("lists plain matches first, then keyword matches", () => {
    const r = searchGuides("roster");
    expect(r.kind).toBe("matches");
    expect(ids(r)[0]).toBe("rosters");
    expect(r.heading).toBe(`${r.guides.length} guides`);
    expect(searchGuides("blurry").heading).toBe("1 guide");
  });

  it("forgives a typo and says so when nothing is close", () => {
    expect(ids(searchGuides("sharpnes thresold"))[0]).toBe("blur-cull");
    const none = searchGuides("zzqx");
    expect(none.guides).toEqual([]);
    expect(none.heading).toBe("No guide matches “zzqx”.");
  });
});

describe("the shortcut filter", () => {
  it.each([
    ["⌘⇧A", ["ctrl", "shift", "a"]],
    ["Ctrl+Alt+F", ["ctrl", "alt", "f"]],
    ["cmd option ←", ["ctrl", "alt", "←"]],
  ])("tokenises %j", (q, tokens) => expect(filterTokens(q)).toEqual(tokens));

  it.each([
    ["ctrl a", "Select all shown"],
    ["⌘A", "Select all shown"],
    ["select all", "Select all shown"],
    ["ctrl alt 7", "Cloud"],
    ["esc", "Clear the selection"],
  ])("%j finds %s", (q, action) => expect(actions(filterShortcuts(q).groups)).toContain(action));

  it("matches modifiers and single characters against keys only", () => {
    const found = actions(filterShortcuts("ctrl a").groups);
    expect(found).not.toContain("Open Settings");
    expect(found).not.toContain("Show or hide the AF points"); // plain A, no Ctrl
    // "alt" in a word such as "halt" or "Alt avoids…" is no reason to match.
    expect(actions(filterShortcuts("alt").groups).every((a) => a !== "Open Settings")).toBe(true);
    const shift = filterShortcuts("shift").groups.flatMap((g) => g.items);
    expect(shift.every((i) => i.keys.flat().includes("Shift"))).toBe(true);
  });

  it("offers the closest rows when nothing matches", () => {
    const r = filterShortcuts("protecc");
    expect(r.groups).toEqual([]);
    expect(r.heading).toBe("No shortcuts match “protecc”. These are the closest.");
    expect(r.closest.length).toBeGreaterThan(0);
    expect(r.closest.length).toBeLessThanOrEqual(5);
    expect(r.closest[0].action).toBe("Protect or unprotect");
    expect(filterShortcuts("qqqq").heading).toBe("No shortcuts match “qqqq”.");
  });

  it("holds about a hundred rows with Linux key names", () => {
    const items = SHORTCUT_GROUPS.flatMap((g) => g.items);
    expect(items.length).toBeGreaterThanOrEqual(90);
    const keys = items.flatMap((i) => i.keys.flat()).join(" ");
    expect(keys).not.toMatch(/[⌘⌥⇧]/);
    expect(SHORTCUT_GROUPS.map((g) => g.title).slice(0, 2)).toEqual(["Global", "View navigation"]);
  });
});
