import { describe, expect, it } from "vitest";
import { ALL_SCOPE, type CatalogScope } from "../types";
import {
  advancedCount,
  buildFilter,
  clickSelection,
  dateBounds,
  dateButtonText,
  EMPTY_FIELDS,
  exportToast,
  menuEntries,
  menuTargets,
  NO_SELECTION,
  readSort,
  savedSearchFor,
  volumeSignature,
  type DateChoice,
  type SearchState,
} from "./rules";

const search = (s: Partial<SearchState> = {}): SearchState => ({
  text: "",
  fields: EMPTY_FIELDS,
  date: "any",
  from: "",
  to: "",
  sort: "capture-desc",
  ...s,
});
const utc = (iso: string) => Date.parse(iso + "Z") / 1000;
// Mid-morning in Denver, summer time (UTC−6): local midnight would be 06:00 UTC.
const now = new Date(2026, 5, 15, 9, 30);

describe("date bounds", () => {
  it("runs under the zone the test script fixes", () => {
    expect(now.getTimezoneOffset()).toBe(360);
  });

  it("counts a photo whose camera clock read 02:00 today as today", () => {
    const { date_from, date_to } = dateBounds("today", "", "", now);
    expect(date_from).toBe(utc("2026-06-15T00:00:00"));
    expect(utc("2026-06-15T02:00:00")).toBeGreaterThanOrEqual(date_from!);
    expect(date_to).toBeNull();
  });

  it("takes the local calendar date late in the evening, when UTC has moved on", () => {
    const evening = new Date(2026, 5, 15, 21, 0); // 03:00 UTC on the 16th
    expect(dateBounds("today", "", "", evening).date_from).toBe(utc("2026-06-15T00:00:00"));
  });

  it.each<[DateChoice, string, string, string | null, string | null]>([
    ["any", "", "", null, null],
    ["last7", "", "", "2026-06-08T00:00:00", null],
    ["last30", "", "", "2026-05-16T00:00:00", null],
    ["thisYear", "", "", "2026-01-01T00:00:00", null],
    ["lastYear", "", "", "2025-01-01T00:00:00", "2025-12-31T23:59:59"],
    ["custom", "2026-03-02", "", "2026-03-02T00:00:00", null],
    ["custom", "", "2026-03-09", null, "2026-03-09T23:59:59"],
    ["custom", "2026-03-02", "2026-03-09", "2026-03-02T00:00:00", "2026-03-09T23:59:59"],
    ["custom", "", "", null, null],
    // A year being typed into a date field passes through years below 100.
    ["custom", "0020-03-02", "0202-03-09", "0020-03-02T00:00:00", "0202-03-09T23:59:59"],
  ])("%s %s..%s", (choice, from, to, lo, hi) => {
    expect(dateBounds(choice, from, to, now)).toEqual({
      date_from: lo === null ? null : utc(lo),
      date_to: hi === null ? null : utc(hi),
    });
  });

  it.each<[DateChoice, string, string, string]>([
    ["any", "", "", "Any time"],
    ["today", "", "", "Today"],
    ["last7", "", "", "Last 7 days"],
    ["last30", "", "", "Last 30 days"],
    ["thisYear", "", "", "This year"],
    ["lastYear", "", "", "Last year"],
    ["custom", "2026-03-02", "", "After Mar 2, 2026"],
    ["custom", "", "2026-03-09", "Before Mar 9, 2026"],
    ["custom", "2026-03-02", "2026-03-09", "Mar 2, 2026 – Mar 9, 2026"],
    ["custom", "", "", "Custom range"],
    ["custom", "0020-03-02", "", "After Mar 2, 20"],
  ])("the date button for %s %s..%s reads %s", (choice, from, to, text) => {
    expect(dateButtonText(choice, from, to)).toBe(text);
  });
});

describe("advanced count", () => {
  it.each<[Partial<SearchState>, number]>([
    [{}, 0],
    [{ fields: { ...EMPTY_FIELDS, person: "Ann", place: "  " } }, 1],
    [{ fields: { ...EMPTY_FIELDS, person: "Ann", event: "Cup" }, date: "today" }, 3],
    [{ date: "custom" }, 0],
    [{ date: "custom", to: "2026-03-09" }, 1],
    [{ date: "any", from: "2026-03-02" }, 0],
  ])("%j counts %i", (s, n) => {
    expect(advancedCount(search(s))).toBe(n);
  });
});

