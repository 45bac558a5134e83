// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { createFakeCore } from "../test/fakeCore";
import { runApply, type ApplyEnv } from "./applyRoutine";
import { createApplyShortcut, SHORTCUT_TOAST_ID } from "./applyShortcut";
import type { EditorValues } from "./resolve";

function setup() {
  const core = createFakeCore();
  const toasts: { message: string; type: string; options?: Record<string, unknown> }[] = [];
  const traces: string[] = [];
  const env: ApplyEnv = {
    invoke: core.invoke,
    toast: ((message: string, type: string, options?: Record<string, unknown>) => {
      toasts.push({ message, type, options });
      return options?.id ?? "t";
    }) as ApplyEnv["toast"],
    trace: (_cat, msg) => traces.push(msg),
    now: () => new Date(2026, 0, 2),
  };
  return { core, env, toasts, traces };
}

const checked = (values: Record<string, string>, mode: EditorValues["mode"] = {}) => ({
  values,
  apply: Object.fromEntries(Object.keys(values).map((k) => [k, true])),
  mode,
  shotmarkSetId: null,
});

const ok = (paths: string[]) => ({
  results: paths.map((file_path) => ({ file_path, ok: true, error: null })),
  cancelled: false,
  written: paths.length,
  not_attempted: 0,
});

describe("runApply", () => {
  it("sends one list for every photo when nothing depends on the photo", async () => {
    const { core, env, toasts } = setup();
    core.on("metadata_apply_resolved", (a) => ok((a.items as { file_path: string }[]).map((i) => i.file_path)));
    const report = await runApply(env, { ...checked({ description: "Final", city: "Oslo" }), photos: ["/a.jpg", "/b.jpg", "/c.jpg"] });
    expect(core.calls.map((c) => c.name)).toEqual(["metadata_apply_resolved"]);
    const args = core.calls[0]!.args as { items: { fields: unknown[] }[]; expandSiblings: boolean };
    expect(args.expandSiblings).toBe(true);
    expect(args.items).toHaveLength(3);
    expect(args.items[2]!.fields).toEqual([
      { tag: "XMP-dc:Description", value: "Final", list: false },
      { tag: "XMP-photoshop:City", value: "Oslo", list: false },
    ]);
    expect(report).toMatchObject({ answered: true, failed: 0 });
    expect(toasts.at(-1)).toMatchObject({ message: "Wrote 2 fields to 3 photos", type: "success" });
  });

  it("reads each photo, drops blank copy targets, and counts an unsent photo as written", async () => {
    const { core, env, toasts, traces } = setup();
    core.on("iptc_folder_shotmark", () => null);
    core.on("settings_get", () => null);
    core.on("metadata_read_for_photos", () => [
      { file_path: "/p/a.jpg", tags: { "ExifIFD:DateTimeOriginal": "2024:03:05 10:00:00", "XMP-iptcExt:PersonInImage": "Bo Li" } },
      { file_path: "/p/b.jpg", tags: {} },
    ]);
    core.on("metadata_apply_resolved", (a) => ok((a.items as { file_path: string }[]).map((i) => i.file_path)));
    await runApply(env, { ...checked({ date_created: "{capture_date_iso}" }), photos: ["/p/a.jpg", "/p/b.jpg"] });
    const read = core.calls.find((c) => c.name === "metadata_read_for_photos")!;
    expect(read.args.fast).toBe(true);
    expect(read.args.tags).toEqual(expect.arrayContaining(["XMP-dc:Description", "IPTC:Caption-Abstract", "Composite:DateTimeOriginal"]));
    const items = core.calls.find((c) => c.name === "metadata_apply_resolved")!.args.items;
    expect(items).toEqual([{ file_path: "/p/a.jpg", fields: [{ tag: "XMP-photoshop:DateCreated", value: "2024-03-05", list: false }] }]);
    expect(traces).toContain('a.jpg — read 2 tags, wrote 1 field(s) [XMP-photoshop:DateCreated="2024-03-05"]');
    expect(traces).toContain("b.jpg — read 0 tags, wrote 0 field(s), skipped 1 empty copy target(s) []");
    expect(toasts.at(-1)).toMatchObject({ message: "Wrote 1 field to 2 photos", type: "success" });
  });

  it("reports a stop with its counts and the failed photos", async () => {
    const { core, env, toasts } = setup();
    core.on("metadata_apply_resolved", () => ({
      results: [
        { file_path: "/a.jpg", ok: true, error: null },
        { file_path: "/b.jpg", ok: false, error: "read-only" },
      ],
      cancelled: true,
      written: 1,
      not_attempted: 1234,
    }));
    vi.spyOn(console, "error").mockImplementation(() => {});
    const report = await runApply(env, { ...checked({ city: "Oslo" }), photos: ["/a.jpg", "/b.jpg"] });
    expect(toasts.map((t) => [t.message, t.type])).toEqual([
      ["Stopped — 1 photo written, 1,234 left untouched.", "info"],
      ["Wrote to 1/2 — 1 failed", "error"],
    ]);
    expect(report).toMatchObject({ answered: true, failed: 1, cancelled: true });
  });

  it.each([
    ["no photos", [], { city: "Oslo" }, undefined, "No photos loaded — pick some first"],
    ["nothing checked", ["/a.jpg"], {}, undefined, "Nothing to apply — check at least one field"],
    ["caller's text", ["/a.jpg"], {}, "Own text", "Own text"],
  ])("refuses with %s", async (_name, photos, values, nothingText, want) => {
    const { core, env, toasts } = setup();
    const report = await runApply(env, { ...checked(values), photos, ...(nothingText ? { nothingText } : {}) });
    expect(report.answered).toBe(false);
    expect(core.calls).toEqual([]);
    expect(toasts).toEqual([{ message: want, type: "error", options: undefined }]);
  });

  it("shows the command's error", async () => {
    const { core, env, toasts } = setup();
    core.on("metadata_apply_resolved", () => {
      throw "An apply is already running.";
    });
    expect((await runApply(env, { ...checked({ city: "x" }), photos: ["/a.jpg"] })).answered).toBe(false);
    expect(toasts.at(-1)).toMatchObject({ message: "Apply failed: An apply is already running.", type: "error" });
  });
});

