// The picture the local-file tests put where the page may or may not reach,
// and the page's attempt to show it through the local-file scheme.
import { inPage } from "./harness.mjs";

// A 1×1 PNG.
export const dot = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8/5+hHgAHggJ/PchI7wAAAABJRU5ErkJggg==",
  "base64",
);

// "loaded WxH", or "refused" when the scheme does not serve path.
export function loadImage(browser, path) {
  return inPage(
    browser,
    (path, done) => {
      const img = new Image();
      img.onload = () => done(`loaded ${img.naturalWidth}x${img.naturalHeight}`);
      img.onerror = () => done("refused");
      img.src = window.__lumora_bridge.localFileUrl(path);
    },
    path,
  );
}
