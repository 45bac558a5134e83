// Opening a folder of camera-sized JPEGs in the real window, timed through
// WebKitWebDriver: to the first screen of thumbnails drawn, and to every
// thumbnail of the first 200 rows (scrolled through, the grid being virtual),
// first with an empty thumbnail cache and then warm.
// Goals: first screen under 1 s; 200 rows under 2 s warm.
// Usage: node bench/browse_screen.mjs <folder of photos>  (see bench/run-browse-screen)
import { makeHome, openApp, invoke } from "../ui/e2e/harness.mjs";

const folder = process.argv[2];
if (!folder) throw new Error("usage: browse_screen.mjs <folder>");

// The timing runs inside the page, so WebDriver's round trips are not counted.
async function run(browser, label) {
  await browser.execute(() => {
    localStorage.clear();
    window.location.hash = "#/dashboard";
  });
  await browser.execute(() => {
    window.location.hash = "#/browse";
  });
  await browser.$('[data-screen="Browse"]').waitForExist({ timeout: 10_000 });
  const { firstMs, allMs } = await browser.executeAsync(
    (folder, rows, done) => {
      const drawnScreen = () => {
        const grid = document.querySelector(".photo-grid");
        if (!grid) return null;
        const box = grid.getBoundingClientRect();
        const cards = [...grid.querySelectorAll(".photo-card")].filter((c) => {
          const r = c.getBoundingClientRect();
          return r.bottom > box.top && r.top < box.bottom;
        });
        const ok =
          cards.length > 0 &&
          cards.every((c) => {
            const img = c.querySelector("img");
            return img && img.complete && img.naturalWidth > 0;
          });
        return ok ? { grid, cards } : null;
      };
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      const until = async () => {
        for (;;) {
          const s = drawnScreen();
          if (s) return s;
          await frame();
        }
      };
      (async () => {
        const t0 = performance.now();
        window.dispatchEvent(
          new CustomEvent("vyn:open-folder", { detail: folder }),
        );
        const first = await until();
        const firstMs = performance.now() - t0;
        const row = first.grid.querySelector(".photo-row");
        const step = row.getBoundingClientRect().height + 8;
        const perScreen = Math.max(
          1,
          Math.floor(first.grid.clientHeight / step),
        );
        for (let r = perScreen; r < rows; r += perScreen) {
          first.grid.scrollTop = r * step;
          await frame();
          await until();
        }
        done({
          firstMs: Math.round(firstMs),
          allMs: Math.round(performance.now() - t0),
        });
      })();
    },
    folder,
    200,
  );
  console.log(
    `${label}: first screen ${firstMs} ms (goal < 1000), first 200 rows ${allMs} ms` +
      (label === "warm" ? " (goal < 2000)" : ""),
  );
  await browser.execute(() => {
    document
      .querySelectorAll(".browse-tab button[aria-label='Close tab']")
      .forEach((b) => b.click());
  });
}

const home = makeHome();
const app = await openApp(home.home);
try {
  const { browser } = app;
  await browser.$("#root > *").waitForExist({ timeout: 15_000 });
  await invoke(browser, "settings_set", {
    key: "welcome_guide_seen_v1",
    value: "bench",
  });
  await browser.refresh();
  await browser.$("#root > *").waitForExist({ timeout: 15_000 });
  await browser.setTimeout({ script: 180_000 });
  await run(browser, "cold");
  await run(browser, "warm");
} finally {
  await app.close();
  home.remove();
}
