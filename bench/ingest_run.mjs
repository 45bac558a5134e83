// A card of RAW+JPEG pairs ingested through the dialog's run with a template
// applied (chunks of 50, then 200, each chunk's metadata pass behind it),
// against the engine alone copying the same files in the same chunks, each
// round into fresh folders and the two taking turns at going first. Reports
// both times (min and median of the rounds), the ratio of the medians, the
// time the metadata calls were busy and the tail after the last copy.
// Goal: the run within 1.5x the engine alone.
// Usage: node bench/ingest_run.mjs <card folder> <work folder> [rounds]  (see bench/run-ingest-run)
import { mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { invoke, makeHome, openApp } from "../ui/e2e/harness.mjs";

const [card, work, roundsArg] = process.argv.slice(2);
if (!card || !work) throw new Error("usage: ingest_run.mjs <card> <work folder> [rounds]");
const rounds = Math.max(1, Number(roundsArg ?? 5));

const home = makeHome();
const app = await openApp(home.home);
try {
  const { browser } = app;
  await browser.$("#root > *").waitForExist({ timeout: 15_000 });
  await browser.setTimeout({ script: 1_800_000 });
  const set = (key, value) => invoke(browser, "settings_set", { key, value: typeof value === "string" ? value : JSON.stringify(value) });
  await set("welcome_guide_seen_v1", "bench");
  await set("metadata_templates", {
    Bench: {
      apply: { city: true, headline: true, keywords: true, credit: true },
      values: { city: "Denver", headline: "Final", keywords: "Hockey, Playoffs", credit: "Bench Photo" },
    },
  });
  // A fresh page for each side, so no listener or wrapper of an earlier one stays.
  // No focus check: it goes on behind the run's summary for minutes, so it
  // ran through the timing of whichever side came next.
  const freshPage = async (dest) => {
    await set("ingest_profiles", {
      Default: { dest, renameEnabled: false, applyTemplate: true, templateName: "Bench", focusCheck: false },
    });
    await browser.execute(() => {
      localStorage.clear();
      localStorage.setItem("vyn-local.browse.ingestIncremental", "false");
      localStorage.setItem("vyn-local.browse.ingestOpenDest", "false");
    });
    await browser.refresh();
    await browser.$("#root > *").waitForExist({ timeout: 15_000 });
  };

  const names = readdirSync(card).sort();
  const paths = names.map((n) => join(card, n));

  // The engine alone, chunk by chunk as the run sends them.
  const engineAlone = (dest, round) =>
    browser.executeAsync(
      (paths, names, dest, round, done) => {
        (async () => {
          const t0 = performance.now();
          for (let at = 0; at < paths.length; ) {
            const size = at === 0 ? 50 : 200;
            await window.__lumora_bridge.invoke("files_ingest", {
              paths: paths.slice(at, at + size),
              targetNames: names.slice(at, at + size),
              dest,
              mode: "copy",
              applyXmp: false,
              xmpOverwrite: false,
              runId: `engine-${round}-${at}`,
            });
            at += size;
          }
          done(Math.round(performance.now() - t0));
        })();
      },
      paths,
      names,
      dest,
      round,
    );

  // The run, timed from Start to its summary, with every command's time in flight.
  const runWithTemplate = async () => {
    await browser.execute(() => window.dispatchEvent(new CustomEvent("vyn:ingest-open")));
    const press = (text) =>
      browser.execute((text) => {
        const b = [...document.querySelectorAll(".ingest-dialog button")].find((x) => x.textContent === text && !x.disabled);
        b?.click();
        return !!b;
      }, text);
    // The dialog's code loads when it is first opened: wait for its button before answering the picker.
    await browser.waitUntil(
      () =>
        browser.execute(() =>
          [...document.querySelectorAll(".ingest-dialog button")].some((x) => x.textContent === "Choose folder…" && !x.disabled),
        ),
      { timeout: 10_000 },
    );
    await invoke(browser, "plugin:automation.queue_dialog_answers", { answers: [[card]] });
    await press("Choose folder…");
    // Started in the page and polled: one WebDriver call may wait only 30 s, a long run takes more.
    await browser.execute(() => {
      const done = (r) => {
        window.__bench_run = r;
      };
      const handler = window.webkit.messageHandlers.lumora;
      const post = handler.postMessage.bind(handler);
      const reply = window.__lumora_reply;
      const started = new Map();
      const spans = [];
      handler.postMessage = (m) => {
        started.set(m.id, { cmd: m.cmd, t: performance.now() });
        return post(m);
      };
      window.__lumora_reply = (id, ok, payload) => {
        const s = started.get(id);
        if (s) spans.push({ cmd: s.cmd, from: s.t, to: performance.now() });
        return reply(id, ok, payload);
      };
      const store = window.__lumora_toasts;
      const seen = [];
      store.subscribe(() => {
        for (const t of store.toasts()) if (!seen.includes(t.message)) seen.push(t.message);
      });
      const start = () =>
        [...document.querySelectorAll(".ingest-dialog button.vyn-primary")].find((b) => !b.disabled && /^Copy .* →$/.test(b.textContent ?? ""));
      (async () => {
        while (!start()) await new Promise((r) => setTimeout(r, 20));
        const t0 = performance.now();
        start().click();
        while (!seen.some((m) => /^Copied [\d,]+ (photos|\()/.test(m) || m.startsWith("Ingest failed"))) await new Promise((r) => setTimeout(r, 10));
        const t1 = performance.now();
        // Busy time of the metadata chain: the union of its calls' spans.
        const meta = spans
          .filter((s) => /^(metadata_read_for_photos|metadata_apply_per_file|ingest_index_paths)$/.test(s.cmd) && s.to >= t0)
          .sort((a, b) => a.from - b.from);
        let busy = 0;
        let end = -Infinity;
        for (const s of meta) {
          const from = Math.max(s.from, end);
          if (s.to > from) busy += s.to - from;
          end = Math.max(end, s.to);
        }
        const lastCopy = Math.max(...spans.filter((s) => s.cmd === "files_ingest" && s.to >= t0).map((s) => s.to));
        const byCommand = {};
        for (const s of spans.filter((s) => s.to >= t0)) byCommand[s.cmd] = Math.round((byCommand[s.cmd] ?? 0) + s.to - s.from);
        // What runs between Start and the first copy: the engine alone has none of it.
        const firstCopy = Math.min(...spans.filter((s) => s.cmd === "files_ingest" && s.to >= t0).map((s) => s.from));
        const before = spans
          .filter((s) => s.from >= t0 && s.from < firstCopy)
          .map((s) => `${s.cmd} ${Math.round(s.from - t0)}+${Math.round(s.to - s.from)}`);
        const after = spans
          .filter((s) => s.to > lastCopy)
          .map((s) => `${s.cmd} ${Math.round(s.from - lastCopy)}+${Math.round(s.to - s.from)}`);
        done({
          total: Math.round(t1 - t0),
          metaBusy: Math.round(busy),
          tail: Math.round(t1 - lastCopy),
          lead: Math.round(firstCopy - t0),
          before,
          after,
          toasts: seen,
          byCommand,
        });
      })();
    });
    await browser.waitUntil(() => browser.execute(() => window.__bench_run !== undefined), { timeout: 1_800_000, interval: 250 });
    return browser.execute(() => window.__bench_run);
  };

  const engine = [];
  const runs = [];
  for (let round = 0; round < rounds; round++) {
    const engineDest = join(work, `engine-${round}`);
    const runDest = join(work, `run-${round}`);
    mkdirSync(engineDest, { recursive: true });
    mkdirSync(runDest, { recursive: true });
    const sides = round % 2 === 0 ? ["engine", "run"] : ["run", "engine"];
    for (const side of sides) {
      await freshPage(side === "engine" ? engineDest : runDest);
      if (side === "engine") engine.push(await engineAlone(engineDest, round));
      else runs.push(await runWithTemplate());
    }
    const r = runs[runs.length - 1];
    console.log(
      `round ${round + 1} (${sides[0]} first): engine alone ${engine[engine.length - 1]} ms; run ${r.total} ms ` +
        `(${(r.total / engine[engine.length - 1]).toFixed(2)}x); metadata calls busy ${r.metaBusy} ms; ` +
        `tail ${r.tail} ms; toasts: ${r.toasts.filter((m) => !m.startsWith("Ingesting")).join(" | ")}`,
    );
    console.log(`  time in flight per command (ms): ${JSON.stringify(r.byCommand)}`);
    console.log(`  Start to the first copy ${r.lead} ms: ${r.before.join(", ")}`);
    console.log(`  after the last copy (ms from its answer): ${r.after.join(", ")}`);
  }
  const median = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    const m = s.length >> 1;
    return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
  };
  const totals = runs.map((r) => r.total);
  const ratios = totals.map((t, i) => t / engine[i]);
  console.log(`${names.length} files, ${rounds} rounds in alternating order`);
  console.log(`  engine alone        min ${Math.min(...engine)} ms, median ${median(engine)} ms`);
  console.log(`  run with template   min ${Math.min(...totals)} ms, median ${median(totals)} ms`);
  console.log(
    `  ratio of medians ${(median(totals) / median(engine)).toFixed(2)}x (rounds ${Math.min(...ratios).toFixed(2)}-` +
      `${Math.max(...ratios).toFixed(2)}; goal <= 1.5x)`,
  );
  const busy = runs.map((r) => r.metaBusy / r.total);
  console.log(
    `  metadata calls busy, median ${Math.round(100 * median(busy))} % of the run; Start to the first copy, median ${median(runs.map((r) => r.lead))} ms; tail after the last copy, median ${median(runs.map((r) => r.tail))} ms`,
  );
} finally {
  await app.close();
  home.remove();
}
