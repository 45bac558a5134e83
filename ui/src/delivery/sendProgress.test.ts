import { describe, expect, it } from "vitest";
import {
  createSendProgress,
  progressDetail,
  progressFraction,
  rateText,
  sendRateSampler,
  type SendProgress,
} from "./sendProgress";

const p = (over: Partial<SendProgress>): SendProgress => ({
  send_id: 1,
  token: "t",
  file_idx: 1,
  files_total: 4,
  bytes_sent: 0,
  bytes_total: 0,
  done: false,
  ...over,
});
const KB = 1024;
const MB = 1024 * KB;

describe("send progress", () => {
  it.each([
    [p({ file_idx: 0 }), 5 * KB, "connecting…"],
    [p({ file_idx: 2 }), null, "file 2 of 4"],
    [p({ file_idx: 9 }), null, "file 4 of 4"],
    [p({ file_idx: 2, bytes_sent: 0, bytes_total: 30 * MB }), MB, "file 2 of 4 · 1.0 MB/s · about 30 sec left"],
    [p({ file_idx: 2, bytes_sent: 5 * MB, bytes_total: 5 * MB }), 500 * KB, "file 2 of 4 · 500 KB/s"],
    [p({ file_idx: 4, bytes_sent: 5, bytes_total: 10, done: true }), 500 * KB, "file 4 of 4"],
    [p({ file_idx: 1, bytes_sent: 0, bytes_total: 3 * 3600 * 20 * KB }), 20 * KB, "file 1 of 4 · 20 KB/s · about 3 hr left"],
  ])("detail %#", (payload, rate, text) => expect(progressDetail(payload, rate)).toBe(text));

  it.each([
    [100, "1 KB/s"],
    [1500 * 1.024, "1 KB/s"],
    [999 * KB, "999 KB/s"],
    [1000 * KB, "1.0 MB/s"],
    [9.44 * MB, "9.4 MB/s"],
    [12.6 * MB, "13 MB/s"],
  ])("rate %d B/s reads %s", (rate, text) => expect(rateText(rate)).toBe(text));

  it.each([
    [p({ done: true, bytes_total: 0 }), 1],
    [p({ bytes_total: 0, bytes_sent: 5 }), 0],
    [p({ bytes_total: 100, bytes_sent: 25 }), 0.25],
    [p({ bytes_total: 100, bytes_sent: 100 }), 0.99],
  ])("fraction %#", (payload, f) => expect(progressFraction(payload)).toBe(f));

  it("knows a rate after 800 ms of samples and keeps only the last 6 s", () => {
    const s = sendRateSampler();
    s.push(0, 0);
    s.push(1000, 799);
    expect(s.rate()).toBeNull();
    s.push(2000, 1000);
    expect(s.rate()).toBe(2000);
    const w = sendRateSampler();
    w.push(0, 0);
    w.push(100_000, 1000); // a fast start, then slow
    w.push(110_000, 7000);
    w.push(120_000, 8000); // the first two are older than 6 s
    expect(w.rate()).toBe(10_000);
  });

  it("starts the samples over when the bytes go back", () => {
    const step = createSendProgress();
    step(p({ file_idx: 1, bytes_sent: 0, bytes_total: 10 * MB }), 0);
    expect(step(p({ file_idx: 1, bytes_sent: 2 * MB, bytes_total: 10 * MB }), 1000).detail).toBe(
      "file 1 of 4 · 2.0 MB/s · a few seconds left",
    );
    // A retried file reports from zero: no rate until 800 ms of new samples.
    expect(step(p({ file_idx: 2, bytes_sent: MB, bytes_total: 10 * MB }), 1100)).toEqual({
      detail: "file 2 of 4",
      progress: 0.1,
    });
  });
});
