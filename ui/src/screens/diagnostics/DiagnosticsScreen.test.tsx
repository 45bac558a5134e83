// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../../test/fakeBridge";
import { DiagnosticsScreen } from "./index";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let core: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  core = installFakeBridge();
  core.on("processing_engine_status", () => ({ available: false, message: "no models", models_dir: "/m", detector: null, recogniser: null, jersey: null, color_region: null, text_helper: null }));
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const settle = async (rounds = 6) => {
  for (let i = 0; i < rounds; i++) await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
};
const report = () => host.querySelector('[data-role="report"]')?.textContent ?? "";
const copyButton = () => host.querySelector('[data-role="copy-report"]') as HTMLButtonElement;

describe("DiagnosticsScreen", () => {
  it("gathers the report once, then copies the whole text", async () => {
    let answer!: (v: unknown) => void;
    core.on("diagnostics_report", () => new Promise((r) => (answer = r)));
    core.on("clipboard_write_text", () => null);
    act(() => root.render(<DiagnosticsScreen />));
    await settle(2);
    expect(report()).toBe("Gathering diagnostics…");
    expect(copyButton().disabled).toBe(true);

    answer({ app_version: "1.2.3", sample_thumb: null, native_log_path: "", native_log_tail: ["core line"], engine_provider: "CPU" });
    await settle();
    expect(report()).toMatch(/^=== Lumora Rizovaz — Diagnostic Report ===\n/);
    expect(report()).toContain("App version: 1.2.3");
    expect(report()).toContain("core line");
    expect(core.named("diagnostics_report")).toHaveLength(1);
    expect(host.querySelector("h2, h3")?.textContent).toMatch(/Blur calibration/);

    await act(async () => copyButton().click());
    await settle();
    expect(core.named("clipboard_write_text")).toEqual([{ text: report() }]);
    expect(copyButton().textContent).toBe("Copied!");
  });

  it("keeps the page's sections when the command fails", async () => {
    core.on("diagnostics_report", () => {
      throw "cache dir: unknown path";
    });
    act(() => root.render(<DiagnosticsScreen />));
    await settle();
    expect(report()).toContain("diagnostics_report FAILED: cache dir: unknown path");
    expect(report()).toContain("--- Runtime log ---");
  });
});
