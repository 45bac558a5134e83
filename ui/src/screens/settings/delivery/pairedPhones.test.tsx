// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ToastProvider } from "../../../services/toast/ToastProvider";
import { ToastView } from "../../../services/toast/ToastView";
import { installFakeBridge } from "../../../test/fakeBridge";
import { PairedPhonesCard } from "./PairedPhonesCard";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let bridge: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;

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

const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
  });
const box = () => host.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
const toasts = () => [...document.querySelectorAll(".vyn-toast-message")].map((t) => t.textContent);

async function show() {
  act(() =>
    root.render(
      <ToastProvider>
        <PairedPhonesCard />
        <ToastView />
      </ToastProvider>,
    ),
  );
  await settle();
}

const NOTICE =
  "The link between this computer and your phones is not encrypted. Anyone on the same network " +
  "(venue or hotel wifi, a shared hotspot) can read what passes over it: the pairing token, which " +
  "lets them sync with this computer as if they were your phone, the photos and rosters sent, and, " +
  'while "Send delivery passwords to paired phones" is on, the passwords of your FTP, FTPS and SFTP ' +
  "destinations.";

describe("Paired phones", () => {
  it.each([
    [null, true],
    ["true", true],
    ["yes", true],
    ["false", false],
    ["0", false],
    ["off", false],
  ])("setting %j shows the switch %s, under the notice", async (value, checked) => {
    bridge.on("settings_get", (a) => (a.key === "field_send_passwords" ? value : null));
    await show();
    expect(box().checked).toBe(checked);
    expect(box().disabled).toBe(false);
    expect(host.querySelector("label")?.textContent).toBe("Send delivery passwords to paired phones");
    expect(host.querySelector("[data-phone-link-notice]")?.textContent).toBe(NOTICE);
  });

  it("writes every turn of the switch, shows an unread setting as on, and takes back a failed save", async () => {
    bridge.on("settings_get", () => {
      throw "database is locked";
    });
    let fail = false;
    bridge.on("settings_set", () => {
      if (fail) throw "disk full";
      return null;
    });
    await show();
    expect(box().checked).toBe(true);
    act(() => box().click());
    await settle();
    expect(box().checked).toBe(false);
    act(() => box().click());
    await settle();
    expect(bridge.named("settings_set")).toEqual([
      { key: "field_send_passwords", value: "false" },
      { key: "field_send_passwords", value: "true" },
    ]);
    fail = true;
    act(() => box().click());
    await settle();
    expect(box().checked).toBe(true);
    expect(toasts()).toEqual(["Save failed: disk full"]);
  });
});