describe("the list filter", () => {
  it("trims fields, sends null for blanks and pages by offset", () => {
    const folder: CatalogScope = { ...ALL_SCOPE, folderVolumeId: 3, folder: "2024/Finals", label: "Finals" };
    const f = buildFilter(
      folder,
      search({ text: "  red 23 ", fields: { ...EMPTY_FIELDS, keyword: " goal ", creator: " " }, sort: "filename-asc" }),
      now,
      200,
      400,
    );
    expect(f).toEqual({
      text: "red 23",
      volume_id: null,
      folder_volume_id: 3,
      folder: "2024/Finals",
      person: null,
      keyword: "goal",
      caption: null,
      place: null,
      filename: null,
      title: null,
      creator: null,
      event: null,
      date_from: null,
      date_to: null,
      sort: "filename-asc",
      limit: 200,
      offset: 400,
    });
  });

  it("reads an unknown stored sort as newest first", () => {
    expect(readSort("filename-desc")).toBe("filename-desc");
    expect(readSort("size")).toBe("capture-desc");
    expect(readSort(null)).toBe("capture-desc");
  });

  it("signs the drives by id and state", () => {
    expect(volumeSignature([{ id: 1, is_online: true }, { id: 4, is_online: false }])).toBe("1:1,4:0");
  });
});

describe("selection", () => {
  const order = [10, 11, 12, 13, 14];
  it.each<[string, number[], number | null, number, "plain" | "toggle" | "range", number[], number | null]>([
    ["a click selects only that card", [10, 11], 11, 12, "plain", [12], 12],
    ["a click on the only selected card clears", [12], 12, 12, "plain", [], 12],
    ["Ctrl adds a card", [10], 10, 13, "toggle", [10, 13], 13],
    ["Ctrl removes a card", [10, 13], 13, 10, "toggle", [13], 10],
    ["Shift adds the range and keeps the anchor", [14], 11, 13, "range", [11, 12, 13, 14], 11],
    ["Shift backwards", [], 13, 10, "range", [10, 11, 12, 13], 13],
    ["Shift without an anchor acts as a click", [], null, 12, "range", [12], 12],
  ])("%s", (_name, ids, anchor, id, mode, wantIds, wantAnchor) => {
    const next = clickSelection({ ids: new Set(ids), anchor }, id, mode, order);
    expect([...next.ids].sort()).toEqual(wantIds);
    expect(next.anchor).toBe(wantAnchor);
  });

  it("a right click acts on the selection only when the card is in it", () => {
    const sel = { ids: new Set([13, 11]), anchor: 11 };
    expect(menuTargets(sel, 13, order)).toEqual([11, 13]);
    expect(menuTargets(sel, 12, order)).toEqual([12]);
    expect(menuTargets(NO_SELECTION, 12, order)).toEqual([12]);
  });

  it("words the menu for one card and for several", () => {
    expect(menuEntries(1)).toEqual({
      heading: "Catalog item",
      items: [
        { action: "preview", label: "Open Preview" },
        { action: "export", label: "Export…" },
        { action: "copy", label: "Copy Full-Res…" },
        { action: "reveal", label: "Reveal in File Manager" },
        { action: "remove", label: "Remove from Catalog…" },
      ],
    });
    expect(menuEntries(1200)).toEqual({
      heading: "1,200 catalog items",
      items: [
        { action: "export", label: "Export (1,200)…" },
        { action: "remove", label: "Remove from Catalog (1,200)…" },
      ],
    });
  });
});

describe("export toast", () => {
  it.each<[string, Parameters<typeof exportToast>, [string, string]]>([
    [
      "three originals, one on an unplugged drive",
      [{ files_exported: 2, assets_skipped: 1, errors: [] }, "original"],
      ["Exported 2 files · 1 skipped (drive offline)", "success"],
    ],
    [
      "previews with one missing and a failure",
      [{ files_exported: 1, assets_skipped: 2, errors: ["a_preview.jpg: disk full", "b"] }, "preview"],
      ["Exported 1 file · 2 skipped (no preview) · 2 failed — first: a_preview.jpg: disk full", "error"],
    ],
    ["all written", [{ files_exported: 3, assets_skipped: 0, errors: [] }, "preview"], ["Exported 3 files", "success"]],
  ])("%s", (_name, args, want) => {
    expect(exportToast(...args)).toEqual(want);
  });
});

describe("the star", () => {
  it("finds the saved search of the same text, without case", () => {
    const list = [
      { name: "Reds", text: "red 23" },
      { name: "Finals", text: "Finals" },
    ];
    expect(savedSearchFor(list, "  FINALS ")?.name).toBe("Finals");
    expect(savedSearchFor(list, "red")).toBeNull();
    expect(savedSearchFor(list, "  ")).toBeNull();
  });
});
