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
  // page (debounce, command, transport), then loading and painting the file.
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
  for (let i = 0; i < changes; i++) {
    const value = (((i % 40) + 1) * 0.1 * (i % 2 === 0 ? 1 : -1)).toFixed(2);
    // Timed inside the page, so WebDriver's round trips are not counted.
    await browser.execute((v) => {
      const box = document.querySelector('input[aria-label="Exposure value"]');
      const img = () => document.querySelector('[data-testid="edit-picture"]');
      const before = img()?.getAttribute("src");
      const run = { ms: null, answer: null, t0: 0 };
      window.__run = run;
      box.focus();
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      set.call(box, v);
      box.dispatchEvent(new Event("input", { bubbles: true }));
      const t0 = performance.now();
      run.t0 = t0;
      box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      const check = () => {
        const el = img();
        if (!el || el.getAttribute("src") === before || !/preview-/.test(el.getAttribute("src") ?? "")) return false;
        if (!el.complete) return false;
        requestAnimationFrame(() => (run.ms = performance.now() - t0));
        return true;
      };
      const poll = () => {
        if (!check()) requestAnimationFrame(poll);
      };
      poll();
    }, value);
    await waitFor(`change ${i + 1}`, async () => (await browser.execute(() => window.__run?.ms ?? null)) !== null, 30_000);
    const run = await browser.execute(() => ({ ms: window.__run.ms, answer: window.__run.answer }));
    times.push(run.ms);
    if (run.answer != null) answers.push(run.answer), painted.push(run.ms - run.answer);
  }
  const pct = (xs, p) => {
    const s = [...xs].sort((a, b) => a - b);
    return Math.round(s[Math.min(s.length - 1, Math.floor((s.length * p) / 100))]);
  };
  // The core's share of a change: the preview command alone, from the page.
  const photo = await browser.execute(() => document.querySelector(".preview-window")?.dataset.path);
  const core = await browser.executeAsync(async (path, n, done) => {
    const out = [];
    const neutral = { temp: 0, tint: 0, exposure: 0, contrast: 0, highlights: 0, shadows: 0, whites: 0, blacks: 0, vibrance: 0, saturation: 0, clarity: 0, texture: 0, curve: [] };
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      await window.__lumora_bridge.invoke("adjust_preview", { filePath: path, adjust: { ...neutral, exposure: 0.05 * (i + 1) }, crop: null });
      out.push(performance.now() - t0);
    }
    done(out);
  }, photo, 20);
  console.log(`adjust_preview alone: p50 ${pct(core, 50)} ms, p95 ${pct(core, 95)} ms (${core.length} calls)`);
  console.log(`  answer in the page: p50 ${pct(answers, 50)} ms, p95 ${pct(answers, 95)} ms (80 ms of it the debounce)`);
  console.log(`  answer to painted: p50 ${pct(painted, 50)} ms, p95 ${pct(painted, 95)} ms`);
  console.log(`value box to painted preview: p50 ${pct(times, 50)} ms, p95 ${pct(times, 95)} ms (goal p95 <= 150 ms; ${times.length} changes)`);
} finally {
  await app.close();
  home.remove();
}
