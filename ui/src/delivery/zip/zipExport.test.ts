import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeStorage } from "../../test/fakeWindow";
import {
  CUSTOM_EDGE,
  qualityApplies,
  qualitySliderOn,
  readZipChoices,
  runZipExport,
  storeZipChoices,
  zipArguments,
  zipDefaultName,
  zipTaskName,
  type ZipChoices,
  type ZipExportResult,
} from "./zipExport";

const plain: ZipChoices = {
  longEdge: 0,
  customLongEdge: "",
  dontEnlarge: true,
  quality: 92,
  maxFileSizeKb: "",
  embedMetadata: true,
  watermarkPresetId: null,
  sharpen: "off",
};

describe("the archive's proposed name", () => {
  const at = new Date(2026, 11, 19, 7, 5, 9);
  it.each([
    ["/home/ana/Shoots/Game 3", "Game 3_2026-12-19_070509.zip"],
    ["/home/ana/Shoots/Game 3/", "Game 3_2026-12-19_070509.zip"],
    ["/home/ana/a:b*c?d\"e<f>g|h", "a-b-c-d-e-f-g-h_2026-12-19_070509.zip"],
    ["/", "delivery_2026-12-19_070509.zip"],
    [null, "delivery_2026-12-19_070509.zip"],
    ["/x/   ", "delivery_2026-12-19_070509.zip"],
    ["/x/" + "é".repeat(90), "é".repeat(80) + "_2026-12-19_070509.zip"],
  ])("%s", (folder, name) => expect(zipDefaultName(folder, at)).toBe(name));
});

describe("the quality slider", () => {
  // [case, choices, a photo edited, slider on, quality reaches every photo]
  it.each<[string, Partial<ZipChoices>, boolean, boolean, boolean]>([
    ["nothing rendered", {}, false, false, false],
    ["a long edge", { longEdge: 1600 }, false, true, true],
    ["a custom edge", { longEdge: CUSTOM_EDGE, customLongEdge: "1500" }, false, true, true],
    ["a custom edge that is no number", { longEdge: CUSTOM_EDGE, customLongEdge: "big" }, false, false, false],
    ["a size cap", { maxFileSizeKb: "500" }, false, true, true],
    ["a saved edit only", {}, true, true, false],
    ["a saved edit and a long edge", { longEdge: 800 }, true, true, true],
    ["a watermark", { watermarkPresetId: 3 }, false, true, true],
    ["sharpening", { sharpen: "low" }, false, true, true],
  ])("%s", (_, patch, edited, on, all) => {
    const c = { ...plain, ...patch };
    expect(qualitySliderOn(c, edited)).toBe(on);
    expect(qualityApplies(c)).toBe(all);
    expect(zipArguments(["/a.jpg"], "/o.zip", c, edited).jpegQuality).toBe(on ? 92 : 0);
  });

  it("sends a custom edge only when it is a positive number", () => {
    const c = { ...plain, longEdge: CUSTOM_EDGE, customLongEdge: "0" };
    expect(zipArguments([], "/o.zip", c, false).maxLongEdge).toBe(0);
    expect(zipArguments([], "/o.zip", { ...c, customLongEdge: " 1500 " }, false).maxLongEdge).toBe(1500);
    expect(zipArguments([], "/o.zip", plain, false)).not.toHaveProperty("watermarkPresetId");
  });
});

describe("remembered choices", () => {
  beforeEach(() => installFakeStorage());
  it("come back as stored, with defaults for what was never stored", () => {
    expect(readZipChoices()).toEqual(plain);
    const c: ZipChoices = {
      longEdge: CUSTOM_EDGE,
      customLongEdge: "1777",
      dontEnlarge: false,
      quality: 75,
      maxFileSizeKb: "800",
      embedMetadata: false,
      watermarkPresetId: 4,
      sharpen: "high",
    };
    storeZipChoices(c);
    expect(readZipChoices()).toEqual(c);
    storeZipChoices({ ...c, watermarkPresetId: null, longEdge: 2400 });
    expect(readZipChoices()).toMatchObject({ watermarkPresetId: null, longEdge: 2400 });
  });
});

describe("an export run", () => {
  function env(answer: () => Promise<unknown>) {
    const log: string[] = [];
    return {
      log,
      env: {
        invoke: vi.fn(answer) as never,
        tasks: {
          startTask: (name: string) => (log.push(`start ${name}`), "t1"),
          finishTask: () => void log.push("finish"),
          failTask: (_: string, e: string) => void log.push(`fail ${e}`),
          updateTask: (_: string, f: { detail?: string }) => void log.push(`detail ${f.detail}`),
        },
        toast: (text: string, type: string) => void log.push(`${type}: ${text}`),
        busy: (b: boolean) => void log.push(`busy ${b}`),
      },
    };
  }
  const result = (status: ZipExportResult["status"], ok: number, failed: number): ZipExportResult => ({
    status,
    success_count: ok,
    failure_count: failed,
    total_bytes: 0,
    outcomes: [],
    output_path: "/o.zip",
  });

  it.each<[string, () => Promise<unknown>, string[]]>([
    [
      "success",
      () => Promise.resolve(result("success", 3, 0)),
      ["success: ZIP saved · 3 files", "detail ZIP saved · 3 files", "finish"],
    ],
    [
      "partial",
      () => Promise.resolve(result("partial", 2, 1)),
      ["info: Partial · 2 ok, 1 failed", "detail Partial · 2 ok, 1 failed", "finish"],
    ],
    [
      "failed",
      () => Promise.resolve(result("failed", 0, 3)),
      ["error: All 3 files failed", "fail All 3 files failed"],
    ],
    [
      "a command error",
      () => Promise.reject(new Error("creating zip /o.zip")),
      ["error: ZIP export failed: creating zip /o.zip", "fail ZIP export failed: creating zip /o.zip"],
    ],
  ])("%s is told once and the busy state ends", async (_, answer, told) => {
    const { log, env: e } = env(answer);
    await runZipExport(["/a.jpg", "/b.jpg", "/c.jpg"], "/o.zip", plain, false, e);
    expect(log).toEqual(["start Export ZIP · 3 files", "busy true", ...told, "busy false"]);
  });

  it("names the task for one file without a plural", () => {
    expect(zipTaskName(1)).toBe("Export ZIP · 1 file");
  });
});
