// The cull view stepping through 24-MP JPEGs in the real window: from the key
// press to the first paint of the next photo (its placeholder or fit preview)
// and, separately, to its full-resolution image, over 100 steps.
// Goals: first paint p95 <= 50 ms.
// Usage: node bench/cull_view.mjs <folder of photos>  (see bench/run-cull-view)
import { makeHome, openApp, invoke, waitFor } from "../ui/e2e/harness.mjs";

const folder = process.argv[2];
if (!folder) throw new Error("usage: cull_view.mjs <folder>");

const home = makeHome();
const app = await openApp(home.home);
try {
  const { browser } = app;
  await browser.$("#root > *").waitForExist({ timeout: 15_000 });
  await invoke(browser, "settings_set", { key: "welcome_guide_seen_v1", value: "bench" });
  await browser.execute(() => {
    localStorage.clear();
    window.location.hash = "#/browse";
  });
  await browser.$('[data-screen="Browse"]').waitForExist({ timeout: 10_000 });
  await browser.execute((folder) => {
    window.dispatchEvent(new CustomEvent("vyn:open-folder", { detail: folder }));
  }, folder);
  await waitFor("the cards", async () => (await browser.$$(".photo-card")).length > 0, 30_000);
  await browser.execute(() => window.dispatchEvent(new CustomEvent("vyn:cull-toggle")));
  await waitFor("the cull view", async () => (await browser.$$(".cull-view")).length === 1);

  // The timing runs inside the page, so WebDriver's round trips are not counted.
  const { first, full } = await browser.executeAsync((steps, done) => {
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const stage = () => document.querySelector(".cull-view .viewer-stage");
    const path = () => document.querySelector(".cull-view")?.dataset.path;
    (async () => {
      const first = [];
      const full = [];
      for (let i = 0; i < steps; i++) {
        // The photographer looks at each frame before moving on.
        while (stage()?.dataset.shown !== "full") await frame();
        const from = path();
        const t0 = performance.now();
        window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true }));
        let painted = false;
        for (;;) {
          await frame();
          const s = stage();
          if (path() === from || !s) continue;
          if (!painted && s.dataset.shown !== "none") {
            first.push(performance.now() - t0);
            painted = true;
          }
          const img = s.querySelector(".viewer-image");
          if (s.dataset.shown === "full" && img?.complete) {
            full.push(performance.now() - t0);
            break;
          }
        }
      }
      done({ first, full });
    })();
  }, Number(process.env.STEPS ?? 99));

  const pct = (xs, p) => {
    const s = [...xs].sort((a, b) => a - b);
    return Math.round(s[Math.min(s.length - 1, Math.floor((s.length * p) / 100))]);
  };
  console.log(`first paint: p50 ${pct(first, 50)} ms, p95 ${pct(first, 95)} ms (${first.length} steps)`);
  console.log(`full image:  p50 ${pct(full, 50)} ms, p95 ${pct(full, 95)} ms`);
} finally {
  await app.close();
  home.remove();
}
