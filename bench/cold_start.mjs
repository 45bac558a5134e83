// From the process's start to its first page drawn, in the real window under
// WebKitWebDriver, over a home with a season's catalog
// (bench/cold_start_home.sql) and the default settings. Each start is a fresh
// process; a cold one first drops the page cache (root only: said in the
// output). Builds given together start by turns, the order flipped each round,
// so a slow spell of the machine falls on both. Goal: drawn within 1 s, cold.
//
// The times, each from the launcher's exec of the application: the window
// mapped (the X server's MapNotify, seen through xev on the root window), the
// page's navigation start (the shell's work before the page), its document
// read, its scripts run (DOMContentLoaded), its first contentful paint, and
// the start page's own mark: Browse, where the window opens, once the frame
// holding the navigator's lists (favourites, recent folders) is drawn.
//
// Usage: node bench/cold_start.mjs <runs> <label>=<application> [<label>=<application>]
// (see bench/run-cold-start). COLD_START_PREFIX, a command put before the
// application (a profiler), applies to every start.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, cpSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { makeHome, openApp } from "../ui/e2e/harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const runs = Number(process.argv[2]);
const builds = process.argv.slice(3).map((arg) => {
  const at = arg.indexOf("=");
  if (at <= 0) throw new Error(`not <label>=<application>: ${arg}`);
  return { label: arg.slice(0, at), binary: resolve(arg.slice(at + 1)) };
});
if (!(runs > 0) || builds.length === 0)
  throw new Error("usage: cold_start.mjs <runs> <label>=<application> [<label>=<application>]");
const prefix = process.env.COLD_START_PREFIX ?? "";
const DRAWN_MARK = "browse-drawn";

// Dropping the page cache needs root; without it each start is only a fresh process.
function canDropCaches() {
  try {
    execFileSync("sync");
    writeFileSync("/proc/sys/vm/drop_caches", "3");
    return true;
  } catch {
    return false;
  }
}
const canDrop = canDropCaches();
const modes = canDrop ? ["cold", "warm"] : ["warm"];

// Every top-level window mapped on the display, with the time it was seen.
const maps = [];
const watcher = spawn(
  "sh",
  [
    "-c",
    `stdbuf -oL xev -root -event substructure | perl -MTime::HiRes=time -ne '
       BEGIN { $| = 1 } if (/^MapNotify/) { $t = time; $m = 1; next }
       if ($m && /override (YES|NO)/) { printf "%.3f %s\\n", $t * 1000, $1; $m = 0 }'`,
  ],
  { stdio: ["ignore", "pipe", "inherit"], detached: true },
);
let pending = "";
watcher.stdout.on("data", (chunk) => {
  pending += chunk;
  let nl;
  while ((nl = pending.indexOf("\n")) >= 0) {
    const [ms, override] = pending.slice(0, nl).split(" ");
    pending = pending.slice(nl + 1);
    if (override === "NO") maps.push(Number(ms));
  }
});
const stopWatcher = () => {
  try {
    process.kill(-watcher.pid, "SIGTERM");
  } catch {
    // already gone
  }
};
process.on("exit", stopWatcher);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const quote = (s) => `'${s.replaceAll("'", `'\\''`)}'`;

// A launcher that notes its exec time (ns since the epoch) and becomes the
// application. A cold one drops the page cache first, right before the exec:
// the driver that starts it has read some of the same libraries by then.
function launcher(home, binary, cold = false) {
  const path = join(home.home, "start-app.sh");
  const stamp = join(home.home, "exec-ns");
  const drop = cold ? "sync\necho 3 > /proc/sys/vm/drop_caches\n" : "";
  writeFileSync(
    path,
    `#!/bin/sh\n${drop}date +%s%N > ${quote(stamp)}\nexec ${prefix} ${quote(binary)} "$@"\n`,
  );
  chmodSync(path, 0o755);
  return { path, stamp };
}

