import { describe, expect, it } from "vitest";
import { applyToast } from "./MetadataApplyToast";
import { helpPath } from "./HelpRouter";
import { ingestAutoOnInsert, openIngest, type IngestDialogEntry } from "./ingestDialogs";

describe("the ingest dialog list", () => {
  let n = 0;
  const key = () => `k${++n}`;
  const entry = (over: Partial<IngestDialogEntry>): IngestDialogEntry => ({
    key: "a",
    initialSource: null,
    started: false,
    autoStart: false,
    ...over,
  });

  it("gives a new card to a dialog that has not started", () => {
    const open = [entry({ initialSource: "/media/u/A" })];
    expect(openIngest(open, "/media/u/B", true, key)).toEqual([
      entry({ initialSource: "/media/u/B" }),
    ]);
    expect(openIngest(open, null, false, key)).toBe(open);
  });

  it("opens a second dialog once the first has started", () => {
    const open = [entry({ started: true })];
    expect(openIngest(open, "/media/u/B", true, () => "b")).toEqual([
      open[0],
      { key: "b", initialSource: "/media/u/B", started: false, autoStart: true },
    ]);
  });

  it.each([
    ["true", true], ["1", true], ["on", true],
    ["false", false], ["yes", false], [null, false],
  ])("ingest_auto_on_insert %s is %s", (v, on) => expect(ingestAutoOnInsert(v)).toBe(on));
});

describe("the help router", () => {
  it.each([
    ["shortcuts", "/help#shortcuts"],
    ["", "/help#getting-started"],
    [null, "/help#getting-started"],
    [{ id: "x" }, "/help#getting-started"],
  ])("%j goes to %s", (d, path) => expect(helpPath(d)).toBe(path));
});

describe("the background metadata-apply toast", () => {
  it.each([
    [{ phase: "done", total: 1 }, "Catalog updated for 1 photo", "success", 4000],
    [{ phase: "done", total: 3 }, "Catalog updated for 3 photos", "success", 4000],
    [{ phase: "start", total: 1 }, "Updating catalog for 1 photo in the background…", "info", 600_000],
    [{ phase: "progress", total: 12 }, "Updating catalog for 12 photos in the background…", "info", 600_000],
  ])("%j", (p, message, type, durationMs) =>
    expect(applyToast(p)).toEqual({ message, type, durationMs }));
});
