import { describe, expect, it } from "vitest";
import {
  DEFAULT_PROFILE,
  checkProfileSaveAs,
  deleteProfile,
  fingerprint,
  loadProfiles,
  readProfiles,
  renameProfile,
  type ProfileList,
} from "./profiles";

const fakeSettings = (values: Record<string, string | null>) =>
  (async (_name: string, args?: Record<string, unknown>) => values[String(args?.key)] ?? null) as <T>(
    n: string,
    a?: Record<string, unknown>,
  ) => Promise<T>;

describe("ingest profiles", () => {
  it("reads stored profiles over the default, Default first, bad fields left at their defaults", () => {
    const list = readProfiles(
      JSON.stringify({ Hockey: { dest: "/photos", seqDigits: 40, mode: "sideways", rosterId: 7 }, Default: { pattern: "{name}" } }),
    );
    expect(list.map(([n]) => n)).toEqual(["Default", "Hockey"]);
    expect(list[0]![1].pattern).toBe("{name}");
    expect(list[1]![1]).toMatchObject({ dest: "/photos", seqDigits: 6, mode: "copy", rosterId: 7, folderPattern: "{date} Ingest" });
    expect(readProfiles("not json").map(([n]) => n)).toEqual(["Default"]);
  });

  it("a last-used setup equal to its profile but for the start number is not picked up", async () => {
    const stored = JSON.stringify({ Hockey: { dest: "/photos", seqStart: 40 } });
    const same = await loadProfiles(
      fakeSettings({
        ingest_profiles: stored,
        ingest_last_used: JSON.stringify({ profileName: "Hockey", profile: { ...DEFAULT_PROFILE, dest: "/photos", seqStart: 3 } }),
      }),
      () => {},
    );
    expect(same).toMatchObject({ active: "Hockey", pickedUp: false, lastUsedFrom: null });
    expect(same.setup.seqStart).toBe(40);
    const moved = await loadProfiles(
      fakeSettings({
        ingest_profiles: stored,
        ingest_last_used: JSON.stringify({ profileName: "Hockey", profile: { dest: "/elsewhere" } }),
        ingest_apply_xmp_default: "false",
      }),
      () => {},
    );
    expect(moved).toMatchObject({ pickedUp: true, lastUsedFrom: "Hockey", applyXmp: false });
    expect(moved.setup.dest).toBe("/elsewhere");
  });

  it("a failed load is logged and leaves the Default profile", async () => {
    const lines: string[] = [];
    const loaded = await loadProfiles((async () => Promise.reject("database is locked")) as never, (l) => lines.push(l));
    expect(loaded.active).toBe("Default");
    expect(lines).toEqual(["Failed to load ingest profiles: database is locked"]);
  });

  it("the fingerprint ignores the start number and key order", () => {
    const { seqStart: _s, ...rest } = DEFAULT_PROFILE;
    expect(fingerprint({ ...DEFAULT_PROFILE, seqStart: 9 })).toBe(fingerprint({ seqStart: 1, ...rest }));
    expect(fingerprint({ ...DEFAULT_PROFILE, applyTemplate: true })).not.toBe(fingerprint(DEFAULT_PROFILE));
  });

  const list: ProfileList = [
    ["Default", DEFAULT_PROFILE],
    ["Hockey", DEFAULT_PROFILE],
    ["Soccer", DEFAULT_PROFILE],
  ];

  it.each([
    ["Hockey", "Ice", "Hockey", { ok: true, names: ["Default", "Ice", "Soccer"], active: "Ice" }],
    ["Hockey", "Ice", "Soccer", { ok: true, names: ["Default", "Ice", "Soccer"], active: "Soccer" }],
    ["Hockey", "  ", "Hockey", { ok: false, error: null }],
    ["Hockey", "Hockey", "Hockey", { ok: false, error: null }],
    ["Default", "Main", "Default", { ok: false, error: "Can't rename the Default profile" }],
    ["Hockey", "Soccer", "Hockey", { ok: false, error: 'Profile "Soccer" already exists' }],
  ])("renaming %s to %j with %s active", (from, to, active, want) => {
    const out = renameProfile(list, active, from, to);
    if (out.ok) expect({ ok: true, names: out.profiles.map(([n]) => n), active: out.active }).toEqual(want);
    else expect(out).toEqual(want);
  });

  it("deleting the active profile activates Default; Default cannot go", () => {
    expect(deleteProfile(list, "Hockey", "Hockey")).toMatchObject({ ok: true, active: "Default" });
    expect(deleteProfile(list, "Hockey", "Default")).toEqual({ ok: false, error: "Can't delete the Default profile" });
  });

  it("Save As asks before overwriting another profile", () => {
    expect(checkProfileSaveAs(list, " ", false)).toEqual({ kind: "error", error: "Name is required" });
    expect(checkProfileSaveAs(list, "Soccer", false)).toEqual({ kind: "confirm", question: 'Overwrite "Soccer"?' });
    expect(checkProfileSaveAs(list, "Soccer", true)).toEqual({ kind: "save", name: "Soccer" });
  });
});
