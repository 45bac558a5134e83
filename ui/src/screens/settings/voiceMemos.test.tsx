// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ToastProvider } from "../../services/toast/ToastProvider";
import { ToastView } from "../../services/toast/ToastView";
import { installFakeBridge } from "../../test/fakeBridge";
import { VoiceMemosCard } from "./VoiceMemosCard";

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
const box = () => host.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
const MISSING = "The speech model isn't available on this install.";

async function show() {
  act(() =>
    root.render(
      <ToastProvider>
        <VoiceMemosCard />
        <ToastView />
      </ToastProvider>,
    ),
  );
  await settle();
}

describe("Voice memos", () => {
  it.each([
    ["true", { available: true, reason: "ok" }, true, false],
    ["off", { available: true, reason: "ok" }, false, false],
    ["0", { available: true, reason: "ok" }, false, false],
    [null, { available: false, reason: "models_missing" }, true, true],
    ["yes", "no engine", true, true],
    [
      null,
      { available: false, reason: "models_missing", models_dir: "/usr/share/lumora-local/models" },
      true,
      true,
    ],
  ])("setting %j with engine %j", async (value, status, checked, missing) => {
    core.on("settings_get", (a) => (a.key === "voice_memo_transcribe" ? value : null));
    core.on("memo_engine_status", () => {
      if (typeof status === "string") throw status;
      return status;
    });
    await show();
    expect(box().checked).toBe(checked);
    expect(box().disabled).toBe(missing);
    expect(host.textContent?.includes(MISSING)).toBe(missing);
    // What is missing is named, with where it goes; nothing promises a bundled model.
    const folder = typeof status === "object" && "models_dir" in status ? `, ${status.models_dir}` : "";
    expect(host.textContent?.includes(
      `put whisper_base_en_encoder.onnx and whisper_base_en_decoder.onnx into the models folder${folder}.`,
    )).toBe(missing);
    expect(host.textContent).not.toContain("bundled");
  });

  it("reads a failed read as on, writes every change and says when a save fails", async () => {
    core.on("settings_get", () => {
      throw "database is locked";
    });
    core.on("memo_engine_status", () => ({ available: true, reason: "ok" }));
    let fail = false;
    core.on("settings_set", () => {
      if (fail) throw "disk full";
      return null;
    });
    await show();
    expect(box().checked).toBe(true);
    act(() => box().click());
    await settle();
    fail = true;
    act(() => box().click());
    await settle();
    expect(core.named("settings_set")).toEqual([
      { key: "voice_memo_transcribe", value: "false" },
      { key: "voice_memo_transcribe", value: "true" },
    ]);
    expect(box().checked).toBe(false);
    expect(host.textContent).toContain("Save failed: disk full");
  });
});
