import { beforeEach, describe, expect, it } from "vitest";
import {
  groupByFolder,
  handleOpenedPaths,
  OPEN_FOLDER_KEY,
  REVEAL_FILES_KEY,
  takePendingXmpLoad,
  type OpenWithEnv,
} from "./openWith";

let log: string[];
let raised: [string, unknown][];
let went: string[];
let stored: Map<string, string>;
let toasts: string[];
const env: OpenWithEnv = {
  trace: (cat, msg) => void log.push(`${cat}: ${msg}`),
  raise: (name, detail) => void raised.push([name, detail]),
  navigate: (p) => void went.push(p),
  storageSet: (k, v) => void stored.set(k, v),
  toast: (m) => (toasts.push(m), "id"),
};
const dir = (path: string) => ({ path, is_dir: true });
const file = (path: string) => ({ path, is_dir: false });

beforeEach(() => {
  log = [];
  raised = [];
  went = [];
  stored = new Map();
  toasts = [];
  takePendingXmpLoad();
});

describe("files opened with the application", () => {
  it("opens a folder and then two photos of another folder in Browse", () => {
    handleOpenedPaths(
      [dir("/m/Game"), file("/m/Other/a.jpg"), file("/m/Other/b.nef")],
      "event while running",
      env,
    );
    expect(raised).toEqual([
      ["vyn:reveal-in-local", { folder: "/m/Other", files: ["/m/Other/a.jpg", "/m/Other/b.nef"] }],
      ["vyn:reveal-in-local", { folder: "/m/Game" }],
    ]);
    expect([...stored]).toEqual([[OPEN_FOLDER_KEY, "/m/Game"]]);
    expect(went).toEqual(["/browse"]);
    expect(log).toEqual([
      "open-with: event while running: 3 path(s)",
      "open-with: open /m/Other +2 selected",
      "open-with: open /m/Game",
    ]);
  });

  it("stores the files of the first-opened group for Browse to select", () => {
    handleOpenedPaths([file("/m/A/1.jpg"), dir("/m/B")], "drained at start", env);
    expect(stored.get(OPEN_FOLDER_KEY)).toBe("/m/A");
    expect(stored.get(REVEAL_FILES_KEY)).toBe(JSON.stringify(["/m/A/1.jpg"]));
  });

  it("loads the first of two sidecars into Metadata and asks for one at a time", () => {
    handleOpenedPaths([file("/m/A/x.XMP"), file("/m/A/y.xmp")], "drained at start", env);
    expect(raised).toEqual([["vyn:xmp-load-requested", { path: "/m/A/x.XMP" }]]);
    expect(takePendingXmpLoad()).toBe("/m/A/x.XMP");
    expect(went).toEqual(["/metadata"]);
    expect(toasts).toEqual(["Loading x.XMP. Open one XMP at a time."]);
    expect(log[1]).toBe("open-with: xmp load /m/A/x.XMP (1 more not loaded)");
  });

  it("does nothing more for an empty or absent list", () => {
    handleOpenedPaths(null, "event while running", env);
    expect(log).toEqual(["open-with: event while running: 0 path(s)"]);
    expect(went).toEqual([]);
  });

  it("groups by parent folder, skipping a path without one", () => {
    expect(
      groupByFolder([file("/a.jpg"), file("loose.jpg"), dir("/m/X"), file("/m/X/1.jpg")]),
    ).toEqual([
      { folder: "/", files: ["/a.jpg"] },
      { folder: "/m/X", files: ["/m/X/1.jpg"] },
    ]);
  });
});
