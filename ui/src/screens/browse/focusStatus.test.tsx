// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createFakeCore, fakeRunnerEnv, flush, type FakeCore } from "../../test/fakeCore";
import { FocusStatusButtons } from "./FocusStatusButtons";
import {
  type BlurStatus,
  type BlurStatusRow,
  createFocusStatus,
  cullFocusKey,
  focusActions,
  type FocusStatus,
} from "./focusStatus";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const row = (file_path: string, blur_status: BlurStatus | null): BlurStatusRow => ({
  file_path,
  frame_score: blur_status === "flagged" ? 40 : 300,
  low_confidence: false,
  face_score: null,
  face_scanned: true,
  blur_status,
});

const listing = ["/f/a.jpg", "/f/b.jpg", "/f/c.jpg", "/f/unscored.jpg"];

let core: FakeCore;
let shown: [string, string][];
let focus: FocusStatus;
// What the core holds; blur_status_for_paths answers from it.
let stored: Map<string, BlurStatusRow>;

beforeEach(async () => {
  core = createFakeCore();
  const page = fakeRunnerEnv(core);
  shown = page.shown;
  focus = createFocusStatus({ invoke: core.invoke, toast: page.env.toast });
  stored = new Map([
    ["/f/a.jpg", row("/f/a.jpg", "flagged")],
    ["/f/b.jpg", row("/f/b.jpg", "soft")],
    ["/f/c.jpg", row("/f/c.jpg", "hidden")],
  ]);
  core.on("blur_status_for_paths", (args) =>
    (args.paths as string[]).flatMap((p) => (stored.has(p) ? [{ ...stored.get(p)! }] : [])),
  );
  await focus.load(listing);
});

const statusOf = (path: string) => focus.rows().get(path)?.blur_status;

describe("focus statuses", () => {
  it("keeps the listing's rows by path, photos without a row absent", () => {
    expect(core.named("blur_status_for_paths")).toEqual([{ paths: listing }]);
    expect([...focus.rows().keys()]).toEqual(["/f/a.jpg", "/f/b.jpg", "/f/c.jpg"]);
  });

  it.each([
    [["/f/a.jpg"], 1, "1 photo hidden from cull view"],
    [["/f/a.jpg", "/f/b.jpg"], 2, "2 photos hidden from cull view"],
  ])("hides %j at once and tells how many", async (paths, updated, message) => {
    const held = core.hold("blur_set_status");
    const done = focus.setStatus(paths, "hidden");
    for (const p of paths) expect(statusOf(p)).toBe("hidden");
    expect(held[0].args).toEqual({ paths, status: "hidden" });
    held[0].resolve(updated);
    await done;
    expect(shown).toEqual([[message, "success"]]);
    expect(core.named("blur_status_for_paths")).toHaveLength(1); // no re-read
  });

  it("keeps without a message or a re-read", async () => {
    core.on("blur_set_status", () => 1);
    await focus.setStatus(["/f/b.jpg"], "kept");
    expect(statusOf("/f/b.jpg")).toBe("kept");
    expect(shown).toEqual([]);
    expect(core.named("blur_status_for_paths")).toHaveLength(1);
  });

  it("unhides at once, then paints the verdict the core recomputed", async () => {
    const held = core.hold("blur_set_status");
    const done = focus.setStatus(["/f/c.jpg"], null);
    expect(statusOf("/f/c.jpg")).toBeNull();
    stored.set("/f/c.jpg", row("/f/c.jpg", "flagged")); // still under the threshold
    held[0].resolve(1);
    await done;
    expect(held[0].args).toEqual({ paths: ["/f/c.jpg"], status: null });
    expect(core.named("blur_status_for_paths")).toEqual([{ paths: listing }, { paths: listing }]);
    expect(statusOf("/f/c.jpg")).toBe("flagged");
    expect(shown).toEqual([]);
  });

  it("on a failure says so and reads the statuses again", async () => {
    core.on("blur_set_status", () => {
      throw "database is locked";
    });
    await focus.setStatus(["/f/a.jpg", "/f/b.jpg"], "hidden");
    expect(shown).toEqual([["Blur status failed: database is locked", "error"]]);
    expect(core.named("blur_status_for_paths")).toHaveLength(2);
    expect(statusOf("/f/a.jpg")).toBe("flagged");
    expect(statusOf("/f/b.jpg")).toBe("soft");
  });

  it("never paints an old verdict from a read that was under way", async () => {
    const reads = core.hold("blur_status_for_paths");
    const writes = core.hold("blur_set_status");
    const first = focus.load(listing);
    const hiding = focus.setStatus(["/f/a.jpg"], "hidden");
    reads[0].resolve([row("/f/a.jpg", "flagged"), row("/f/b.jpg", "soft")]);
    await first;
    expect(statusOf("/f/a.jpg")).toBe("hidden");
    writes[0].resolve(1);
    await hiding;

    // Of two reads the later one wins, whichever answers first.
    const older = focus.load(listing);
    const newer = focus.load(listing);
    reads[2].resolve([row("/f/a.jpg", "hidden")]);
    reads[1].resolve([row("/f/a.jpg", "flagged")]);
    await Promise.all([older, newer]);
    expect(statusOf("/f/a.jpg")).toBe("hidden");
  });

  it("keeps the last copy when a read fails", async () => {
    core.on("blur_status_for_paths", () => {
      throw "database is locked";
    });
    await focus.load(listing);
    expect(statusOf("/f/a.jpg")).toBe("flagged");
    expect(shown).toEqual([]);
  });
});

