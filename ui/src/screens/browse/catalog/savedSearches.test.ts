// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../../../test/fakeBridge";
import {
  parseSavedSearches,
  readSavedSearches,
  SAVED_SEARCHES_CHANGED,
  SAVED_SEARCHES_KEY,
  withSavedSearch,
  writeSavedSearches,
} from "./savedSearches";
import { renamedSearches } from "./CatalogSidebarPanel";

const a = { name: "Ana", text: "ana ramos" };
const b = { name: "Finals", text: "cup final" };

describe("saved searches", () => {
  it.each([
    ["nothing stored", null, []],
    ["an empty text", "", []],
    ["unreadable JSON", "[{name:", []],
    ["JSON that is not a list", '{"name":"Ana","text":"x"}', []],
    [
      "entries that are not {name, text} texts",
      JSON.stringify([a, null, 3, "Ana", { name: "No text" }, { name: 1, text: "x" }, { text: "no name" }, b]),
      [a, b],
    ],
    ["extra members dropped", JSON.stringify([{ ...a, extra: true }]), [a]],
  ])("reads %s", (_, text, want) => {
    expect(parseSavedSearches(text)).toEqual(want);
  });

  it("saving under an existing name replaces that entry", () => {
    expect(withSavedSearch([a, b], { name: "Ana", text: "ana r" })).toEqual([b, { name: "Ana", text: "ana r" }]);
    expect(withSavedSearch([a], b)).toEqual([a, b]);
  });

  it.each([
    ["to a new name", [a, b], "Ana", "Ana R", [{ ...a, name: "Ana R" }, b]],
    ["onto another entry's name, which gives way", [a, b], "Ana", "Finals", [{ ...a, name: "Finals" }]],
    ["of a name no longer stored", [b], "Ana", "Ana R", [b]],
    // Removed meanwhile (the grid's star): the entry under the new name stays.
    ["of a name no longer stored onto another entry's name", [b], "Ana", "Finals", [b]],
  ])("renames %s", (_, list, from, to, want) => {
    expect(renamedSearches(list, from, to)).toEqual(want);
  });

  describe("through the settings", () => {
    let core: ReturnType<typeof installFakeBridge>;
    let stored: string | null;
    beforeEach(() => {
      core = installFakeBridge();
      stored = null;
      core.on("settings_get", (args) => (args.key === SAVED_SEARCHES_KEY ? stored : null));
      core.on("settings_set", (args) => {
        stored = args.value as string;
      });
    });

    it("round-trips the list and tells the sidebar and the grid", async () => {
      let told = 0;
      const onChange = () => told++;
      window.addEventListener(SAVED_SEARCHES_CHANGED, onChange);
      await writeSavedSearches([a, b]);
      window.removeEventListener(SAVED_SEARCHES_CHANGED, onChange);
      expect(core.named("settings_set")).toEqual([{ key: "catalog_saved_searches", value: JSON.stringify([a, b]) }]);
      expect(told).toBe(1);
      expect(await readSavedSearches()).toEqual([a, b]);
    });

    it("reads an unreadable setting as none", async () => {
      stored = "not json";
      expect(await readSavedSearches()).toEqual([]);
    });
  });
});
