// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../../test/fakeBridge";
import { BlurCalibrationCard, calibrationSummary, type BlurCalibrationResult } from "./BlurCalibrationCard";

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

const settle = async (rounds = 4) => {
  for (let i = 0; i < rounds; i++) await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
};
const button = (text: string) =>
  [...host.querySelectorAll("button")].find((b) => b.textContent?.startsWith(text)) as HTMLButtonElement;

const result: BlurCalibrationResult = {
  report_dir: "/c/blur-calibration/20261219-100000",
  csv_path: "/c/r/blur-calibration.csv",
  html_path: "/c/r/blur-calibration.html",
  total_files: 25,
  scored: 24,
  failed: 1,
  low_confidence: 2,
  elapsed_ms: 1234,
};

describe("calibrationSummary", () => {
  it("names failures and low-confidence photos only when there are some", () => {
    expect(calibrationSummary(result)).toBe("Scored 24 of 25 · 1 failed · 2 low-confidence · 1.2s");
    expect(calibrationSummary({ ...result, scored: 25, failed: 0, low_confidence: 0, elapsed_ms: 50 })).toBe(
      "Scored 25 of 25 · 0.1s",
    );
  });
});

describe("BlurCalibrationCard", () => {
  it("picks a folder, shows progress, the summary and reveals the report", async () => {
    let finish: (r: BlurCalibrationResult) => void = () => {};
    core.on("plugin:dialog.open", () => "/shoot");
    core.on("labs_blur_calibration", () => new Promise<BlurCalibrationResult>((r) => (finish = r)));
    core.on("shell_reveal_in_finder", () => null);
    act(() => root.render(<BlurCalibrationCard />));
    await settle();
    expect(host.textContent).toContain("READ-ONLY");
    expect(button("Run calibration").disabled).toBe(true);

    act(() => button("Choose folder…").click());
    await settle();
    expect(core.named("plugin:dialog.open")[0]).toMatchObject({ directory: true });
    const box = host.querySelector<HTMLInputElement>("input[type=checkbox]")!;
    expect(box.checked).toBe(true);
    act(() => box.click());

    act(() => button("Run calibration").click());
    await settle();
    expect(core.named("labs_blur_calibration")[0]).toEqual({ folder: "/shoot", recursive: false });
    act(() => core.emit("labs-blur-progress", { done: 10, total: 25 }));
    expect(button("Scoring").textContent).toBe("Scoring 10/25…");

    await act(async () => finish(result));
    await settle();
    expect(host.textContent).toContain("Scored 24 of 25 · 1 failed · 2 low-confidence · 1.2s");
    act(() => button("Reveal report in file manager").click());
    await settle();
    expect(core.named("shell_reveal_in_finder")[0]).toEqual({ path: result.html_path });
  });

  it("shows the command's error as its text", async () => {
    core.on("plugin:dialog.open", () => "/empty");
    core.on("labs_blur_calibration", () => {
      throw "No supported photos found in that folder.";
    });
    act(() => root.render(<BlurCalibrationCard />));
    act(() => button("Choose folder…").click());
    await settle();
    act(() => button("Run calibration").click());
    await settle();
    expect(host.querySelector("[role=alert]")?.textContent).toBe("No supported photos found in that folder.");
  });
});
