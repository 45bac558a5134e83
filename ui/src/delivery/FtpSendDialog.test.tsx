// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { TasksProvider } from "../services/tasks/TasksProvider";
import { ToastProvider } from "../services/toast/ToastProvider";
import { ToastView } from "../services/toast/ToastView";
import { installFakeBridge } from "../test/fakeBridge";
import { destination } from "../test/ftpDestination";
import { FtpSendDialog } from "./FtpSendDialog";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let bridge: ReturnType<typeof installFakeBridge>;
let host: HTMLDivElement;
let root: Root;
let closed: number;

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const text = () => document.body.textContent ?? "";
const byRole = <T extends Element>(role: string) => document.querySelector(`[data-role="${role}"]`) as T;

function typeInto(input: HTMLInputElement | HTMLSelectElement, value: string): void {
  const proto = input instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(input, value);
  input.dispatchEvent(new Event(input instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
}

const set = { files: ["/p/a.jpg", "/p/a.nef"], jpeg: ["/p/a.jpg"], raw: ["/p/a.nef"], pairs: "both" as const };

beforeEach(async () => {
  localStorage.clear();
  bridge = installFakeBridge();
  bridge.on("ftp_destinations_list", () => [
    destination({ id: 1, name: "Wire", watermark_preset_id: 5, jpeg_quality: 80 }),
    destination({ id: 2, name: "Paper", host: "up.paper.test", password_present: false }),
    destination({ id: 3, name: "Club", remote_path: "/club", last_test_ok: true }),
  ]);
  bridge.on("watermark_presets_list", () => [{ id: 5, name: "Logo" }]);
  bridge.on("settings_get", (a) => (a.key === "ftp_last_destination_id" ? "1" : null));
  bridge.on("settings_set", () => null);
  closed = 0;
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() =>
    root.render(
      <ToastProvider>
        <TasksProvider>
          <FtpSendDialog set={set} onClose={() => closed++} />
        </TasksProvider>
        <ToastView />
      </ToastProvider>,
    ),
  );
  await settle();
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe("the send dialog", () => {
  it("opens on the last destination and lists one without password as not pickable", () => {
    const select = byRole<HTMLSelectElement>("destination");
    expect(select.value).toBe("1");
    const paper = [...select.options].find((o) => o.value === "2")!;
    expect(paper.textContent).toBe("Paper — up.paper.test (no password set)");
    expect(paper.disabled).toBe(true);
    expect(byRole<HTMLInputElement>("folder").value).toBe("/in");
  });

  it("sends with the destination's values and only the changes of this send", async () => {
    bridge.on("ftp_send", () => new Promise(() => {}));
    const quality = [...document.querySelectorAll("label")].find((l) => l.textContent?.startsWith("JPEG quality"))!
      .querySelector("input")!;
    act(() => typeInto(quality, "150"));
    act(() => byRole<HTMLButtonElement>("send").click());
    await settle();
    expect(closed).toBe(1);
    expect(bridge.named("settings_set")).toEqual([{ key: "ftp_last_destination_id", value: "1" }]);
    const args = bridge.named("ftp_send")[0];
    expect(args).toMatchObject({
      destinationId: 1,
      filePaths: ["/p/a.jpg", "/p/a.nef"],
      applyEdits: true,
      watermarkPresetId: 5,
      jpegQuality: 100,
    });
    expect(args).not.toHaveProperty("includeSidecars");
    expect(args).not.toHaveProperty("remoteDirs");
    expect(typeof args.progressToken).toBe("string");
  });

  it("clears this send's changes when another destination is picked", async () => {
    const folder = byRole<HTMLInputElement>("folder");
    act(() => typeInto(folder, "/in/today"));
    act(() => typeInto(byRole<HTMLSelectElement>("destination"), "3"));
    expect(byRole<HTMLInputElement>("folder").value).toBe("/club");
    act(() => typeInto(byRole<HTMLSelectElement>("destination"), "1"));
    expect(byRole<HTMLInputElement>("folder").value).toBe("/in");
  });

  it("refuses an empty selection without calling the core", async () => {
    act(() =>
      root.render(
        <ToastProvider>
          <TasksProvider>
            <FtpSendDialog set={{ files: [], jpeg: [], raw: [], pairs: "both" }} onClose={() => closed++} />
          </TasksProvider>
          <ToastView />
        </ToastProvider>,
      ),
    );
    await settle();
    act(() => byRole<HTMLButtonElement>("send").click());
    await settle();
    expect(text()).toContain("Selection is empty");
    expect(bridge.named("ftp_send")).toEqual([]);
    expect(closed).toBe(0);
  });
});
