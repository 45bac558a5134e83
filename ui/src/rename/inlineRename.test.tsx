// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { activityLog } from "../services/activity/activityLog";
import { ToastProvider } from "../services/toast/ToastProvider";
import { installFakeBridge } from "../test/fakeBridge";
import { createFakeCore } from "../test/fakeCore";
import { pairFinalPaths } from "../naming/renameResult";
import { InlineRenameEditor } from "./InlineRenameEditor";
import { renameCaptureInline, restoreLabel, restoreOriginalNames } from "./inlineRename";
import { file } from "./testFixtures";

const pair = { files: [file("/s/IMG_1.CR3"), file("/s/IMG_1.JPG")] };
const jpg = pair.files[1];

describe("pairing rule", () => {
  it.each([
    [
      "skips failed sources",
      { failed: [{ source: "/b", error: "x" }], final_paths: ["/A", "/C"] },
      [
        ["/a", "/A"],
        ["/c", "/C"],
      ],
    ],
    ["drops the map when counts differ", { failed: [], final_paths: ["/A", "/B"] }, []],
  ])("%s", (_, res, expected) => {
    expect([...pairFinalPaths(["/a", "/b", "/c"], res)]).toEqual(expected);
  });
});

describe("renameCaptureInline", () => {
  it("stops at a blank or unchanged name before calling the core", async () => {
    const core = createFakeCore();
    expect(await renameCaptureInline(core.invoke, pair, jpg, "   ")).toEqual({
      kind: "message",
      message: "Type a name",
    });
    expect(await renameCaptureInline(core.invoke, pair, jpg, " IMG_1 ")).toEqual({
      kind: "unchanged",
    });
    expect(core.calls).toEqual([]);
  });

  it("shows the check's message and does not rename", async () => {
    const core = createFakeCore();
    core.on("files_rename_check", () => "Name already in use");
    core.on("files_rename_batch", () => {
      throw "must not run";
    });
    expect(await renameCaptureInline(core.invoke, pair, jpg, "Game")).toEqual({
      kind: "message",
      message: "Name already in use",
    });
    expect(core.named("files_rename_check")).toEqual([
      { paths: ["/s/IMG_1.CR3", "/s/IMG_1.JPG"], targetNames: ["Game.CR3", "Game.JPG"] },
    ]);
  });

  it.each([
    [
      "all renamed",
      { total: 2, succeeded: 2, failed: [], renamed: 0, final_paths: ["/s/Game.CR3", "/s/Game.JPG"] },
      { message: "Renamed to Game.JPG", type: "success" },
      2,
    ],
    [
      "one failed",
      {
        total: 2,
        succeeded: 1,
        failed: [{ source: "/s/IMG_1.CR3", error: "Permission denied" }],
        renamed: 0,
        final_paths: ["/s/Game.JPG"],
      },
      { message: "Renamed to Game.JPG, but IMG_1.CR3 didn't rename: Permission denied", type: "error" },
      1,
    ],
  ])("notice when %s", async (_, answer, notice, mapped) => {
    const core = createFakeCore();
    core.on("files_rename_check", () => null);
    core.on("files_rename_batch", () => answer);
    const out = await renameCaptureInline(core.invoke, pair, jpg, "Game");
    expect(out.kind === "renamed" && out.notice).toEqual(notice);
    expect(out.kind === "renamed" && out.map.size).toBe(mapped);
  });

  it.each([
    [{ total: 2, succeeded: 0, failed: [{ source: "/s/IMG_1.CR3", error: "gone" }], renamed: 0, final_paths: [] }, "Couldn't rename: gone"],
    [{ total: 2, succeeded: 0, failed: [], renamed: 0, final_paths: [] }, "Couldn't rename: unknown error"],
  ])("nothing renamed keeps the editor open: %j", async (answer, message) => {
    const core = createFakeCore();
    core.on("files_rename_check", () => null);
    core.on("files_rename_batch", () => answer);
    expect(await renameCaptureInline(core.invoke, pair, jpg, "Game")).toEqual({
      kind: "message",
      message,
    });
  });
});

