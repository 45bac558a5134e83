// Start on a card whose frames are all in the ingest ledger and at the
// destination, timed in the real window from pressing Start to the "Nothing
// new to copy" toast: once with an empty photo index (every preserved name
// read from the files, 200 per call, then backfilled) and once with the
// destination indexed. Goal: 2 s or less with the index; the other is reported.
// Usage: node bench/ingest_nothing_new.mjs <card folder> <destination>  (see bench/run-ingest-nothing-new)
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { invoke, makeHome, openApp } from "../ui/e2e/harness.mjs";

const [card, dest] = process.argv.slice(2);
if (!card || !dest) throw new Error("usage: ingest_nothing_new.mjs <card> <destination>");

async function run(browser, label) {
  await browser.execute(() => localStorage.clear());
  await browser.execute(() => window.dispatchEvent(new CustomEvent("vyn:ingest-open")));
  const press = (text) =>
    browser.execute((text) => {
      const b = [...document.querySelectorAll(".ingest-dialog button")].find((x) => x.textContent === text);
      b?.click();
      return !!b;
    }, text);
  // The dialog's code loads when it is first opened: wait for its button before answering the picker.
  await browser.waitUntil(
    () => browser.execute(() => [...document.querySelectorAll(".ingest-dialog button")].some((x) => x.textContent === "Choose folder…")),
    { timeout: 10_000 },
  );
  await invoke(browser, "plugin:automation.queue_dialog_answers", { answers: [[card]] });
  await press("Choose folder…");
  await invoke(browser, "plugin:automation.queue_dialog_answers", { answers: [[dest]] });
  await press("Pick…");
  const ms = await browser.executeAsync((done) => {
    const start = () =>
      [...document.querySelectorAll(".ingest-dialog button.vyn-primary")].find(
        (b) => !b.disabled && /^Copy .* →$/.test(b.textContent ?? ""),
      );
    const nothingNew = () =>
      [...document.querySelectorAll(".vyn-toast-message")].some((m) => m.textContent?.startsWith("Nothing new to copy"));
    (async () => {
      while (!start()) await new Promise((r) => setTimeout(r, 20));
      const t0 = performance.now();
      start().click();
      while (!nothingNew()) await new Promise((r) => requestAnimationFrame(r));
      done(Math.round(performance.now() - t0));
    })();
  });
  console.log(`${label}: Start to "Nothing new to copy" ${ms} ms`);
  // The toast stays a while; the next run waits for its own.
  await browser.execute(() => window.__lumora_toasts?.userDismissAllToasts?.());
}

const home = makeHome();
const app = await openApp(home.home);
try {
  const { browser } = app;
  await browser.$("#root > *").waitForExist({ timeout: 15_000 });
  await invoke(browser, "settings_set", { key: "welcome_guide_seen_v1", value: "bench" });
  await browser.refresh();
  await browser.$("#root > *").waitForExist({ timeout: 15_000 });
  await browser.setTimeout({ script: 600_000 });
  const names = readdirSync(card).filter((n) => n.endsWith(".JPG"));
  const landed = await invoke(browser, "files_ingest", {
    paths: names.map((n) => join(card, n)),
    targetNames: names,
    dest,
    mode: "copy",
    applyXmp: false,
    xmpOverwrite: false,
    runId: "bench-earlier",
  });
  if (!landed.ok) throw new Error(`earlier ingest failed: ${JSON.stringify(landed)}`);
  await run(browser, `empty index, ${names.length} frames`);
  const indexed = await invoke(browser, "ingest_index_paths", { paths: names.map((n) => join(dest, n)) });
  if (!indexed.ok) throw new Error(`indexing failed: ${JSON.stringify(indexed)}`);
  await run(browser, `indexed, ${names.length} frames`);
} finally {
  await app.close();
  home.remove();
}
