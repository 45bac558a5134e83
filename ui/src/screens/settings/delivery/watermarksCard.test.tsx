// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ToastProvider } from "../../../services/toast/ToastProvider";
import { ToastView } from "../../../services/toast/ToastView";
import { installFakeBridge } from "../../../test/fakeBridge";
import { WatermarksCard } from "./WatermarksCard";
import type { WatermarkPreset } from "./watermarks";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
let bridge: ReturnType<typeof installFakeBridge>;
let presets: WatermarkPreset[];

const preset = (id: number, name: string, extra: Partial<WatermarkPreset> = {}): WatermarkPreset => ({
  id,
  name,
  image_path: `/logos/${name}.png`,
  position: "bottom-right",
  opacity: 80,
  scale_pct: 20,
  created_at: "",
  updated_at: "",
  image_present: true,
  ...extra,
});

beforeEach(() => {
  presets = [];
  bridge = installFakeBridge();
  bridge.on("watermark_presets_list", () => presets);
  bridge.on("settings_get", () => null);
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const registry = async () => ({});

async function show(reg: () => Promise<Record<string, unknown>> = registry) {
  act(() =>
    root.render(
      <ToastProvider>
        <WatermarksCard sharing={{ registry: reg as never, publish: async () => ({ version: 1, config_version: 1 }) }} />
        <ToastView />
      </ToastProvider>,
    ),
  );
  await settle();
}

const button = (text: string) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement;
const type = (placeholder: string, text: string) =>
  act(() => {
    const el = document.querySelector<HTMLInputElement>(`input[placeholder="${placeholder}"]`)!;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(el, text);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });

describe("the Watermarks card", () => {
  it("lists presets with their line, badges and locked rows", async () => {
    presets = [preset(1, "Logo", { image_present: false, position: "top-left", opacity: 55 }), preset(2, "Mark")];
    await show(async () => ({ k: { type: "preset", local_id: 2, version: 1, name: "Mark", locked: true } }));
    const text = host.textContent!;
    expect(text).toContain("Image missing");
    expect(text).toContain("Top left · 55% opacity · 20% of long edge");
    expect(text).toContain("Team · locked");
    const mark = host.querySelector('[data-preset="2"]')!;
    const edit = [...mark.querySelectorAll("button")].find((b) => b.textContent === "Edit")!;
    expect(edit.disabled).toBe(true);
    expect(edit.title).toBe("Locked by your team");
    const share = [...host.querySelector('[data-preset="1"]')!.querySelectorAll("button")].find((b) => b.textContent === "Share")!;
    expect(share.disabled).toBe(true);
    expect(share.title).toBe("The image file is missing");
  });

  it("says what is missing, then names a clash, then adds", async () => {
    await show();
    expect(host.textContent).toContain("No watermarks yet. Add one and it shows up in every export.");
    act(() => button("Add watermark").click());
    act(() => button("Save").click());
    await settle();
    expect(document.body.textContent).toContain("Give it a name");
    type("Studio logo", "  Logo ");
    act(() => button("Save").click());
    await settle();
    expect(document.body.textContent).toContain("Pick a watermark image");

    bridge.on("watermark_presets_create", () => {
      throw "UNIQUE constraint failed: watermark_presets.name";
    });
    type("No image selected", "/logos/logo.png");
    act(() => button("Save").click());
    await settle();
    expect(document.body.textContent).toContain('A watermark named "Logo" already exists');

    bridge.on("watermark_presets_create", (a) => {
      presets = [preset(5, String((a.input as { name: string }).name))];
      return 5;
    });
    act(() => button("Save").click());
    await settle();
    expect(bridge.named("watermark_presets_create").at(-1)).toEqual({
      input: { name: "Logo", image_path: "/logos/logo.png", position: "bottom-right", opacity: 80, scale_pct: 20 },
    });
    expect(document.body.textContent).toContain("Watermark added");
    expect(host.querySelector('[data-preset="5"]')).not.toBeNull();
  });

  it("asks before deleting with the destinations that use the preset", async () => {
    presets = [preset(3, "Logo")];
    bridge.on("watermark_presets_destinations_using", () => ["Wire", "Desk"]);
    bridge.on("watermark_presets_delete", () => {
      presets = [];
      return null;
    });
    await show();
    act(() => button("Delete").click());
    await settle();
    expect(document.body.textContent).toContain(
      "Delete “Logo”? The image file on disk isn’t touched. 2 FTP destinations use it (Wire, Desk). They’ll keep sending, without a watermark.",
    );
    const confirm = [...document.querySelectorAll(".vyn-danger")].at(-1) as HTMLButtonElement;
    act(() => confirm.click());
    await settle();
    expect(bridge.named("watermark_presets_delete")).toEqual([{ id: 3 }]);
    expect(document.body.textContent).toContain("Logo deleted");
  });
});
