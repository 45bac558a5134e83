// The catalog tab of Browse in the real window over a generated catalog (see
// bench/run-catalog-browser), timed inside the page through WebKitWebDriver:
// from a click on "All cataloged photos" in the sidebar's Catalog view to the
// first screen of thumbnails drawn (every card in view with its picture), and
// from scrolling to the end of the loaded rows to the next page drawn (a card
// of the new page in view and every card in view drawn). Each opening starts
// the grid afresh (the catalog tab is closed first); the first is cold. Where
// the time goes: the catalog_list calls seen at the page's end of the bridge
// (the core's answer) against the rest (rendering and the pictures).
// Goals: first screen under 1 s; a page append under 300 ms.
// Usage: node bench/catalog_browser.mjs <LUMORA_HOME> [openings] [appends]
import { openApp, readyWindow } from "../ui/e2e/harness.mjs";

const home = process.argv[2];
if (!home) throw new Error("usage: catalog_browser.mjs <LUMORA_HOME> [openings] [appends]");
const openings = Number(process.argv[3] ?? 5);
const appends = Number(process.argv[4] ?? 5);

// Installed once: the send and answer of every catalog_list call, and the file
// names each page brought.
function instrument() {
  if (window.__benchCalls) return;
  const calls = new Map();
  window.__benchCalls = calls;
  const handler = window.webkit.messageHandlers.lumora;
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (m) => {
    if (m && m.cmd === "catalog_list")
      calls.set(m.id, { offset: m.args?.filter?.offset ?? 0, sent: performance.now() });
    return post(m);
  };
  const reply = window.__lumora_reply;
  window.__lumora_reply = (id, ok, payload) => {
    const c = calls.get(id);
    if (c) {
      c.answered = performance.now();
      c.names = ok && Array.isArray(payload) ? payload.map((r) => r.filename) : [];
    }
    return reply(id, ok, payload);
  };
  // Waits, frame by frame, until the grid has drawn every page it asked for:
  // it may ask for the next page on its own just after the first screen.
  window.__benchIdle = (then, done) => {
    const t0 = performance.now();
    const tick = () => {
      const calls = [...window.__benchCalls.values()].filter((c) => c.sent >= window.__benchOpenedAt);
      const names = new Set(calls.flatMap((c) => c.names ?? []));
      const cards = document.querySelectorAll(".catalog-card").length;
      if (calls.every((c) => c.answered) && cards === names.size) return then();
      if (performance.now() - t0 > 30_000)
        return done({ failed: `the grid not settled within 30 s: ${cards} cards for ${names.size} rows answered` });
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  };
  // Waits, frame by frame, until pass() holds for the cards in view.
  window.__benchWait = (pass, t0, done) => {
    const grid = () => document.querySelector(".catalog-grid");
    const inView = () => {
      const g = grid();
      if (!g) return [];
      const box = g.getBoundingClientRect();
      return [...g.querySelectorAll(".catalog-card")].filter((c) => {
        const r = c.getBoundingClientRect();
        return r.height > 0 && r.bottom > box.top && r.top < box.bottom;
      });
    };
    const drawn = (c) => {
      const img = c.querySelector("img");
      return !!img && img.complete && img.naturalWidth > 0;
    };
    const tick = () => {
      const now = performance.now();
      const cards = inView();
      if (cards.length > 0 && cards.every(drawn) && pass(cards)) {
        const core = [...window.__benchCalls.values()]
          .filter((c) => c.sent >= t0 && c.answered)
          .reduce((sum, c) => sum + (c.answered - c.sent), 0);
        return done({ ms: now - t0, coreMs: core, cards: cards.length });
      }
      // ("failed", not "error": WebDriver takes an answer with "error" for its own failure.)
      if (now - t0 > 30_000) {
        const img = cards[0]?.querySelector("img");
        return done({
          failed: `not drawn within 30 s: ${cards.length} cards in view, ${cards.filter(drawn).length} drawn` +
            (img ? `, first picture ${img.src} complete ${img.complete} width ${img.naturalWidth}` : ""),
        });
      }
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor((s.length - 1) / 2)] : NaN;
};
const fmt = (x) => `${Math.round(x)}`.padStart(6);

const { browser, close } = await openApp(home);
try {
  await readyWindow(browser, { settings: { browse_nav_source: "catalog" }, clearStorage: true });
  await browser.setTimeout({ script: 60_000 });
  await browser.execute(() => {
    window.location.hash = "#/browse";
  });
  const all = browser.$(".cat-side-all");
  await all.waitForExist({ timeout: 20_000 });
  await browser.execute(instrument);

  const opens = [];
  const pages = [];
  for (let run = 0; run < openings; run++) {
    // A fresh grid: the catalog tab closed, then opened from the sidebar.
    await browser.execute(() => {
      document.querySelector('.browse-tab[data-kind="catalog"] button')?.click();
    });
    await browser.waitUntil(
      () => browser.execute(() => !document.querySelector('.browse-tab[data-kind="catalog"]')),
      { timeout: 10_000 },
    );
    const open = await browser.executeAsync(
      (done) => {
        const t0 = performance.now();
        window.__benchOpenedAt = t0;
        document.querySelector(".cat-side-all").click();
        window.__benchWait(() => true, t0, done);
      },
    );
    if (open.failed) throw new Error(`opening ${run + 1}: ${open.failed}`);
    opens.push(open);
    for (let n = 0; n < (run === 0 ? appends : 1); n++) {
      const page = await browser.executeAsync(
        (done) =>
          window.__benchIdle(() => {
            const g = document.querySelector(".catalog-grid");
            const before = new Set();
            // The pages this grid has loaded so far.
            for (const c of window.__benchCalls.values())
              if (c.sent >= window.__benchOpenedAt) for (const name of c.names ?? []) before.add(name);
            const t0 = performance.now();
            g.scrollTop = g.scrollHeight;
            const fresh = (cards) =>
              cards.some((c) => {
                const name = (c.textContent ?? "").match(/BENCH_\d{6}\.JPG/)?.[0];
                return name !== undefined && !before.has(name);
              });
            window.__benchWait(fresh, t0, done);
          }, done),
      );
      if (page.failed) throw new Error(`append ${n + 1} of opening ${run + 1}: ${page.failed}`);
      pages.push(page);
    }
  }

  const size = await browser.execute(() => [window.innerWidth, window.innerHeight]);
  console.log(`catalog tab over the generated catalog, window ${size[0]}x${size[1]}`);
  console.log("                            ms  catalog_list ms  cards in view");
  const line = (label, r) => console.log(`  ${label.padEnd(22)}${fmt(r.ms)}  ${fmt(r.coreMs)}          ${r.cards}`);
  opens.forEach((o, i) => line(`first screen ${i === 0 ? "(cold)" : `(${i + 1})`}`, o));
  pages.forEach((p, i) => line(`page append ${i + 1}`, p));
  const firstMedian = median(opens.map((o) => o.ms));
  const pageMedian = median(pages.map((p) => p.ms));
  console.log(
    `first screen: cold ${Math.round(opens[0].ms)} ms, median ${Math.round(firstMedian)} ms (goal 1000 ms: ${
      Math.max(...opens.map((o) => o.ms)) < 1000 ? "met" : "MISSED"
    })`,
  );
  console.log(
    `page append: median ${Math.round(pageMedian)} ms, worst ${Math.round(Math.max(...pages.map((p) => p.ms)))} ms (goal 300 ms: ${
      Math.max(...pages.map((p) => p.ms)) < 300 ? "met" : "MISSED"
    })`,
  );
} finally {
  await close();
}
