// Opening a folder of camera-sized JPEGs in the real window, timed through
// WebKitWebDriver: to the first screen of thumbnails drawn, to the first 200
// photos' thumbnails all drawn (200 cards, in the grid's order), and on to
// every thumbnail of the first 200 grid rows (scrolled through a screen at a
// time, the grid being virtual; four cards or more to a row), first with an
// empty thumbnail cache and then warm. Where the time goes: the
// browse_thumbnail calls seen at the page's end of the bridge (the core's
// decode and render, four at a time), how long the four loaders stood idle or
// only partly busy (the queue), and from an answer to its picture drawn (the
// page: the batch hand-over and the web view's own load of the file), apart
// for cards already built when the answer came and for cards read ahead, which
// wait for the scroll to build them. Each scroll step waits for at least one
// frame, so the frames drawn and their spacing are printed too, and the
// spacing of frames on the same screen left still, the floor of the walk.
// Goals: first screen under 1 s; the first 200 cards under 2 s warm.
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
  const { firstMs, allMs, cardsMs, walked, split } = await browser.executeAsync(
    (folder, rows, cards, done) => {
      // Each call's send and answer, through the bridge's two ends.
      const calls = new Map();
      const handler = window.webkit?.messageHandlers?.lumora;
      const post = handler?.postMessage.bind(handler);
      if (handler)
        handler.postMessage = (m) => {
          if (m && m.cmd === "browse_thumbnail")
            calls.set(m.id, {
              path: m.args.filePath,
              sent: performance.now(),
            });
          return post(m);
        };
      const reply = window.__lumora_reply;
      window.__lumora_reply = (id, ok, payload) => {
        const c = calls.get(id);
        if (c) {
          c.answered = performance.now();
          c.built = !!document.querySelector(
            `.photo-card[data-path="${CSS.escape(c.path)}"]`,
          );
        }
        return reply(id, ok, payload);
      };
      const drawnAt = new Map();
      const builtAt = new Map();
      // Where each card sits in the grid's whole height, so the first cards
      // in the grid's order can be told once the walk is over.
      const placeOf = new Map();
      const noteDrawn = () => {
        const now = performance.now();
        const grid = document.querySelector(".photo-grid");
        const top = grid ? grid.getBoundingClientRect().top - grid.scrollTop : 0;
        for (const card of document.querySelectorAll(".photo-card")) {
          const path = card.dataset.path;
          if (path && !builtAt.has(path)) {
            builtAt.set(path, now);
            const r = card.getBoundingClientRect();
            placeOf.set(path, [Math.round(r.top - top), Math.round(r.left)]);
          }
        }
        for (const img of document.querySelectorAll(".photo-card img")) {
          const path = img.closest(".photo-card")?.dataset.path;
          const drawn = img.complete && img.naturalWidth > 0;
          if (path && drawn && !drawnAt.has(path)) drawnAt.set(path, now);
        }
      };
      const splitOf = (t0, t1) => {
        const pct = (sorted, p) =>
          sorted.length
            ? sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))]
            : 0;
        const done = [...calls.values()].filter((c) => c.answered);
        const core = done.map((c) => c.answered - c.sent);
        core.sort((a, b) => a - b);
        // Time by number of calls in flight, over the run.
        const edges = [];
        for (const c of done) edges.push([c.sent, 1], [c.answered, -1]);
        edges.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
        const byLevel = [0, 0, 0, 0, 0];
        let level = 0;
        let at = t0;
        for (const [t, d] of edges) {
          byLevel[Math.min(4, level)] += Math.max(0, Math.min(t, t1) - at);
          at = Math.max(at, Math.min(t, t1));
          level += d;
        }
        byLevel[Math.min(4, level)] += Math.max(0, t1 - at);
        const drawn = done.filter((c) => drawnAt.has(c.path));
        const page = drawn
          .filter((c) => c.built)
          .map((c) => drawnAt.get(c.path) - c.answered)
          .sort((a, b) => a - b);
        // Read ahead: from the later of the answer and the card being built.
        const ahead = drawn
          .filter((c) => !c.built)
          .map(
            (c) =>
              drawnAt.get(c.path) -
              Math.max(c.answered, builtAt.get(c.path) ?? c.answered),
          )
          .sort((a, b) => a - b);
        const waited = drawn
          .filter((c) => !c.built)
          .map((c) => drawnAt.get(c.path) - c.answered)
          .sort((a, b) => a - b);
        return {
          calls: done.length,
          coreSum: Math.round(core.reduce((a, b) => a + b, 0)),
          coreP50: Math.round(pct(core, 50)),
          coreP95: Math.round(pct(core, 95)),
          idle: Math.round(byLevel[0]),
          partly: Math.round(byLevel[1] + byLevel[2] + byLevel[3]),
          full: Math.round(byLevel[4]),
          pageN: page.length,
          pageP50: Math.round(pct(page, 50)),
          pageP95: Math.round(pct(page, 95)),
          aheadN: ahead.length,
          aheadP50: Math.round(pct(ahead, 50)),
          aheadP95: Math.round(pct(ahead, 95)),
          waitedP50: Math.round(pct(waited, 50)),
          frames: frames.length,
          frameP50: Math.round(pct(frames, 50)),
          frameP95: Math.round(pct(frames, 95)),
          steps: steps.length,
          stepP50: Math.round(pct(steps, 50)),
          stepP95: Math.round(pct(steps, 95)),
        };
      };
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
      // The spacing of every frame drawn during the run.
      const frames = [];
      let ticking = true;
      let lastFrame = performance.now();
      const tick = (now) => {
        frames.push(now - lastFrame);
        lastFrame = now;
        if (ticking) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      const steps = [];
      const until = async () => {
        for (;;) {
          noteDrawn();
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
          const s0 = performance.now();
          first.grid.scrollTop = r * step;
          await frame();
          await until();
          steps.push(performance.now() - s0);
        }
        const t1 = performance.now();
        ticking = false;
        // The first `cards` of the grid's order, all drawn.
        const leading = [...placeOf.entries()]
          .sort((a, b) => a[1][0] - b[1][0] || a[1][1] - b[1][1])
          .slice(0, cards)
          .map(([path]) => drawnAt.get(path));
        const cardsMs =
          leading.length === cards && leading.every((t) => t !== undefined)
            ? Math.round(Math.max(...leading) - t0)
            : null;
        frames.sort((a, b) => a - b);
        steps.sort((a, b) => a - b);
        if (handler) handler.postMessage = post;
        window.__lumora_reply = reply;
        done({
          firstMs: Math.round(firstMs),
          allMs: Math.round(t1 - t0),
          cardsMs,
          walked: builtAt.size,
          split: splitOf(t0, t1),
        });
      })();
    },
    folder,
    200,
    200,
  );
  console.log(
    `${label}: first screen ${firstMs} ms (goal < 1000), ` +
      `first 200 cards ${cardsMs ?? "not all drawn"} ms` +
      (label === "warm" ? " (goal < 2000)" : "") +
      `; the walk through the first 200 grid rows (${walked} cards) ${allMs} ms`,
  );
  const s = split;
  console.log(
    `  ${s.calls} browse_thumbnail calls, send to answer: p50 ${s.coreP50} ms, ` +
      `p95 ${s.coreP95} ms, ${s.coreSum} ms in all ` +
      `(${Math.round(s.coreSum / 4)} ms over four loaders)`,
  );
  console.log(
    `  loaders: all four busy ${s.full} ms, one to three ${s.partly} ms, ` +
      `none ${s.idle} ms`,
  );
  console.log(
    `  answer to picture drawn (batch hand-over, web view load), ${s.pageN} cards built ` +
      `when answered: p50 ${s.pageP50} ms, p95 ${s.pageP95} ms`,
  );
  console.log(
    `  ${s.aheadN} cards read ahead: answer to drawn p50 ${s.waitedP50} ms (waiting for the ` +
      `scroll); built to drawn p50 ${s.aheadP50} ms, p95 ${s.aheadP95} ms`,
  );
  console.log(
    `  ${s.steps} scroll steps: p50 ${s.stepP50} ms, p95 ${s.stepP95} ms; ${s.frames} frames, ` +
      `spaced p50 ${s.frameP50} ms, p95 ${s.frameP95} ms`,
  );
  // The same screen left still: how far apart the web view draws frames when
  // nothing changes. A step takes at least one frame, so the steps times this
  // spacing is the least the walk can take on this machine at its load.
  const still = await browser.executeAsync((done) => {
    const gaps = [];
    let last = performance.now();
    const tick = (now) => {
      gaps.push(now - last);
      last = now;
      if (gaps.length < 60) requestAnimationFrame(tick);
      else done(gaps.sort((a, b) => a - b)[30]);
    };
    requestAnimationFrame(tick);
  });
  console.log(
    `  still screen: frames spaced p50 ${Math.round(still)} ms, so ${s.steps} steps ` +
      `take at least ${Math.round(still * s.steps)} ms`,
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
