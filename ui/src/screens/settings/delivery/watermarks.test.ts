import { describe, expect, it } from "vitest";
import type { ApplyContext, BundleItem } from "../../../rosters/teamSharing";
import { NEW_DRAFT, base64Bytes, checkDraft, deleteQuestion, nameFromImage, presetApplier, presetPublisher, saveErrorText } from "./watermarks";

describe("watermark dialog rules", () => {
  it.each([
    [{ name: "   ", image_path: "" }, { error: "Give it a name" }],
    [{ name: "Logo", image_path: "  " }, { error: "Pick a watermark image" }],
    [
      { name: " Logo ", image_path: " /p/logo.png ", opacity: "abc", scale_pct: "0" },
      { input: { name: "Logo", image_path: "/p/logo.png", position: "bottom-right", opacity: 0, scale_pct: 20 } },
    ],
    [
      { name: "Logo", image_path: "/l.png", opacity: "150", scale_pct: "500", position: "top-left" },
      { input: { name: "Logo", image_path: "/l.png", position: "top-left", opacity: 100, scale_pct: 100 } },
    ],
    [
      { name: "Logo", image_path: "/l.png", opacity: "-5", scale_pct: "abc" },
      { input: { name: "Logo", image_path: "/l.png", position: "bottom-right", opacity: 0, scale_pct: 20 } },
    ],
  ])("%o saves as %o", (draft, want) => {
    expect(checkDraft({ ...NEW_DRAFT, ...draft })).toEqual(want);
  });

  it("names a clash and passes other failures on", () => {
    expect(saveErrorText("UNIQUE constraint failed: watermark_presets.name", " Logo ")).toBe(
      'A watermark named "Logo" already exists',
    );
    expect(saveErrorText(new Error("unique CONSTRAINT"), "Logo")).toBe('A watermark named "Logo" already exists');
    expect(saveErrorText("disk I/O error", "Logo")).toBe("Save failed: disk I/O error");
  });

  it("asks before deleting, with the destinations that use it", () => {
    expect(deleteQuestion("Logo", [])).toBe("Delete “Logo”? The image file on disk isn’t touched.");
    expect(deleteQuestion("Logo", ["Wire"])).toBe(
      "Delete “Logo”? The image file on disk isn’t touched. 1 FTP destination uses it (Wire). They’ll keep sending, without a watermark.",
    );
    expect(deleteQuestion("Logo", ["Wire", "Desk"])).toContain("2 FTP destinations use it (Wire, Desk).");
  });

  it("fills the name from the chosen file", () => {
    expect(nameFromImage("/home/me/Studio Logo.final.png")).toBe("Studio Logo.final");
    expect(nameFromImage("/home/me/logo")).toBe("logo");
  });
});

describe("team sharing of presets", () => {
  function fakeInvoke(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
    const calls: [string, Record<string, unknown>][] = [];
    const invoke = async <T,>(name: string, args: Record<string, unknown> = {}) => {
      calls.push([name, args]);
      const a = answers[name];
      if (!a) throw `unexpected ${name}`;
      return a(args) as T;
    };
    return { calls, invoke };
  }
  const item = (preset: Record<string, unknown>): BundleItem => ({
    item_type: "preset",
    item_key: "k1",
    version: 2,
    locked: false,
    payload: { v: 1, kind: "watermark", preset, image_name: "logo.png", image_b64: "AAAA" },
  });

  it("writes the image and names a clash without case with (team)", async () => {
    const { calls, invoke } = fakeInvoke({
      team_asset_write: () => "/data/team-assets/logo.png",
      watermark_presets_list: () => [{ id: 3, name: "studio" }],
      watermark_presets_create: () => 9,
    });
    const recorded: number[] = [];
    const done = await presetApplier()({
      invoke: invoke as ApplyContext["invoke"],
      item: item({ name: "Studio", position: "center", opacity: 60, scale_pct: 15 }),
      entry: undefined,
      registry: async () => ({}),
      record: async (id) => void recorded.push(id),
    });
    expect(done).toEqual({ localId: 9 });
    expect(recorded).toEqual([9]);
    expect(calls[0]).toEqual(["team_asset_write", { fileName: "logo.png", dataB64: "AAAA" }]);
    expect(calls.find(([n]) => n === "watermark_presets_create")![1]).toEqual({
      input: { name: "Studio (team)", image_path: "/data/team-assets/logo.png", position: "center", opacity: 60, scale_pct: 15 },
    });
  });

  it("updates the local copy it made before", async () => {
    const { calls, invoke } = fakeInvoke({
      team_asset_write: () => "/data/team-assets/logo.png",
      watermark_presets_get: () => ({ id: 4, name: "Studio (team)" }),
      watermark_presets_update: () => null,
    });
    const done = await presetApplier()({
      invoke: invoke as ApplyContext["invoke"],
      item: item({ name: "Studio", position: "center", opacity: 60, scale_pct: 15 }),
      entry: { type: "preset", local_id: 4, version: 1, name: "Studio" },
      registry: async () => ({}),
      record: async () => {},
    });
    expect(done).toEqual({ localId: 4 });
    expect(calls.map(([n]) => n)).toEqual(["team_asset_write", "watermark_presets_get", "watermark_presets_update"]);
  });

  it("refuses to share a preset whose image is missing or too large", async () => {
    const missing = fakeInvoke({ watermark_presets_get: () => ({ id: 1, name: "L", image_path: "/l.png", image_present: false }) });
    await expect(presetPublisher(missing.invoke)(1)).rejects.toBe("The image file is missing");
    const big = fakeInvoke({
      watermark_presets_get: () => ({ id: 1, name: "L", image_path: "/l.png", image_present: true }),
      team_asset_read_b64: () => "A".repeat(Math.ceil(((5 * 1024 * 1024 + 3) * 4) / 3)),
    });
    await expect(presetPublisher(big.invoke)(1)).rejects.toMatch(/5 MB/);
    expect(base64Bytes("AAAA")).toBe(3);
    expect(base64Bytes("AA==")).toBe(1);
  });
});
