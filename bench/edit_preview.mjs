// The Edit view in the real window: from a change typed into the Exposure
// value box to the new edit preview painted, over 50 changes on a 24-MP JPEG.
// Goal: p95 <= 150 ms, of which 80 ms is the preview's debounce.
// Usage: node bench/edit_preview.mjs <folder with one photo>  (see bench/run-edit-preview)
import { makeHome, openApp, invoke, waitFor } from "../ui/e2e/harness.mjs";

const folder = process.argv[2];
if (!folder) throw new Error("usage: edit_preview.mjs <folder>");

const home = makeHome();
const app = await openApp(home.home);
try {
  const { browser } = app;
  await browser.$("#root > *").waitForExist({ timeout: 15_000 });
  await invoke(browser, "settings_set", { key: "welcome_guide_seen_v1", value: "bench" });
  await browser.execute(() => localStorage.clear());
  await browser.refresh();
  await browser.$("#root > *").waitForExist({ timeout: 15_000 });
  await browser.execute(() => {
    window.location.hash = "#/browse";
  });
  await browser.$('[data-screen="Browse"]').waitForExist({ timeout: 10_000 });
  await browser.execute((f) => window.dispatchEvent(new CustomEvent("vyn:open-folder", { detail: f })), folder);
  await waitFor("the cards", async () => (await browser.$$(".photo-card")).length > 0, 30_000);
  await (await browser.$(".photo-card")).click();
  await browser.keys("Enter");
  await browser.$(".preview-window").waitForExist({ timeout: 10_000 });
  await browser.keys("e");
  await browser.$('[data-testid="edit-picture"]').waitForExist({ timeout: 20_000 });
  // The first preview decodes the photo into the edit cache; it is not timed.
  await browser.pause(1500);

  // Where a change's time goes: the answer of its adjust_preview reaching the
  // page (debounce, command, transport), then the new src, its load, and the
  // frames that paint it.
  await browser.execute(() => {
    const reply = window.__lumora_reply;
    window.__lumora_reply = (id, ok, payload) => {
      if (window.__run && payload && payload.histogram && window.__run.answer == null)
        window.__run.answer = performance.now() - window.__run.t0;
      return reply(id, ok, payload);
    };
  });
  const changes = Number(process.env.CHANGES ?? 50);
  const times = [];
  const answers = [];
  const painted = [];
  const marks = [];
  for (let i = 0; i < changes; i++) {
    const value = (((i % 40) + 1) * 0.1 * (i % 2 === 0 ? 1 : -1)).toFixed(2);
    // Timed inside the page, so WebDriver's round trips are not counted.
    await browser.execute((v) => {
      const box = document.querySelector('input[aria-label="Exposure value"]');
      const img = () => document.querySelector('[data-testid="edit-picture"]');
      const before = img()?.getAttribute("src");
      const run = { ms: null, answer: null, t0: 0, swap: null, load: null, seen: null };
      window.__run = run;
      box.focus();
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      set.call(box, v);
      box.dispatchEvent(new Event("input", { bubbles: true }));
      const t0 = performance.now();
      run.t0 = t0;
      box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      const now = () => performance.now() - t0;
      const watch = new MutationObserver(() => {
        const el = img();
        if (run.swap == null && el && el.getAttribute("src") !== before && /preview-/.test(el.getAttribute("src") ?? "")) {
          run.swap = now();
          el.addEventListener("load", () => (run.load = now()), { once: true });
        }
      });
      watch.observe(document.querySelector(".edit-stage"), { subtree: true, attributes: true, childList: true, attributeFilter: ["src"] });
      const check = () => {
        const el = img();
        if (!el || el.getAttribute("src") === before || !/preview-/.test(el.getAttribute("src") ?? "")) return false;
        if (!el.complete) return false;
        run.seen = now();
        watch.disconnect();
        requestAnimationFrame(() => (run.ms = performance.now() - t0));
        return true;
      };
      const poll = () => {
        if (!check()) requestAnimationFrame(poll);
      };
      poll();
    }, value);
    await waitFor(`change ${i + 1}`, async () => (await browser.execute(() => window.__run?.ms ?? null)) !== null, 30_000);
    const run = await browser.execute(() => ({ ...window.__run }));
    marks.push(run);
    times.push(run.ms);
    if (run.answer != null) answers.push(run.answer), painted.push(run.ms - run.answer);
  }
  const pct = (xs, p) => {
    const s = [...xs].sort((a, b) => a - b);
    return Math.round(s[Math.min(s.length - 1, Math.floor((s.length * p) / 100))]);
  };
  // The core's share of a change: the preview command alone, from the page,
  // asked as the page asks it (fitted to the box the picture is shown in).
  const photo = await browser.execute(() => document.querySelector(".preview-window")?.dataset.path);
  const shown = await browser.execute(() => {
    const el = document.querySelector('[data-testid="edit-picture"]');
    const box = el.parentElement.getBoundingClientRect();
    const scale = Math.max(1, devicePixelRatio || 1);
    return { w: Math.floor(box.width * scale), h: Math.floor(box.height * scale), dpr: devicePixelRatio, nw: el.naturalWidth, nh: el.naturalHeight };
  });
  const core = await browser.executeAsync(async (path, n, fit, done) => {
    const out = [];
    const neutral = { temp: 0, tint: 0, exposure: 0, contrast: 0, highlights: 0, shadows: 0, whites: 0, blacks: 0, vibrance: 0, saturation: 0, clarity: 0, texture: 0, curve: [] };
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      await window.__lumora_bridge.invoke("adjust_preview", { filePath: path, adjust: { ...neutral, exposure: 0.05 * (i + 1) }, crop: null, fitWidth: fit.w, fitHeight: fit.h });
      out.push(performance.now() - t0);
    }
    done(out);
  }, photo, 20, shown);
  const stats = (xs) => `min ${Math.round(Math.min(...xs))} / p50 ${pct(xs, 50)} / p95 ${pct(xs, 95)} ms`;
  console.log(`picture box ${shown.w}x${shown.h} device pixels (ratio ${shown.dpr}); the preview drawn ${shown.nw}x${shown.nh}`);
  console.log(`anchor, adjust_preview alone: ${stats(core)} (${core.length} calls)`);
  console.log(`  answer in the page: ${stats(answers)} (80 ms of it the debounce)`);
  console.log(`  answer to painted: ${stats(painted)}`);
  const gap = (a, b) => marks.filter((m) => m[a] != null && m[b] != null).map((m) => m[b] - m[a]);
  for (const [a, b, what] of [
    ["answer", "swap", "answer to the new src (React)"],
    ["swap", "load", "src to onload (scheme load + decode)"],
    ["load", "seen", "onload to seen complete (the next frame)"],
    ["seen", "ms", "that frame to the next (painting it)"],
  ]) {
    const xs = gap(a, b);
    if (xs.length) console.log(`    ${what}: ${stats(xs)}`);
  }
  console.log(`value box to painted preview: ${stats(times)} (goal p95 <= 150 ms; ${times.length} changes)`);
  console.log(`  ratio to the anchor: p50 ${(pct(times, 50) / pct(core, 50)).toFixed(1)}, p95 ${(pct(times, 95) / pct(core, 95)).toFixed(1)}`);
} finally {
  await app.close();
  home.remove();
}
