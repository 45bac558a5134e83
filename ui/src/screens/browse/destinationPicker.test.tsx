// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../services/toast/ToastProvider";
import { installFakeBridge } from "../../test/fakeBridge";
import { DestinationPicker, type PickerAnswer } from "./TransferFlow";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let core: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  vi.useFakeTimers();
  core = installFakeBridge();
  localStorage.clear();
  core.on("settings_get", () => null);
  core.on("browse_home_dir", () => "/home/ana");
  core.on("browse_list_mounts", () => []);
  core.on("browse_list_directory", () => []);
  core.on("files_conflict_check", () => []);
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

const settle = async (ms = 0) => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
};

const PATHS = ["/home/ana/shoot/P1.JPG"];
const confirmButton = () => host.querySelector<HTMLButtonElement>('[data-role="confirm"]')!;

describe("destination picker", () => {
  it("keeps the confirm button enabled when the names are worked out again unchanged", async () => {
    const answers: PickerAnswer[] = [];
    act(() =>
      root.render(
        <ToastProvider>
          <DestinationPicker
            action="Copy"
            paths={PATHS}
            onAnswer={(a) => answers.push(a)}
            onCancel={() => {}}
          />
        </ToastProvider>,
      ),
    );
    await settle();
    // The folder is chosen before the names' first pass has run.
    act(() => host.querySelector<HTMLElement>('[data-picker-path="/home/ana"]')!.click());
    await settle();
    expect(confirmButton().disabled).toBe(false);
    const checks = core.named("files_conflict_check").length;
    await settle(400);
    expect(core.named("files_conflict_check").length).toBe(checks);
    expect(confirmButton().disabled).toBe(false);
    act(() => confirmButton().click());
    expect(answers.map((a) => a.folder)).toEqual(["/home/ana"]);
  });
});
