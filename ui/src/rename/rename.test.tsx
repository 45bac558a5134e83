// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { activityLog } from "../services/activity/activityLog";
import { ToastProvider } from "../services/toast/ToastProvider";
import { installFakeBridge } from "../test/fakeBridge";
import type { ScannedFile } from "../photos/scannedFile";
import { file } from "./testFixtures";
import type { TransferResult } from "../naming/renameResult";
import { RenameDialog } from "./RenameDialog";
import {
  parseProfiles,
  renameGroups,
  renameNotice,
  targetNames,
  DEFAULT_PROFILE,
} from "./renameModel";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const result = (over: Partial<TransferResult>): TransferResult => ({
  total: 0,
  succeeded: 0,
  failed: [],
  renamed: 0,
  final_paths: [],
  ...over,
});

describe("naming of a selection", () => {
  const photos = [
    file("/s/IMG_1.CR3"),
    file("/s/IMG_1.JPG"),
    file("/s/IMG_2.JPG"),
    file("/t/img_1.jpg"),
  ];

  it("numbers groups in order and gives a pair one stem", () => {
    const groups = renameGroups(photos);
    expect(groups.map((g) => g.representative.file_path)).toEqual([
      "/s/IMG_1.JPG",
      "/s/IMG_2.JPG",
      "/t/img_1.jpg",
    ]);
    expect(targetNames({ photos, profile: { ...DEFAULT_PROFILE, pattern: "{seq}" } })).toEqual(
      ["001.CR3", "001.JPG", "002.JPG", "003.jpg"],
    );
  });

  it("cuts an extension the pattern wrote and keeps each member's own", () => {
    const names = targetNames({
      photos: photos.slice(0, 2),
      profile: { ...DEFAULT_PROFILE, pattern: "Game_{seq:2}.jpg", seqStart: 9 },
    });
    expect(names).toEqual(["Game_09.CR3", "Game_09.JPG"]);
  });

  it("gives each outcome its notice", () => {
    expect(
      [
        result({ total: 3, succeeded: 2, failed: [{ source: "/a", error: "x" }] }),
        result({ total: 3, succeeded: 3, renamed: 2 }),
        result({ total: 1, succeeded: 1 }),
        result({ total: 2, succeeded: 2 }),
      ].map(renameNotice),
    ).toEqual([
      { message: "Renamed 2/3 — 1 failed", type: "error" },
      { message: "Renamed 3 (2 auto-suffixed)", type: "success" },
      { message: "Renamed 1 photo", type: "success" },
      { message: "Renamed 2 photos", type: "success" },
    ]);
  });

  it("merges stored profiles over the defaults and survives bad text", () => {
    expect(parseProfiles('{"Game":{"pattern":"{seq}"}}').Game).toEqual({
      ...DEFAULT_PROFILE,
      pattern: "{seq}",
    });
    expect(Object.keys(parseProfiles("{not json"))).toEqual(["Default"]);
  });
});

