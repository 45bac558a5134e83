// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../../../test/fakeBridge";
import { copyFullRes, DRIVE_OFFLINE_TEXT, revealOriginal } from "./fullRes";
import type { CatalogInstanceView } from "./types";

const instance = (absolute_path: string | null): CatalogInstanceView => ({
  id: 3,
  role: "raw",
  filename: "IMG_0042.CR3",
  bytes: 25_000_000,
  volume_label: "Field SSD",
  volume_online: absolute_path !== null,
  rel_path: "Game 1/IMG_0042.CR3",
  absolute_path,
});

let bridge: ReturnType<typeof installFakeBridge>;
beforeEach(() => {
  bridge = installFakeBridge();
});

describe("full-res actions", () => {
  it.each<[string, string | null, unknown, [string, string][]]>([
    ["copies without catalog metadata", "/home/ann/Out/x.CR3", null, [["Exported to /home/ann/Out/x.CR3", "success"]]],
    ["says when the copy fails", "/home/ann/Out/x.CR3", "disk full", [["Export failed: disk full", "error"]]],
    ["does nothing when the dialog is cancelled", null, null, []],
  ])("%s", async (_name, chosen, failure, want) => {
    const toast = vi.fn();
    bridge.on("plugin:dialog.save", () => chosen);
    bridge.on("catalog_export_file", () => {
      if (failure) throw failure;
      return null;
    });
    await copyFullRes(instance("/media/ann/Field SSD/Game 1/IMG_0042.CR3"), toast);
    expect(bridge.named("plugin:dialog.save")).toEqual([{ title: "Export", defaultPath: "IMG_0042.CR3" }]);
    expect(bridge.named("catalog_export_file")).toEqual(
      chosen ? [{ srcPath: "/media/ann/Field SSD/Game 1/IMG_0042.CR3", destPath: chosen, assetId: null }] : [],
    );
    expect(toast.mock.calls).toEqual(want);
  });

  it("reveals the original, and toasts the text of a failure", async () => {
    const toast = vi.fn();
    bridge.on("shell_reveal_in_finder", ({ path }) => {
      if (path === "/gone") throw "No file manager answered";
      return null;
    });
    await revealOriginal(instance("/media/ann/Field SSD/Game 1/IMG_0042.CR3"), toast);
    await revealOriginal(instance("/gone"), toast);
    expect(bridge.named("shell_reveal_in_finder")).toHaveLength(2);
    expect(toast.mock.calls).toEqual([["No file manager answered", "error"]]);
  });

  it("refuses both on an offline copy before any dialog", async () => {
    const toast = vi.fn();
    await copyFullRes(instance(null), toast);
    await revealOriginal(instance(null), toast);
    expect(bridge.calls).toEqual([]);
    expect(toast.mock.calls).toEqual([
      [DRIVE_OFFLINE_TEXT, "error"],
      [DRIVE_OFFLINE_TEXT, "error"],
    ]);
  });
});
