// Labels and protect over 1,000 selected photos (500 RAW+JPEG pairs) in the
// real window, timed inside the page: key 1 until every card shows the green
// label, and T until metadata_apply has answered and every card shows its
// lock. Goal: the label under 200 ms. Protect is reported beside the native
// writer's own time for the same files (bench_native_write).
// Usage: bench/run-browse-operations [build dir]
import { makeHome, openApp, invoke } from "../ui/e2e/harness.mjs";

const folder = process.argv[2];
if (!folder) throw new Error("usage: browse_operations.mjs <folder>");

const home = makeHome();
const app = await openApp(home.home);
try {
  const { browser } = app;
  await browser.$("#root > *").waitForExist({ timeout: 15_000 });
  await invoke(browser, "settings_set", { key: "welcome_guide_seen_v1", value: "bench" });
  await browser.execute(() => localStorage.clear());
  await browser.refresh();
  await browser.$("#root > *").waitForExist({ timeout: 15_000 });
  await browser.setTimeout({ script: 600_000 });
  await browser.execute(() => (window.location.hash = "#/browse"));
  await browser.$('[data-screen="Browse"]').waitForExist({ timeout: 10_000 });
  await browser.execute((f) => window.dispatchEvent(new CustomEvent("vyn:open-folder", { detail: f })), folder);
  const result = await browser.executeAsync((done) => {
    (async () => {
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      const until = async (check) => {
        for (;;) {
          const v = check();
          if (v) return v;
          await frame();
        }
      };
      await until(() => /Selected \d+ of 1000\b/.test(document.querySelector(".browse-footer")?.textContent ?? ""));
      const key = (k) =>
        window.dispatchEvent(new KeyboardEvent("keydown", { key: k, code: /^[0-9]$/.test(k) ? `Digit${k}` : "", bubbles: true, cancelable: true }));
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "a", ctrlKey: true, bubbles: true, cancelable: true }));
      await until(() => /Selected 1000 of 1000\b/.test(document.querySelector(".browse-footer").textContent));
      const shown = () => [...document.querySelectorAll(".photo-card")];
      let t0 = performance.now();
      key("1");
      await until(() => shown().every((c) => c.querySelector('[data-label="green"]')));
      const labelMs = performance.now() - t0;
      t0 = performance.now();
      key("t");
      await until(() => shown().every((c) => c.querySelector(".photo-lock")));
      const protectMs = performance.now() - t0;
      done({ labelMs: Math.round(labelMs), protectMs: Math.round(protectMs) });
    })();
  });
  console.log(`label on 1,000 photos: ${result.labelMs} ms (goal 200 ms)`);
  console.log(`protect on 1,000 photos: ${result.protectMs} ms (compare bench_native_write)`);
} finally {
  await app.close();
  home.remove();
}