describe("RenameDialog", () => {
  let core: ReturnType<typeof installFakeBridge>;
  let root: Root;
  let host: HTMLDivElement;
  let settings: Map<string, string>;
  let done: Map<string, string>[];
  let closed: number;

  beforeEach(() => {
    core = installFakeBridge();
    activityLog.clear();
    settings = new Map();
    done = [];
    closed = 0;
    core.on("settings_get", (a) => settings.get(a.key as string) ?? null);
    core.on("settings_set", (a) => void settings.set(a.key as string, a.value as string));
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
    document.body.innerHTML = "";
  });

  const settle = async () => {
    for (let i = 0; i < 5; i++)
      await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
  };
  const toasts = () => activityLog.view().entries.map((e) => [e.message, e.level]).reverse();
  const button = (text: string, within: ParentNode = document) =>
    [...within.querySelectorAll("button")].find((b) => b.textContent === text)!;
  const click = async (el: Element) => {
    act(() => (el as HTMLElement).click());
    await settle();
  };
  const type = async (input: HTMLInputElement, value: string) => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    act(() => {
      setter.call(input, value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await settle();
  };

  async function open(photos: ScannedFile[]) {
    act(() =>
      root.render(
        <ToastProvider>
          <RenameDialog
            photos={photos}
            onClose={() => closed++}
            onDone={(m) => done.push(m)}
          />
        </ToastProvider>,
      ),
    );
    await settle();
  }

  it("renames a pair to 001 and the next capture to 002", async () => {
    settings.set("rename_profiles", JSON.stringify({ Numbers: { pattern: "{seq}" } }));
    settings.set("rename_active_profile", "Numbers");
    core.on("files_rename_batch", (a) =>
      result({
        total: 3,
        succeeded: 3,
        final_paths: (a.targetNames as string[]).map((n) => `/s/${n}`),
      }),
    );
    await open([file("/s/IMG_1.CR3"), file("/s/IMG_1.JPG"), file("/s/IMG_2.JPG")]);
    expect(document.body.textContent).toContain("IMG_1.CR3 → 001.CR3");
    await click(button("Rename 3"));
    expect(core.named("files_rename_batch")).toEqual([
      {
        paths: ["/s/IMG_1.CR3", "/s/IMG_1.JPG", "/s/IMG_2.JPG"],
        targetNames: ["001.CR3", "001.JPG", "002.JPG"],
      },
    ]);
    expect([...done[0]]).toEqual([
      ["/s/IMG_1.CR3", "/s/001.CR3"],
      ["/s/IMG_1.JPG", "/s/001.JPG"],
      ["/s/IMG_2.JPG", "/s/002.JPG"],
    ]);
    expect(toasts()).toEqual([["Renamed 3 photos", "success"]]);
    expect(closed).toBe(1);
  });

  it.each([
    [0, 6],
    [1, 5],
  ])(
    "continues across renames: %i failed groups store start %i",
    async (failingGroups, start) => {
      settings.set(
        "rename_profiles",
        JSON.stringify({ Default: { pattern: "G{seq}", seqStart: 1, seqCrossBatch: true } }),
      );
      const photos = [1, 2, 3, 4, 5].flatMap((n) => [
        file(`/s/P${n}.NEF`),
        file(`/s/P${n}.JPG`),
      ]);
      core.on("files_rename_batch", (a) => {
        const paths = a.paths as string[];
        const bad = paths.slice(0, failingGroups * 2);
        return result({
          total: paths.length,
          succeeded: paths.length - bad.length,
          failed: bad.map((source) => ({ source, error: "busy" })),
          final_paths: paths.slice(bad.length),
        });
      });
      await open(photos);
      await click(button("Rename 10"));
      expect(JSON.parse(settings.get("rename_profiles")!).Default.seqStart).toBe(start);
    },
  );

  it("keeps the dialog open and names the error when the rename throws", async () => {
    core.on("files_rename_batch", () => {
      throw "core stopped";
    });
    await open([file("/s/A.JPG")]);
    await click(button("Rename 1"));
    expect(toasts()).toEqual([["Rename failed: core stopped", "error"]]);
    expect(closed).toBe(0);
  });

  it("refuses a pattern without tokens", async () => {
    await open([file("/s/A.JPG")]);
    await type(document.querySelector("input[placeholder='{date}_{name}_{seq}']")!, "fixed");
    expect(document.body.textContent).toContain(
      "Pattern needs at least one token (e.g. {seq}) or every file would get the same name.",
    );
    expect(button("Rename 1").disabled).toBe(true);
    expect(document.body.textContent).toContain("Unsaved changes");
  });

  it("asks before Save As overwrites another profile", async () => {
    settings.set("rename_profiles", JSON.stringify({ Game: { pattern: "{name}_{seq}" } }));
    settings.set("rename_active_profile", "Game");
    await open([file("/s/A.JPG")]);
    await click(button("Save As…"));
    const dialog = document.querySelector("[aria-label='Save profile as']")!;
    const name = dialog.querySelector("input")!;
    await click(button("Save", dialog));
    expect(document.body.textContent).toContain("Name is required");
    await type(name, "Default");
    await click(button("Save", dialog));
    expect(document.body.textContent).toContain('Overwrite "Default"?');
    expect(settings.get("rename_profiles")).toBe(JSON.stringify({ Game: { pattern: "{name}_{seq}" } }));
    await click(button("Overwrite", dialog));
    expect(JSON.parse(settings.get("rename_profiles")!).Default.pattern).toBe("{name}_{seq}");
    expect(settings.get("rename_active_profile")).toBe("Default");
    expect(toasts()).toEqual([['Saved profile "Default"', "success"]]);
  });

  it("reads only photos without capture time for a pattern of {ms}", async () => {
    core.on("metadata_read_for_photos", () => []);
    await open([file("/s/A.JPG"), file("/s/B.JPG", null), file("/s/B.NEF", null)]);
    await type(document.querySelector("input[placeholder='{date}_{name}_{seq}']")!, "{ms}");
    expect(core.named("metadata_read_for_photos").map((a) => a.filePaths)).toEqual([
      ["/s/B.JPG"],
    ]);
  });

  it("manages profiles: Default stays, a taken name is refused, deleting the active one falls back", async () => {
    settings.set(
      "rename_profiles",
      JSON.stringify({ Game: { pattern: "{name}_{seq}" }, Team: { pattern: "T{seq}" } }),
    );
    settings.set("rename_active_profile", "Game");
    await open([file("/s/A.JPG")]);
    await click(button("Manage…"));
    const dialog = document.querySelector("[aria-label='Manage profiles']")!;
    const row = (name: string) =>
      [...dialog.querySelectorAll("li")].find((li) => li.querySelector("span")?.textContent === name)!;
    await click(button("Delete", row("Default")));
    expect(dialog.textContent).toContain("Can't delete the Default profile");
    await click(button("Rename", row("Default")));
    expect(dialog.textContent).toContain("Can't rename the Default profile");
    await click(button("Rename", row("Game")));
    const field = dialog.querySelector<HTMLInputElement>("input")!;
    await type(field, "Team");
    act(() => void field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await settle();
    expect(dialog.textContent).toContain('Profile "Team" already exists');
    await type(field, "Match");
    act(() => void field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await settle();
    expect(Object.keys(JSON.parse(settings.get("rename_profiles")!))).toEqual(["Default", "Match", "Team"]);
    expect(settings.get("rename_active_profile")).toBe("Match");
    await click(button("Delete", row("Match")));
    expect(Object.keys(JSON.parse(settings.get("rename_profiles")!))).toEqual(["Default", "Team"]);
    expect(settings.get("rename_active_profile")).toBe("Default");
    expect(document.querySelector<HTMLSelectElement>("select")!.value).toBe("Default");
  });
});
