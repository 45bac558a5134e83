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
  await browser.execute(() => localStorage.clear());
  await browser.refresh(); // without the welcome guide over the window
  await browser.$("#root > *").waitForExist({ timeout: 15_000 });
  await browser.execute(() => {
    window.location.hash = "#/browse";
  });
  await browser.$('[data-screen="Browse"]').waitForExist({ timeout: 10_000 });
  await browser.execute((folder) => {
    window.dispatchEvent(new CustomEvent("vyn:open-folder", { detail: folder }));
  }, folder);
  await waitFor("the cards", async () => (await browser.$$(".photo-card")).length > 0, 30_000);
  await browser.execute(() => window.dispatchEvent(new CustomEvent("vyn:cull-toggle")));
  await waitFor("the cull view", async () => (await browser.$$(".cull-view")).length === 1);

  // Each step is timed inside the page by an observer of the view, so
  // WebDriver's round trips are not counted; the test only collects.
  const first = [];
  const full = [];
  const steps = Number(process.env.STEPS ?? 99);
  const state = () =>
    browser.execute(() => {
      const s = document.querySelector(".cull-view .viewer-stage");
      const img = s?.querySelector(".viewer-image");
      const path = document.querySelector(".cull-view")?.dataset.path;
      return { shown: s?.dataset.shown ?? null, complete: !!img?.complete, step: window.__step, path };
    });
  for (let i = 0; i < steps; i++) {
    // The photographer looks at each frame before moving on.
    await waitFor(`photo ${i + 1}`, async () => {
      const s = await state();
      return s.shown === "full" && s.complete;
    }, 60_000);
    await browser.execute(() => {
      const view = document.querySelector(".cull-view");
      const from = view.dataset.path;
      const step = { first: null, full: null };
      window.__step = step;
      const t0 = performance.now();
      const seen = () => {
        const s = view.querySelector(".viewer-stage");
        if (view.dataset.path === from || !s) return;
        if (step.first === null && s.dataset.shown !== "none") step.first = performance.now() - t0;
        const img = s.querySelector(".viewer-image");
        if (s.dataset.shown === "full" && img?.complete) {
          step.full = performance.now() - t0;
          observer.disconnect();
        }
      };
      const observer = new MutationObserver(seen);
      observer.observe(view, { attributes: true, subtree: true, childList: true });
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true }));
      seen();
    });
    let step;
    await waitFor(`step ${i + 1}`, async () => {
      const s = await state();
      step = s.step;
      return step?.full !== null && step?.full !== undefined;
    }, 60_000);
    first.push(step.first);
    full.push(step.full);
  }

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
