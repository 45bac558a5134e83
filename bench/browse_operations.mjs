// Labels and protect over 1,000 selected photos (500 RAW+JPEG pairs, 500 cards) in the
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
  // Each step starts in the page and stores its time there; polled from here
  // so no single WebDriver call waits for minutes.
  const poll = async (name) => {
    for (;;) {
      const v = await browser.execute((n) => window.__bench?.[n], name);
      if (typeof v === "number") return v;
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  await browser.execute(() => {
    window.__bench = {};
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    window.__benchUntil = async (check) => {
      while (!check()) await frame();
    };
    window.__benchKey = (k, mods = {}) =>
      window.dispatchEvent(
        new KeyboardEvent("keydown", {
          key: k,
          code: /^[0-9]$/.test(k) ? `Digit${k}` : "",
          bubbles: true,
          cancelable: true,
          ...mods,
        }),
      );
    const footer = () => document.querySelector(".browse-footer")?.textContent ?? "";
    void (async () => {
      await window.__benchUntil(() => /Selected \d+ of 500\b/.test(footer()));
      window.__benchKey("a", { ctrlKey: true });
      await window.__benchUntil(() => /Selected 500 of 500\b/.test(footer()));
      window.__bench.ready = 1;
    })();
  });
  await poll("ready");
  // Until every card drawn shows the mark.
  const timed = (name, key, selector) =>
    browser.execute(
      (name, key, selector) => {
        const t0 = performance.now();
        window.__benchKey(key);
        const all = () =>
          [...document.querySelectorAll(".photo-card")].every((c) => c.querySelector(selector));
        void window.__benchUntil(all).then(() => {
          window.__bench[name] = Math.round(performance.now() - t0);
        });
      },
      name,
      key,
      selector,
    );
  await timed("label", "1", '[data-label="green"]');
  const labelMs = await poll("label");
  await timed("protect", "t", ".photo-lock");
  const protectMs = await poll("protect");
  const result = { labelMs, protectMs };
  console.log(`label on 1,000 photos: ${result.labelMs} ms (goal 200 ms)`);
  console.log(`protect on 1,000 photos: ${result.protectMs} ms (compare bench_native_write)`);
} finally {
  await app.close();
  home.remove();
}
