// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import "../core/bridge";
import { ToastProvider } from "../services/toast/ToastProvider";
import { installFakeBridge } from "../test/fakeBridge";
import { CaptureTimeDialog } from "./CaptureTimeDialog";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
let bridge: ReturnType<typeof installFakeBridge>;

beforeEach(() => {
  bridge = installFakeBridge();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const buttons = () => [...document.querySelectorAll("button")];
const byText = (t: string) => buttons().find((b) => b.textContent?.trim() === t) as HTMLButtonElement;

function setInput(el: HTMLInputElement, value: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("capture-time dialog", () => {
  it("sends a shift and closes after a reload; Apply waits for a non-zero amount", async () => {
    let done = 0;
    let closed = 0;
    bridge.on("metadata_adjust_datetime", (a) =>
      (a.filePaths as string[]).map((file_path) => ({ file_path, ok: true, error: null })),
    );
    act(() =>
      root.render(
        <ToastProvider>
          <CaptureTimeDialog
            photos={[{ path: "/a.jpg", captureMs: Date.UTC(2024, 4, 1, 10) }, { path: "/b.jpg" }]}
            onDone={() => done++}
            onClose={() => closed++}
          />
        </ToastProvider>,
      ),
    );
    expect(document.body.textContent).toContain("Adjust capture time on 2 photos");
    expect(byText("Apply").disabled).toBe(true);
    const [, hours, minutes] = [...document.querySelectorAll<HTMLInputElement>("input[inputmode=numeric]")];
    setInput(hours!, "1");
    setInput(minutes!, "75");
    expect(document.body.textContent).toContain("2024-05-01 10:00:00 → 2024-05-01 11:59:00");
    act(() => byText("Apply").click());
    await settle();
    expect(bridge.named("metadata_adjust_datetime")).toEqual([
      { filePaths: ["/a.jpg", "/b.jpg"], mode: "shift", direction: "add", value: "0 01:59:00" },
    ]);
    expect([done, closed]).toEqual([1, 1]);
  });

  it("keeps the dialog open on an error answer", async () => {
    let closed = 0;
    bridge.on("metadata_adjust_datetime", () => {
      throw "invalid mode: restore";
    });
    act(() =>
      root.render(
        <ToastProvider>
          <CaptureTimeDialog photos={[{ path: "/a.jpg" }]} onDone={() => {}} onClose={() => closed++} />
        </ToastProvider>,
      ),
    );
    const restore = [...document.querySelectorAll<HTMLInputElement>("input[type=radio]")][2]!;
    act(() => restore.click());
    act(() => byText("Restore").click());
    await settle();
    expect(bridge.named("metadata_adjust_datetime")[0]).toMatchObject({ mode: "restore", value: "" });
    expect(closed).toBe(0);
  });
});
