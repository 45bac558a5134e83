// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { neutralValues, setEditClipboard } from "./adjustValues";
import { LAST_WATERMARK_KEY, WatermarkPicker, pasteEditsOnto } from "./install";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
let bridge: ReturnType<typeof installFakeBridge>;

beforeEach(() => {
  bridge = installFakeBridge();
  localStorage.clear();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  setEditClipboard(null);
});

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

describe("the export dialogs' watermark picker", () => {
  it("drops a remembered preset that no longer exists", async () => {
    bridge.on("watermark_presets_list", () => [{ id: 2, name: "Logo", image_present: true }]);
    localStorage.setItem(LAST_WATERMARK_KEY, "7");
    const chosen: (number | null)[] = [];
    act(() => root.render(<WatermarkPicker value={7} onChange={(v) => chosen.push(v)} />));
    await settle();
    expect(chosen).toEqual([null]);
    expect(localStorage.getItem(LAST_WATERMARK_KEY)).toBeNull();
    expect([...host.querySelectorAll("option")].map((o) => o.textContent)).toEqual(["None", "Logo"]);
  });

  it("keeps one that does, and remembers a new choice", async () => {
    bridge.on("watermark_presets_list", () => [{ id: 2, name: "Logo", image_present: false }]);
    const chosen: (number | null)[] = [];
    act(() => root.render(<WatermarkPicker value={2} onChange={(v) => chosen.push(v)} />));
    await settle();
    expect(chosen).toEqual([]);
    expect(host.querySelector("option:last-child")!.textContent).toBe("Logo (image missing)");
    const select = host.querySelector("select")!;
    act(() => {
      select.value = "";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(chosen).toEqual([null]);
  });
});

describe("Paste Edits on the grid", () => {
  it("pastes the clipboard's values and counts what the core wrote", async () => {
    bridge.on("adjust_set_batch", (a) => (a.filePaths as string[]).length - 1);
    expect(await pasteEditsOnto(["/a"])).toBeNull();
    setEditClipboard({ values: { ...neutralValues(), exposure: 1 }, source: "x.jpg" });
    expect(await pasteEditsOnto(["/a", "/b", "/c"])).toBe("Edits pasted onto 2 photos");
    expect(bridge.named("adjust_set_batch")[0]).toMatchObject({ filePaths: ["/a", "/b", "/c"], adjust: { exposure: 1 } });
    expect(await pasteEditsOnto(["/a", "/b"])).toBe("Edits pasted onto 1 photo");
  });
});
