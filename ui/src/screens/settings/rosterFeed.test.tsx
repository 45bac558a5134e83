// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { activityLog } from "../../services/activity/activityLog";
import { ToastProvider } from "../../services/toast/ToastProvider";
import { installFakeBridge } from "../../test/fakeBridge";
import { SettingsScreen } from ".";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let core: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;
// What the core holds: the key itself never leaves this variable for the page.
let secret: string | null;
let confirmAnswer: boolean;

beforeEach(() => {
  core = installFakeBridge();
  activityLog.clear();
  secret = null;
  confirmAnswer = true;
  core.on("settings_get", ({ key }) =>
    key === "vps_api_key" ? secret !== null : key === "vps_base_url" ? "https://api.lumora.example" : null,
  );
  core.on("settings_set", ({ key, value }) => {
    if (key === "vps_api_key") secret = typeof value === "string" && value.trim() !== "" ? value : null;
    return null;
  });
  core.on("plugin:dialog.confirm", () => confirmAnswer);
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const settle = async () => {
  for (let i = 0; i < 4; i++) await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
};
const text = () => host.textContent ?? "";
const toasts = () => activityLog.view().entries.map((e) => e.message);
const state = () => host.querySelector("[data-testid=api-key-state]")?.textContent;
const field = () => host.querySelector<HTMLInputElement>('input[aria-label="API key"]')!;
function button(label: string): HTMLButtonElement {
  const b = [...host.querySelectorAll("button")].find((x) => x.textContent?.trim() === label);
  if (!b) throw new Error(`no button "${label}" in: ${text()}`);
  return b;
}
async function click(b: HTMLElement) {
  act(() => b.click());
  await settle();
}
function type(value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(field(), value);
    field().dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function show() {
  const router = createMemoryRouter([{ path: "/settings", element: <SettingsScreen /> }], {
    initialEntries: [{ pathname: "/settings", state: { tab: "rosterFeed" } }],
  });
  act(() =>
    root.render(
      <ToastProvider>
        <RouterProvider router={router} />
      </ToastProvider>,
    ),
  );
  await settle();
}

describe("Settings › Roster feed", () => {
  it("stores, replaces and clears the key without ever showing it back", async () => {
    await show();
    expect(text()).toContain("Backend: https://api.lumora.example");
    expect(state()).toBe("No key stored yet.");
    expect(button("Save key").disabled).toBe(true);
    expect(button("Clear key").disabled).toBe(true);
    expect(field().type).toBe("password");

    type("  key-one-s3cret ");
    await click(button("Save key"));
    expect(secret).toBe("key-one-s3cret");
    expect(state()).toBe("A key is stored.");
    expect(field().value).toBe("");
    expect(field().placeholder).toBe("Type a new key to replace the stored one");
    expect(toasts()).toContain("API key saved");

    type("key-two-s3cret");
    await click(button("Replace key"));
    expect(secret).toBe("key-two-s3cret");
    expect(toasts()).toContain("API key replaced");

    confirmAnswer = false;
    await click(button("Clear key"));
    expect(secret).toBe("key-two-s3cret");
    confirmAnswer = true;
    await click(button("Clear key"));
    expect(secret).toBeNull();
    expect(state()).toBe("No key stored yet.");
    expect(toasts()).toContain("API key cleared");

    // The page only ever learnt whether a key was stored.
    expect(core.named("settings_set").map((a) => a.value)).toEqual(["key-one-s3cret", "key-two-s3cret", null]);
    expect(host.innerHTML).not.toContain("s3cret");
  });

  it("reopens showing that a key is stored, not the key", async () => {
    secret = "stored-s3cret";
    await show();
    expect(state()).toBe("A key is stored.");
    expect(button("Clear key").disabled).toBe(false);
    expect(host.innerHTML).not.toContain("s3cret");
  });
});
