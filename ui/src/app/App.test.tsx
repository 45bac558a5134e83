// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { pushModal, registerSurface } from "../core/surfaces";
import { ToastProvider, useToast } from "../services/toast/ToastProvider";
import { ToastView } from "../services/toast/ToastView";
import { App } from "./App";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const posted: { id: number; cmd: string; args: Record<string, unknown> }[] = [];
let root: Root;
let host: HTMLDivElement;

const screen = () =>
  document.querySelector("[data-screen]")?.getAttribute("data-screen");
const settle = () =>
  act(async () => void (await new Promise((r) => setTimeout(r, 0))));
// Every screen but Browse loads its code when first opened; the screen left
// stays up until then, so the main area is never empty on the way.
async function opened(name: string) {
  const from = screen();
  const seen = new Set<string | null | undefined>();
  for (let i = 0; i < 500 && screen() !== name; i++) {
    seen.add(screen());
    await settle();
  }
  expect([...seen].filter((s) => s !== from)).toEqual([]);
  return screen();
}
const emit = (event: string, payload: unknown) =>
  act(() => globalThis.__lumora_emit(event, payload));

function press(init: KeyboardEventInit) {
  const e = new KeyboardEvent("keydown", {
    bubbles: true,
    cancelable: true,
    ...init,
  });
  act(() => void document.body.dispatchEvent(e));
  return e;
}

function button(text: string): HTMLButtonElement {
  const found = [...document.querySelectorAll("button")].find(
    (b) => b.textContent === text,
  );
  if (!found) throw new Error(`no button "${text}"`);
  return found;
}

describe("the frame in a page", () => {
  beforeAll(async () => {
    globalThis.webkit = {
      messageHandlers: {
        lumora: { postMessage: (m: unknown) => void posted.push(m as never) },
      },
    };
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    act(() => root.render(<App />));
    await settle();
  });
  afterAll(() => act(() => root.unmount()));
  beforeEach(() => void (posted.length = 0));

  it("starts on Browse", () => {
    expect(window.location.hash).toBe("#/browse");
    expect(screen()).toBe("Browse");
  });

  it("follows menu choices and sends the changed context", async () => {
    await emit("menu-event", "view_dashboard");
    expect(await opened("Dashboard")).toBe("Dashboard");
    await settle();
    expect(posted.find((p) => p.cmd === "menu_set_context")?.args).toEqual({
      ctx: {
        browse: false,
        folder_open: false,
        selection: 0,
        tabs: 0,
        surface_open: false,
        edit_rail_open: false,
      },
      seq: expect.any(Number),
    });
    await emit("menu-event", "no_such_item");
    expect(screen()).toBe("Dashboard");
  });

  it("goes through the frame shortcuts and prevents the menu accelerator", async () => {
    const e = press({ key: "4", code: "Digit4", ctrlKey: true, altKey: true });
    expect(await opened("Rosters")).toBe("Rosters");
    expect(e.defaultPrevented).toBe(true);
    expect(press({ key: "Backspace" }).defaultPrevented).toBe(true);
  });

  it("Close Tab closes the loupe, and does nothing with a dialog over it", async () => {
    const closeTab: unknown[] = [];
    const onClose = (e: Event) => void closeTab.push(e);
    window.addEventListener("vyn:close-tab", onClose);
    let closed = 0;
    const offSurface = registerSurface(() => closed++);
    await emit("menu-event", "window_close_tab");
    expect(closed).toBe(1);
    const offModal = pushModal("test-dialog");
    await emit("menu-event", "window_close_tab");
    expect(closed).toBe(1);
    offModal();
    offSurface();
    await emit("menu-event", "window_close_tab");
    expect(closed).toBe(1);
    expect(closeTab).toHaveLength(1);
    window.removeEventListener("vyn:close-tab", onClose);
  });

  it("sends unknown paths home", async () => {
    await act(async () => void (window.location.hash = "#/nowhere"));
    await settle();
    expect(window.location.hash).toBe("#/browse");
  });

  it("asks before quitting during a run, and quits on Quit anyway", async () => {
    await emit("confirm-quit", null);
    expect(document.body.textContent).toContain("Tagwise is still processing");
    expect(document.body.classList.contains("vyn-modal-open")).toBe(true);
    act(() => button("Keep working").click());
    expect(document.body.textContent).not.toContain(
      "Tagwise is still processing",
    );
    expect(posted.map((p) => p.cmd)).not.toContain("force_quit");

    await emit("confirm-quit", null);
    act(() => button("Quit anyway").click());
    expect(posted.map((p) => p.cmd)).toContain("force_quit");
  });
});

describe("the toast view", () => {
  it("shows, stacks and dismisses toasts", async () => {
    let show!: ReturnType<typeof useToast>["showToast"];
    function Probe() {
      show = useToast().showToast;
      return null;
    }
    const el = document.createElement("div");
    document.body.append(el);
    const r = createRoot(el);
    act(() =>
      r.render(
        <ToastProvider>
          <Probe />
          <ToastView />
        </ToastProvider>,
      ),
    );
    act(
      () =>
        void show("Couldn't connect to ftp.example.com: timed out", "error"),
    );
    const list = el.querySelector('[aria-label="Notifications"]');
    expect(list?.textContent).toContain(
      "Couldn't connect to ftp.example.com: timed out",
    );
    expect(button("Copy")).toBeTruthy();

    act(() => void show("Copying 3 of 9", "info", { id: "vyn-ingest-x" }));
    expect(button("Dismiss all (2)")).toBeTruthy();
    // Escape takes the newest toast that is not a progress toast.
    press({ key: "Escape" });
    expect(el.textContent).not.toContain("Couldn't connect");
    expect(el.textContent).toContain("Copying 3 of 9");
    act(() => r.unmount());
  });
});
