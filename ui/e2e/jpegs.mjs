// Test photos drawn by GStreamer: count frames of a test pattern written as
// JPEGs into folder, numbered through name's counter (P%d.JPG: P0.JPG, …).
import { execFileSync } from "node:child_process";
import { join } from "node:path";

export function makeJpegs(
  folder,
  count,
  { width = 320, height = 240, name = "P%d.JPG", pattern = null, timeout = 60_000 } = {},
) {
  execFileSync(
    "gst-launch-1.0",
    [
      "-q",
      "videotestsrc",
      `num-buffers=${count}`,
      ...(pattern === null ? [] : [`pattern=${pattern}`]),
      "!",
      `video/x-raw,width=${width},height=${height}`,
      "!",
      "jpegenc",
      "!",
      "multifilesink",
      `location=${join(folder, name)}`,
    ],
    { timeout, stdio: "ignore" },
  );
}
