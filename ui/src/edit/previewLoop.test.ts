import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { neutralValues } from "./adjustValues";
import { PreviewLoop } from "./previewLoop";

function harness() {
  const calls: { name: string; args: Record<string, unknown>; resolve: (v: unknown) => void }[] = [];
  const call = <T,>(name: string, args: Record<string, unknown>) =>
    new Promise<T>((resolve) => calls.push({ name, args, resolve: resolve as (v: unknown) => void }));
  const shown: (string | null)[] = [];
  const loop = new PreviewLoop(call, {
    preview: (p) => shown.push(p),
    histogram: () => {},
    rendering: () => {},
    log: () => {},
  });
  return { calls, shown, loop };
}

const HIST = { r: [], g: [], b: [], luma: [], clip_lo: [0, 0, 0], clip_hi: [0, 0, 0], total: 0 };

describe("preview loop", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("asks only for the histogram while values are neutral and no crop shows", async () => {
    const { calls, shown, loop } = harness();
    loop.request({ path: "/p.jpg", values: neutralValues(), crop: null });
    await vi.advanceTimersByTimeAsync(80);
    expect(calls.map((c) => c.name)).toEqual(["adjust_histogram"]);
    expect(calls[0].args).toEqual({ filePath: "/p.jpg", crop: null });
    expect(shown).toEqual([null]);
  });

  it("sends nothing for a value passed through within 80 ms", async () => {
    const { calls, loop } = harness();
    loop.request({ path: "/p.jpg", values: { ...neutralValues(), exposure: 1 }, crop: null });
    await vi.advanceTimersByTimeAsync(40);
    loop.request({ path: "/p.jpg", values: { ...neutralValues(), exposure: 0.5 }, crop: null });
    await vi.advanceTimersByTimeAsync(80);
    expect(calls).toHaveLength(1);
    expect((calls[0].args.adjust as { exposure: number }).exposure).toBe(0.5);
  });

  it("sends the shown box only once it has been measured", async () => {
    const { calls, loop } = harness();
    const values = { ...neutralValues(), exposure: 1 };
    for (const fit of [{ width: 903, height: 602 }, null, undefined]) {
      loop.request({ path: "/p.jpg", values, crop: null, fit });
      await vi.advanceTimersByTimeAsync(80);
    }
    const sent = calls.map((c) => [c.args.fitWidth, c.args.fitHeight]);
    expect(sent).toEqual([[903, 602], [undefined, undefined], [undefined, undefined]]);
    expect(calls.map((c) => "fitWidth" in c.args)).toEqual([true, false, false]);
  });

  it("drops an answer that arrives after a newer change", async () => {
    const { calls, shown, loop } = harness();
    loop.request({ path: "/p.jpg", values: { ...neutralValues(), exposure: 1 }, crop: null });
    await vi.advanceTimersByTimeAsync(80);
    loop.request({ path: "/p.jpg", values: { ...neutralValues(), exposure: 2 }, crop: null });
    await vi.advanceTimersByTimeAsync(80);
    calls[1].resolve({ path: "/new.jpg", histogram: HIST });
    calls[0].resolve({ path: "/old.jpg", histogram: HIST });
    await vi.advanceTimersByTimeAsync(0);
    expect(shown).toEqual(["/new.jpg"]);
  });

  it("shows an answer's picture, histogram and the badge's end together, once the picture is ready", async () => {
    type Step = string | [string, unknown];
    type Settle = (r: { resolve: () => void; reject: (e: unknown) => void }) => void;
    const cases: { name: string; settle: Settle }[] = [
      { name: "decoded", settle: (r) => r.resolve() },
      // A picture the engine cannot decode ahead is still shown, as before.
      { name: "failed", settle: (r) => r.reject(new Error("EncodingError")) },
    ];
    for (const c of cases) {
      const calls: { resolve: (v: unknown) => void }[] = [];
      const steps: Step[] = [];
      const readying: { path: string; resolve: () => void; reject: (e: unknown) => void }[] = [];
      const loop = new PreviewLoop(
        <T,>() => new Promise<T>((resolve) => calls.push({ resolve: resolve as (v: unknown) => void })),
        {
          ready: (path) =>
            new Promise<void>((resolve, reject) => {
              steps.push(["ready", path]);
              readying.push({ path, resolve, reject });
            }),
          preview: (p) => steps.push(["preview", p]),
          histogram: (h) => steps.push(["histogram", h]),
          rendering: (on) => steps.push(on ? "rendering" : "rendered"),
          log: () => {},
        },
      );
      loop.request({ path: "/p.jpg", values: { ...neutralValues(), exposure: 1 }, crop: null });
      await vi.advanceTimersByTimeAsync(80);
      calls[0].resolve({ path: "/a.jpg", histogram: HIST });
      await vi.advanceTimersByTimeAsync(0);
      expect(steps, c.name).toEqual(["rendering", ["ready", "/a.jpg"]]);
      c.settle(readying[0]);
      await vi.advanceTimersByTimeAsync(0);
      expect(steps, c.name).toEqual([
        "rendering",
        ["ready", "/a.jpg"],
        ["preview", "/a.jpg"],
        ["histogram", HIST],
        "rendered",
      ]);
    }
  });

  it("hands the picture, histogram and badge's end to the sink's one update when it has one", async () => {
    const calls: { resolve: (v: unknown) => void }[] = [];
    const steps: string[] = [];
    const loop = new PreviewLoop(
      <T,>() => new Promise<T>((resolve) => calls.push({ resolve: resolve as (v: unknown) => void })),
      {
        ready: () => Promise.resolve(),
        preview: (p) => steps.push(`preview ${p}`),
        histogram: () => steps.push("histogram"),
        rendering: (on) => steps.push(on ? "rendering" : "rendered"),
        log: () => {},
        together: (show) => {
          steps.push("(");
          show();
          steps.push(")");
        },
      },
    );
    loop.request({ path: "/p.jpg", values: { ...neutralValues(), exposure: 1 }, crop: null });
    await vi.advanceTimersByTimeAsync(80);
    calls[0].resolve({ path: "/a.jpg", histogram: HIST });
    await vi.advanceTimersByTimeAsync(0);
    expect(steps).toEqual(["rendering", "(", "preview /a.jpg", "histogram", "rendered", ")"]);
  });

  it("drops an answer whose picture became ready after a newer change, and keeps the badge on", async () => {
    const calls: { resolve: (v: unknown) => void }[] = [];
    const shown: (string | null)[] = [];
    const badge: boolean[] = [];
    const readying: (() => void)[] = [];
    const loop = new PreviewLoop(
      <T,>() => new Promise<T>((resolve) => calls.push({ resolve: resolve as (v: unknown) => void })),
      {
        ready: () => new Promise<void>((resolve) => readying.push(resolve)),
        preview: (p) => shown.push(p),
        histogram: () => {},
        rendering: (on) => badge.push(on),
        log: () => {},
      },
    );
    loop.request({ path: "/p.jpg", values: { ...neutralValues(), exposure: 1 }, crop: null });
    await vi.advanceTimersByTimeAsync(80);
    calls[0].resolve({ path: "/old.jpg", histogram: HIST });
    await vi.advanceTimersByTimeAsync(0);
    loop.request({ path: "/p.jpg", values: { ...neutralValues(), exposure: 2 }, crop: null });
    readying[0]();
    await vi.advanceTimersByTimeAsync(0);
    expect(shown).toEqual([]);
    expect(badge).toEqual([true]);
    await vi.advanceTimersByTimeAsync(80);
    calls[1].resolve({ path: "/new.jpg", histogram: HIST });
    await vi.advanceTimersByTimeAsync(0);
    readying[1]();
    await vi.advanceTimersByTimeAsync(0);
    expect(shown).toEqual(["/new.jpg"]);
    expect(badge).toEqual([true, true, false]);
  });
});