describe("toolbar buttons", () => {
  const shownPaths = ["/f/a.jpg", "/f/b.jpg", "/f/d.jpg"];
  it.each([
    ["flagged", [], ["Hide 3", "Keep 3"], shownPaths],
    ["flagged", ["/f/b.jpg"], ["Hide 1", "Keep 1"], ["/f/b.jpg"]],
    ["hidden", [], ["Unhide 3"], shownPaths],
    ["off", ["/f/b.jpg"], [], []],
    ["clean", [], [], []],
  ] as const)("%s view, selection %j: %j", (filter, selected, labels, paths) => {
    const actions = focusActions(filter, selected, shownPaths);
    expect(actions.map((a) => a.label)).toEqual(labels);
    for (const a of actions) expect(a.paths).toEqual(paths);
  });

});

describe("toolbar buttons on the page", () => {
  const shownPaths = ["/f/a.jpg", "/f/b.jpg", "/f/d.jpg"];
  let root: Root;
  let host: HTMLDivElement;
  beforeEach(() => {
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
  });

  it("sets the status of the selection from the buttons", async () => {
    core.on("blur_set_status", (args) => (args.paths as string[]).length);
    const render = (filter: "flagged" | "hidden") =>
      act(() =>
        root.render(
          <FocusStatusButtons
            focus={focus}
            filter={filter}
            selected={["/f/a.jpg", "/f/b.jpg"]}
            shown={shownPaths}
          />,
        ),
      );
    const button = (label: string) =>
      [...host.querySelectorAll("button")].find((b) => b.textContent === label)!;

    render("flagged");
    await act(async () => {
      button("Hide 2").click();
      await flush();
    });
    expect(core.named("blur_set_status")).toEqual([
      { paths: ["/f/a.jpg", "/f/b.jpg"], status: "hidden" },
    ]);
    expect(shown).toEqual([["2 photos hidden from cull view", "success"]]);

    render("hidden");
    const unhide = button("Unhide 2");
    expect(unhide.title).toBe(
      "Bring back into the normal view (still flagged if under the threshold)",
    );
    await act(async () => {
      unhide.click();
      await flush();
    });
    expect(core.named("blur_set_status")[1]).toEqual({
      paths: ["/f/a.jpg", "/f/b.jpg"],
      status: null,
    });
  });
});

describe("cull view keys", () => {
  const key = (k: string, mods: Partial<KeyboardEvent> = {}) => ({
    key: k,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    ...mods,
  });
  it.each([
    ["h", "flagged", {}, "hidden"],
    ["H", "soft", {}, "hidden"],
    ["k", "flagged", {}, "kept"],
    ["K", "soft", {}, "kept"],
    ["h", null, {}, null],
    ["h", "hidden", {}, null],
    ["k", "kept", {}, null],
    ["h", "flagged", { ctrlKey: true }, null],
    ["k", "flagged", { altKey: true }, null],
    ["j", "flagged", {}, null],
  ] as const)("%s on %s %j sets %s", (k, status, mods, expected) => {
    expect(cullFocusKey(key(k, mods), row("/f/x.jpg", status))).toBe(expected);
  });

  it("does nothing on a photo that was never scored", () => {
    expect(cullFocusKey(key("h"), undefined)).toBeNull();
  });
});
