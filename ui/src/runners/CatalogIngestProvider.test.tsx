// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TasksProvider } from "../services/tasks/TasksProvider";
import { ToastProvider } from "../services/toast/ToastProvider";
import { installFakeBridge } from "../test/fakeBridge";
import {
  CatalogIngestProvider,
  useCatalogIngest,
  type CatalogIngest,
} from "./CatalogIngestProvider";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let bridge: ReturnType<typeof installFakeBridge>;
let root: Root | null;

const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.on("app_command_names", () => ["catalog_ingest"]);
  root = null;
});
afterEach(() => {
  if (root) act(() => root!.unmount());
  vi.unstubAllGlobals();
});

describe("the catalog runner's provider", () => {
  it("hands screens the running state and the progress of the current task", async () => {
    let finish!: (v: unknown) => void;
    bridge.on("catalog_ingest", () => new Promise((resolve) => (finish = resolve)));
    let catalog!: CatalogIngest;
    function Screen() {
      catalog = useCatalogIngest();
      return null;
    }
    root = createRoot(document.createElement("div"));
    act(() =>
      root!.render(
        <ToastProvider>
          <TasksProvider>
            <CatalogIngestProvider>
              <Screen />
            </CatalogIngestProvider>
          </TasksProvider>
        </ToastProvider>,
      ),
    );
    await settle();
    expect(catalog).toMatchObject({ isRunning: false, progress: null });
    act(() => void catalog.start({ root: "/media/CARD/DCIM", label: "CARD" }));
    await settle();
    expect(catalog.isRunning).toBe(true);
    act(() =>
      bridge.emit("catalog-ingest-progress", { phase: "ingest", done: 2, total: 8, current: "a.jpg" }),
    );
    expect(catalog.progress).toEqual({ phase: "ingest", done: 2, total: 8, current: "a.jpg" });
    finish({ volume_label: "CARD", new_assets: 8, existing_assets: 0 });
    await settle();
    expect(catalog).toMatchObject({ isRunning: false, progress: null });
    expect(bridge.named("catalog_ingest")).toEqual([{ root: "/media/CARD/DCIM" }]);
  });

  it("refuses to be used outside its provider", () => {
    function Lost() {
      useCatalogIngest();
      return null;
    }
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const r = createRoot(document.createElement("div"));
    expect(() => act(() => r.render(<Lost />))).toThrow(
      "useCatalogIngest must be used inside <CatalogIngestProvider>",
    );
    spy.mockRestore();
  });
});
