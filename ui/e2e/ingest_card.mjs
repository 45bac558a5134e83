// The memory card the ingest window tests read: two camera JPEGs under
// DCIM/100CANON, with an empty destination beside it in the user's folder.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

function jpeg(path, pattern) {
  execFileSync(
    "gst-launch-1.0",
    ["-q", "videotestsrc", `pattern=${pattern}`, "num-buffers=1", "!", "video/x-raw,width=160,height=120", "!", "jpegenc", "!", "filesink", `location=${path}`],
    { timeout: 60_000, stdio: "ignore" },
  );
}

export function makeCard(home) {
  const user = join(home.home, "user");
  const card = join(user, "card");
  const dcim = join(card, "DCIM", "100CANON");
  const out = join(user, "out");
  mkdirSync(dcim, { recursive: true });
  mkdirSync(out, { recursive: true });
  jpeg(join(dcim, "IMG_0001.JPG"), 0);
  jpeg(join(dcim, "IMG_0002.JPG"), 1);
  return { card, dcim, out };
}