async function drawnTimes(browser) {
  await browser.setTimeout({ script: 60_000 });
  return browser.executeAsync((name, done) => {
    const read = () => {
      const mark = performance.getEntriesByName(name)[0];
      if (!mark) return setTimeout(read, 20);
      const nav = performance.getEntriesByType("navigation")[0];
      const paint = (n) => performance.getEntriesByName(n)[0]?.startTime ?? null;
      done({
        origin: performance.timeOrigin,
        response: nav ? nav.responseEnd : null,
        scripts: nav ? nav.domContentLoadedEventEnd : null,
        contentful: paint("first-contentful-paint"),
        drawn: mark.startTime,
      });
    };
    read();
  }, DRAWN_MARK);
}

async function start(build, home, cold = false) {
  const { path, stamp } = launcher(home, build.binary, cold);
  const app = await openApp(home.home, [], { binary: path });
  try {
    const page = await drawnTimes(app.browser);
    const exec = Number(BigInt(readFileSync(stamp, "utf8").trim()) / 1000n) / 1000;
    const mapped = maps.find((t) => t >= exec);
    const since = (t) => (t === null || t === undefined ? null : t - exec);
    return {
      mapped: since(mapped),
      navigation: since(page.origin),
      response: since(page.response === null ? null : page.origin + page.response),
      scripts: since(page.scripts === null ? null : page.origin + page.scripts),
      contentful: since(page.contentful === null ? null : page.origin + page.contentful),
      drawn: since(page.origin + page.drawn),
    };
  } finally {
    await app.close();
    // The database and the web process's files close before the next start.
    await sleep(1500);
  }
}

// One home made and filled by the first build, copied for each build.
const seed = makeHome();
{
  const { path } = launcher(seed, builds[0].binary);
  const app = await openApp(seed.home, [], { binary: path });
  await app.browser.$("#root > *").waitForExist({ timeout: 30_000 });
  await app.close();
  await sleep(1500);
  execFileSync("sqlite3", ["-cmd", ".timeout 10000", join(seed.data, "lumora-local.db")], {
    input: readFileSync(join(here, "cold_start_home.sql")),
  });
}
for (const build of builds) {
  build.home = makeHome();
  rmSync(build.home.home, { recursive: true, force: true });
  cpSync(seed.home, build.home.home, { recursive: true });
  writeFileSync(
    join(build.home.home, "volumes", "removable-parents"),
    join(build.home.home, "drives") + "\n",
  );
  // A first start of this build in its own home is not timed.
  await start(build, build.home);
  build.results = Object.fromEntries(modes.map((m) => [m, []]));
}
seed.remove();

const fields = ["mapped", "navigation", "response", "scripts", "contentful", "drawn"];
const show = (ms) => (ms === null || ms === undefined ? "—" : String(Math.round(ms)));
console.log(
  `cold start: ${runs} runs per build and mode; ${
    canDrop ? "page cache dropped (echo 3 > /proc/sys/vm/drop_caches) before each cold start" : "not root: the page cache could not be dropped, every start is a fresh process only"
  }`,
);
console.log(`ms from exec: ${fields.join(" ")}`);
for (let round = 0; round < runs; round++) {
  const order = round % 2 === 0 ? builds : [...builds].reverse();
  for (const build of order) {
    for (const mode of modes) {
      const r = await start(build, build.home, mode === "cold");
      build.results[mode].push(r);
      console.log(`  ${build.label} ${mode} #${round + 1}: ${fields.map((f) => show(r[f])).join(" ")}`);
    }
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const n = s.length;
  return n === 0 ? null : n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};
console.log("\nmin / median, ms from exec");
console.log(["build", "mode", ...fields].join("\t"));
for (const build of builds) {
  for (const mode of modes) {
    const cells = fields.map((f) => {
      const xs = build.results[mode].map((r) => r[f]).filter((x) => x !== null && x !== undefined);
      return xs.length ? `${show(Math.min(...xs))}/${show(median(xs))}` : "—";
    });
    console.log([build.label, mode, ...cells].join("\t"));
  }
}
if (builds.length === 2) {
  for (const mode of modes) {
    const [a, b] = builds.map((x) => median(x.results[mode].map((r) => r.drawn)));
    console.log(`${mode}: drawn median ${builds[1].label} / ${builds[0].label} = ${(b / a).toFixed(2)}`);
  }
}
for (const build of builds) build.home.remove();
stopWatcher();
process.exit(0);