describe("apply shortcut", () => {
  it("ignores presses within a second and while a run is active, and ends with the toast gone", async () => {
    const { core, env, toasts } = setup();
    const held = core.hold("metadata_apply_resolved");
    let now = 10_000;
    const dismissed: string[] = [];
    localStorage.setItem("vyn-local.metadata.session", JSON.stringify({ city: "Oslo" }));
    localStorage.setItem("vyn-local.metadata.apply", JSON.stringify({ city: true }));
    const press = createApplyShortcut({
      ...env,
      listen: core.listen,
      dismiss: (id) => dismissed.push(id),
      clock: () => now,
      selection: () => ["/a.jpg", "/b.jpg"],
    });
    const first = press();
    now += 500;
    await press();
    now += 2000;
    await press();
    await vi.waitFor(() => expect(held).toHaveLength(1));
    expect(toasts[0]).toMatchObject({ message: "Applying metadata to 2 photos…", options: { id: SHORTCUT_TOAST_ID, durationMs: 600_000, log: false } });
    core.emit("metadata-apply-progress", { done: 1, total: 2, phase: "writing" });
    const progress = toasts.at(-1)!;
    expect(progress.message).toBe("Applying metadata: 1 / 2");
    core.on("metadata_apply_cancel", () => null);
    (progress.options!.action as { onClick: () => void }).onClick();
    expect(core.calls.at(-1)!.name).toBe("metadata_apply_cancel");
    core.emit("metadata-apply-progress", { done: 2, total: 2, phase: "indexing" });
    expect(toasts.at(-1)).toMatchObject({ message: "Applying metadata to 2 photos. Indexing…" });
    expect(toasts.at(-1)!.options!.action).toBeUndefined();
    held[0]!.resolve(ok(["/a.jpg", "/b.jpg"]));
    await first;
    expect(dismissed).toEqual([SHORTCUT_TOAST_ID]);
    localStorage.clear();
  });

  it("asks for a selection first", async () => {
    const { core, env, toasts } = setup();
    const press = createApplyShortcut({ ...env, listen: core.listen, dismiss: () => {}, selection: () => [] });
    await press();
    expect(toasts).toEqual([{ message: "Select the photos first, then press Ctrl+Shift+I.", type: "info", options: undefined }]);
  });
});

describe("after an apply", () => {
  it("purges the photos' tags and replaces each folder's template by the tokened fields", async () => {
    const { afterApply } = await import("./afterApply");
    const { core, env, toasts } = setup();
    core.on("photo_iptc_tags_purge_for_files", () => 3);
    core.on("settings_get", () => JSON.stringify({ "/a": { city: "Old" }, "/keep": { city: "K" } }));
    core.on("settings_set", () => null);
    const report = { answered: true, results: [], failed: 0, cancelled: false };
    const clean = await afterApply(env, ["/a/1.jpg", "/a/2.jpg", "/b/3.jpg"], { persons: "{person_name}" }, report);
    expect(clean).toBe(true);
    expect(JSON.parse(core.named("settings_set")[0]!.value as string)).toEqual({
      "/a": { persons: "{person_name}" },
      "/keep": { city: "K" },
      "/b": { persons: "{person_name}" },
    });
    expect(toasts.map((t) => t.message)).toEqual([
      "Clean slate — 3 old tags cleared from 3 photos",
      "Folder template updated (1 tokened field)",
    ]);
  });

  it("a failed purge makes the apply not clean; no tokened field touches nothing", async () => {
    const { afterApply } = await import("./afterApply");
    const { core, env, toasts } = setup();
    core.on("photo_iptc_tags_purge_for_files", () => {
      throw "database is locked";
    });
    core.on("settings_get", () => null);
    core.on("settings_set", () => null);
    const report = { answered: true, results: [], failed: 0, cancelled: false };
    expect(await afterApply(env, ["/a/1.jpg"], { persons: "{team}" }, report)).toBe(false);
    expect(toasts[0]).toMatchObject({ message: "Tag clean-slate failed: database is locked", type: "error" });
    core.calls.length = 0;
    expect(await afterApply(env, ["/a/1.jpg"], {}, report)).toBe(true);
    expect(core.calls).toEqual([]);
  });
});
