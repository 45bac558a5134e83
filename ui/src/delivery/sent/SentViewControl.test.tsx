// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../services/toast/ToastProvider";
import { ToastView } from "../../services/toast/ToastView";
import { installFakeBridge } from "../../test/fakeBridge";
import { SentViewControl, type SentViewProps } from "./SentViewControl";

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
const click = (el: Element | null | undefined) => act(() => (el as HTMLElement).click());
const byText = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === text);

function show(over: Partial<SentViewProps> = {}) {
  const props: SentViewProps = {
    statuses: ["sent", "failed", "unmarked"],
    view: "all",
    setView: vi.fn(),
    sendRunning: false,
    folderPaths: ["/f/a.jpg", "/f/a.nef", "/f/b.jpg", "/f/a.jpg"],
    listingInFlight: false,
    onReset: vi.fn(),
    ...over,
  };
  act(() =>
    root.render(
      <ToastProvider>
        <SentViewControl {...props} />
        <ToastView />
      </ToastProvider>,
    ),
  );
  return props;
}

describe("the sent-view control", () => {
  it("resets the listing's marks after asking, then shows all photos again", async () => {
    core.on("ftp_marks_reset", () => 2);
    const p = show({ view: "failed" });
    click(host.querySelector(".sent-view-button"));
    click(host.querySelector('[data-action="reset-marks"]'));
    expect(document.body.textContent).toContain(
      "2 photos in this folder will lose their sent and failed marks, so Hide sent starts over for your next send.",
    );
    click(byText("Reset marks"));
    await settle();
    expect(core.named("ftp_marks_reset")).toEqual([{ paths: ["/f/a.jpg", "/f/a.nef", "/f/b.jpg"] }]);
    expect(p.setView).toHaveBeenCalledWith("all");
    expect(p.onReset).toHaveBeenCalled();
    expect(document.body.textContent).toContain("Sent marks reset. Your Delivery log keeps the full history.");
  });

  it("keeps the view when the reset fails, and says why", async () => {
    core.on("ftp_marks_reset", () => {
      throw "database is locked";
    });
    const p = show();
    click(host.querySelector(".sent-view-button"));
    click(host.querySelector('[data-action="reset-marks"]'));
    click(byText("Reset marks"));
    await settle();
    expect(document.body.textContent).toContain("Couldn't reset the sent marks: database is locked");
    expect(p.setView).not.toHaveBeenCalled();
    expect(p.onReset).not.toHaveBeenCalled();
  });

  it("is hidden while nothing is marked, and lists each view's count", () => {
    show({ statuses: ["unmarked", "unmarked"] });
    expect(host.querySelector(".sent-view-button")).toBeNull();
    show({ statuses: ["sent", "unsent", "unmarked"], sendRunning: true });
    click(host.querySelector(".sent-view-button"));
    const counts = [...host.querySelectorAll("[data-view]")].map((b) => b.textContent);
    expect(counts[0]).toMatch(/^All photos \(3\)/);
    expect(counts[1]).toMatch(/^Hide sent \(2\)/);
    expect(host.querySelector<HTMLButtonElement>('[data-action="reset-marks"]')!.disabled).toBe(false);
  });
});
