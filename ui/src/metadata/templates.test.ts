import { describe, expect, it } from "vitest";
import { createFakeCore } from "../test/fakeCore";
import {
  applyPersonDefaults,
  blankTemplate,
  checkSaveAs,
  deleteTemplates,
  personDefaultsNotice,
  readTemplates,
  renameInIngestProfiles,
  renameTemplate,
  saveInto,
  type Templates,
} from "./templates";

const team = (locked: boolean) => ({ ...blankTemplate(), team: { item_key: "k1", version: 2, locked } });

function templates(): Templates {
  return { Default: blankTemplate(), Soccer: blankTemplate(), Shared: team(false), Locked: team(true) };
}

describe("stored templates", () => {
  it("always hold Default and complete every field", () => {
    const t = readTemplates(JSON.stringify({ Soccer: { values: { city: "Oslo" }, apply: { city: true }, mode: { persons: "replace" } } }));
    expect(Object.keys(t)).toEqual(["Soccer", "Default"]);
    expect(Object.keys(t.Soccer!.values)).toHaveLength(68);
    expect(t.Soccer!.values.city).toBe("Oslo");
    expect(t.Soccer!.apply.headline).toBe(false);
    expect(t.Soccer!.mode).toEqual({ persons: "replace" });
    expect(Object.keys(readTemplates("not json"))).toEqual(["Default"]);
  });

  it("save keeps the team entry and refuses a locked template", () => {
    const state = { ...blankTemplate(), values: { ...blankTemplate().values, city: "Oslo" } };
    const saved = saveInto(templates(), "Shared", state);
    expect(saved.ok && saved.templates.Shared!.team).toEqual({ item_key: "k1", version: 2, locked: false });
    expect(saveInto(templates(), "Locked", state)).toEqual({
      ok: false,
      error: '"Locked" is locked by your team. Save As… to keep a local copy.',
    });
  });

  it.each([
    ["  ", false, { kind: "error", error: "Name is required" }],
    ["Soccer", false, { kind: "confirm" }],
    ["Soccer", true, { kind: "save", name: "Soccer" }],
    [" New ", false, { kind: "save", name: "New" }],
  ])("save as %j (confirmed %s)", (name, confirmed, want) => {
    expect(checkSaveAs(templates(), name, confirmed)).toEqual(want);
  });

  it.each([
    ["Default", "X", "The Default template can't be renamed"],
    ["Locked", "X", "Locked by your team"],
    ["Soccer", " ", "Enter a name"],
    ["Soccer", "Shared", '"Shared" already exists'],
  ])("rename %s → %j refuses", (from, to, error) => {
    expect(renameTemplate(templates(), from, to)).toEqual({ ok: false, error });
  });

  it("rename keeps the template's place", () => {
    const r = renameTemplate(templates(), "Soccer", "Football");
    expect(r.ok && "templates" in r && Object.keys(r.templates)).toEqual(["Default", "Football", "Shared", "Locked"]);
    expect(renameTemplate(templates(), "Soccer", "Soccer")).toEqual({ ok: true, unchanged: true });
  });

  it("a rename carries into the ingest profiles and the remembered ingest template", async () => {
    const core = createFakeCore();
    core.on("settings_get", () => JSON.stringify([{ name: "A", templateName: "Soccer" }, { name: "B", templateName: "Other" }]));
    core.on("settings_set", () => null);
    const store = new Map([["vyn-local.browse.ingestTemplateName", "Soccer"]]);
    await renameInIngestProfiles(core.invoke, "Soccer", "Football", { get: (k) => store.get(k) ?? null, set: (k, v) => void store.set(k, v) });
    expect(core.named("settings_set")).toEqual([
      { key: "ingest_profiles", value: JSON.stringify([{ name: "A", templateName: "Football" }, { name: "B", templateName: "Other" }]) },
    ]);
    expect(store.get("vyn-local.browse.ingestTemplateName")).toBe("Football");
  });

  it.each([
    [["Default"], "Soccer", { ok: false, error: "Can't delete the Default template" }],
    [["Locked"], "Soccer", { ok: false, error: '"Locked" is locked by your team' }],
    [["Soccer", "Locked"], "Soccer", { ok: false, error: "1 of those are locked by your team" }],
  ])("delete %j refuses", (names, active, want) => {
    expect(deleteTemplates(templates(), names, active)).toEqual(want);
  });

  it("deleting the active template makes Default active", () => {
    const r = deleteTemplates(templates(), ["Soccer", "Shared", "Default"], "Soccer");
    expect(r.ok && [Object.keys(r.templates), r.active, r.notice]).toEqual([["Default", "Locked"], "Default", "Deleted 2 templates"]);
  });
});

describe("Person Defaults", () => {
  const defaults = { persons: "{person_name}", title_object_name: "{person_name}", gone_field: "x" };
  it("appends the person token once, fills empty fields, and reports nothing left on a second press", () => {
    const start = { values: { persons: "Ana Ruiz, " }, apply: {}, mode: {} };
    const first = applyPersonDefaults(start, defaults, []);
    if ("error" in first) throw new Error(first.error);
    expect(first.state.values).toEqual({ persons: "Ana Ruiz, {person_name}", title_object_name: "{person_name}" });
    expect(first.state.apply).toEqual({ persons: true, title_object_name: true });
    expect(personDefaultsNotice(first.changed)).toBe("Applied defaults to 2 fields");
    const second = applyPersonDefaults(first.state, defaults, []);
    expect("changed" in second && personDefaultsNotice(second.changed)).toBe("Defaults are already in every mapped field");
  });

  it("swaps token-set placeholders first, in the set's field only", () => {
    const start = { values: { headline: "TEAM wins", city: "TEAM" }, apply: {}, mode: {} };
    const r = applyPersonDefaults(start, {}, [{ id: "1", name: "Club", text: "Wolves", placeholder: "TEAM", field: "headline" }]);
    expect("state" in r && r.state.values).toEqual({ headline: "Wolves wins", city: "TEAM" });
  });

  it("refuses an empty default template", () => {
    expect(applyPersonDefaults({ values: {}, apply: {}, mode: {} }, { persons: " " }, [])).toEqual({
      error: "Default XMP template is empty — set it up from Settings → Tagwise Metadata",
    });
  });
});