describe("restoreOriginalNames", () => {
  const read = (recorded: Record<string, Record<string, string>>) => {
    const core = createFakeCore();
    core.on("metadata_read_for_photos", (a) =>
      (a.filePaths as string[]).map((p) => ({ file_path: p, tags: recorded[p] ?? {} })),
    );
    core.on("files_rename_batch", (a) => ({
      total: (a.paths as string[]).length,
      succeeded: (a.paths as string[]).length,
      failed: [],
      renamed: 0,
      final_paths: (a.targetNames as string[]).map((n) => `/s/${n}`),
    }));
    return core;
  };

  it("gives the RAW of a pair the stem its JPEG records", async () => {
    const core = read({ "/s/IMG_1.JPG": { "XMP-xmpMM:PreservedFileName": "IMG_0001.JPG" } });
    const out = await restoreOriginalNames(core.invoke, [
      { files: [file("/s/IMG_1.CR3"), file("/s/IMG_1.JPG")] },
      { files: [file("/s/IMG_1.JPG")] },
    ]);
    expect(core.named("metadata_read_for_photos")[0].filePaths).toEqual([
      "/s/IMG_1.CR3",
      "/s/IMG_1.JPG",
    ]);
    expect(core.named("files_rename_batch")).toEqual([
      { paths: ["/s/IMG_1.CR3", "/s/IMG_1.JPG"], targetNames: ["IMG_0001.CR3", "IMG_0001.JPG"] },
    ]);
    expect(out.notice).toEqual({ message: "Restored 2 filenames", type: "success" });
    expect(out.map.get("/s/IMG_1.CR3")).toBe("/s/IMG_0001.CR3");
  });

  it("counts files already original and those with nothing recorded", async () => {
    const core = read({
      "/s/A.JPG": { "XMP-xmpMM:PreservedFileName": " ", "XMP-crs:RawFileName": "C:\\card\\ORIG.JPG" },
      "/s/ORIG2.JPG": { "XMP-xmpMM:PreservedFileName": "ORIG2.JPG" },
    });
    const out = await restoreOriginalNames(core.invoke, [
      { files: [file("/s/A.JPG")] },
      { files: [file("/s/ORIG2.JPG")] },
      { files: [file("/s/B.JPG")] },
    ]);
    expect(core.named("files_rename_batch")[0].targetNames).toEqual(["ORIG.JPG"]);
    expect(out.notice.message).toBe("Restored 1 filename · 1 already original · 1 had none recorded");
  });

  it.each([
    [{ "/s/A.JPG": { "XMP-xmpMM:PreservedFileName": "A.JPG" } }, "Already using the original filename", "success"],
    [{}, "No original filename recorded — nothing in these files says what they used to be called", "error"],
  ])("renames nothing when %j", async (recorded, message, type) => {
    const core = read(recorded);
    const out = await restoreOriginalNames(core.invoke, [{ files: [file("/s/A.JPG")] }]);
    expect(out.notice).toEqual({ message, type });
    expect(core.named("files_rename_batch")).toEqual([]);
  });

  it("reports a failed read", async () => {
    const core = createFakeCore();
    core.on("metadata_read_for_photos", () => {
      throw "exiftool gone";
    });
    const out = await restoreOriginalNames(core.invoke, [{ files: [file("/s/A.JPG")] }]);
    expect(out.notice).toEqual({ message: "Restore failed: exiftool gone", type: "error" });
  });

  it("labels the context entry by count", () => {
    expect([restoreLabel(1), restoreLabel(3)]).toEqual([
      "Restore original filename",
      "Restore original filenames (3)",
    ]);
  });
});

describe("InlineRenameEditor", () => {
  let core: ReturnType<typeof installFakeBridge>;
  let root: Root;
  let host: HTMLDivElement;
  beforeEach(() => {
    core = installFakeBridge();
    activityLog.clear();
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
  });
  const settle = async () => {
    for (let i = 0; i < 5; i++)
      await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
  };

  it("keeps a check message in the open editor, then renames on Enter", async () => {
    let problem: string | null = "Can't use : in a name";
    core.on("files_rename_check", () => problem);
    core.on("files_rename_batch", () => ({
      total: 2,
      succeeded: 2,
      failed: [],
      renamed: 0,
      final_paths: ["/s/Game.CR3", "/s/Game.JPG"],
    }));
    const events: string[] = [];
    const maps: Map<string, string>[] = [];
    act(() =>
      root.render(
        <ToastProvider>
          <InlineRenameEditor
            capture={pair}
            edited={jpg}
            onClose={() => events.push("closed")}
            onRenamed={(m) => maps.push(m)}
          />
        </ToastProvider>,
      ),
    );
    const input = host.querySelector("input")!;
    expect(input.value).toBe("IMG_1");
    const enter = async (value: string) => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      act(() => {
        setter.call(input, value);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
      act(() => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
      await settle();
    };
    await enter(" ");
    expect(host.querySelector("[role=alert]")!.textContent).toBe("Type a name");
    await enter("a:b");
    expect(host.querySelector("[role=alert]")!.textContent).toBe("Can't use : in a name");
    expect(events).toEqual([]);
    problem = null;
    await enter("Game");
    expect(events).toEqual(["closed"]);
    expect([...maps[0].values()]).toEqual(["/s/Game.CR3", "/s/Game.JPG"]);
    expect(activityLog.view().entries[0].message).toBe("Renamed to Game.JPG");
  });
});
