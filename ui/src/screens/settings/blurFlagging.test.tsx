// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ToastProvider } from "../../services/toast/ToastProvider";
import { ToastView } from "../../services/toast/ToastView";
import { installFakeBridge } from "../../test/fakeBridge";
import { BlurFlaggingCard } from "./BlurFlaggingCard";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let core: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  core = installFakeBridge();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
  });
const tier = (t: string) => host.querySelector<HTMLButtonElement>(`[data-tier="${t}"]`)!;
const pressed = () =>
  [...host.querySelectorAll<HTMLButtonElement>("[data-tier]")]
    .filter((b) => b.getAttribute("aria-pressed") === "true")
    .map((b) => b.dataset.tier);
const toggle = () => host.querySelector<HTMLInputElement>('input[type="checkbox"]')!;

function show() {
  act(() =>
    root.render(
      <ToastProvider>
        <BlurFlaggingCard />
        <ToastView />
      </ToastProvider>,
    ),
  );
}

describe("Blur flagging", () => {
  it("keeps the tiers disabled until the tier is read, then highlights it", async () => {
    let answer: (t: string) => void = () => {};
    core.on("blur_get_sensitivity", () => new Promise<string>((r) => (answer = r)));
    core.on("settings_get", () => "off");
    show();
    await settle();
    expect(tier("lenient").disabled).toBe(true);
    expect(toggle().checked).toBe(false);
    answer("moderate");
    await settle();
    expect(tier("lenient").disabled).toBe(false);
    expect(pressed()).toEqual(["moderate"]);
  });

  it("falls back to Lenient when the tier cannot be read, and the switch to on", async () => {
    show();
    await settle();
    expect(pressed()).toEqual(["lenient"]);
    expect(toggle().checked).toBe(true);
    expect(toggle().disabled).toBe(false);
  });

  it("shows a new tier at once and returns to the previous one when the change fails", async () => {
    core.on("blur_get_sensitivity", () => "lenient");
    let fail = false;
    core.on("blur_set_sensitivity", () => {
      if (fail) throw "database is locked";
      return 12;
    });
    show();
    await settle();
    act(() => tier("strict").click());
    expect(pressed()).toEqual(["strict"]);
    await settle();
    expect(pressed()).toEqual(["strict"]);
    fail = true;
    act(() => tier("off").click());
    expect(pressed()).toEqual(["off"]);
    await settle();
    expect(pressed()).toEqual(["strict"]);
    expect(core.named("blur_set_sensitivity")).toEqual([{ tier: "strict" }, { tier: "off" }]);
    expect(host.textContent).toContain("Blur sensitivity failed: database is locked");
  });

  it("saves the after-ingest switch, and puts it back when the save fails", async () => {
    core.on("blur_get_sensitivity", () => "lenient");
    core.on("settings_get", () => "true");
    let fail = false;
    core.on("settings_set", () => {
      if (fail) throw "disk full";
      return null;
    });
    show();
    await settle();
    act(() => toggle().click());
    await settle();
    expect(core.named("settings_set")).toEqual([{ key: "blur_auto_after_ingest", value: "false" }]);
    expect(toggle().checked).toBe(false);
    fail = true;
    act(() => toggle().click());
    await settle();
    expect(toggle().checked).toBe(false);
    expect(host.textContent).toContain("Save failed: disk full");
  });
});
