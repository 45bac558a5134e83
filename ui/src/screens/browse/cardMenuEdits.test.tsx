// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { neutralValues, setEditClipboard } from "../../edit/adjustValues";
import { installFakeBridge } from "../../test/fakeBridge";
import { photo } from "../../test/scannedPhoto";
import { setBrowseHooks } from "./browseHooks";
import { CardMenu } from "./CardMenu";
import { buildPairGroups, cardsOf } from "./pairs";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
let bridge: ReturnType<typeof installFakeBridge>;

beforeEach(() => {
  bridge = installFakeBridge();
  setBrowseHooks({ pasteEdits: async () => null });
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  setBrowseHooks(null);
  setEditClipboard(null);
});

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

async function menuFor(paths: string[]) {
  const cards = cardsOf(buildPairGroups(paths.map((p) => photo(p, null))), false);
  act(() =>
    root.render(<CardMenu x={0} y={0} targets={cards} ratings={new Map()} onAction={() => {}} onClose={() => {}} />),
  );
  await settle();
  return [...host.querySelectorAll('[role="menuitem"]')].map((b) => b.textContent);
}

describe("the grid menu's edit entries", () => {
  it("counts the targets and the edits a paste replaces", async () => {
    bridge.on("crops_get_batch", () => ({ "/s/a.jpg": {} }));
    bridge.on("adjust_get_batch", () => ({ "/s/a.jpg": {}, "/s/b.jpg": {} }));
    setEditClipboard({ values: { ...neutralValues(), exposure: 1 }, source: "x.jpg" });
    const items = await menuFor(["/s/a.jpg", "/s/b.jpg", "/s/c.jpg"]);
    expect(items).toContain("Reset crop on selection");
    expect(items).toContain("Paste Edits onto 3 photos (replaces 2)");
    expect(items).toContain("Reset edits on selection");
  });

  it("offers no paste with an empty clipboard and no resets without edits", async () => {
    bridge.on("crops_get_batch", () => ({}));
    bridge.on("adjust_get_batch", () => ({}));
    const items = await menuFor(["/s/a.jpg"]);
    expect(items.filter((t) => /Paste Edits|Reset crop|Reset edits/.test(t ?? ""))).toEqual([]);
    setEditClipboard({ values: neutralValues(), source: null });
    expect(await menuFor(["/s/b.jpg"])).toContain("Paste Edits");
  });
});
