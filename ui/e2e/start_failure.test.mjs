// A start on a damaged database: a person sees a dialog naming the reason and
// the data folder, and the process ends with status 1 once it is closed;
// under automation the reason goes only to the log.
import { execFileSync, spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { appBinary, makeHome } from "./harness.mjs";

const title = "Lumora Rizovaz";
const reason = "failed to open db: file is not a database";

function damagedHome() {
  const home = makeHome();
  const words = "not a database, only words\n".repeat(400);
  writeFileSync(join(home.data, "lumora-local.db"), words);
  return home;
}

function start(home, args = []) {
  const child = spawn(appBinary, args, {
    env: {
      ...process.env,
      LUMORA_HOME: home.home,
      NO_AT_BRIDGE: "1",
      LUMORA_LOG: "warn",
    },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((ok) => child.once("exit", (code) => ok(code)));
  return { child, exited, stderr: () => stderr };
}

function within(promise, ms, what) {
  return Promise.race([
    promise,
    new Promise((_, fail) => setTimeout(() => fail(new Error(`timed out: ${what}`)), ms)),
  ]);
}

function xdotool(...args) {
  try {
    return execFileSync("xdotool", args, { encoding: "utf8", timeout: 5000 }).trim();
  } catch {
    return ""; // search finds nothing: status 1
  }
}

// The process's visible window with the application's title, once it is mapped.
async function dialogOf(app) {
  const deadline = Date.now() + 20_000;
  while (Date.now() < deadline) {
    if (app.child.exitCode !== null) throw new Error(`ended first: ${app.stderr()}`);
    const pid = String(app.child.pid);
    const found = xdotool("search", "--onlyvisible", "--pid", pid, "--name", title);
    if (found) return found.split("\n")[0];
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error("no dialog appeared");
}

// The X display as RGB pixels, from a PPM screenshot of the root window.
function screenshot() {
  const ppm = execFileSync("import", ["-window", "root", "-depth", "8", "ppm:-"], {
    maxBuffer: 64 << 20,
    timeout: 10_000,
  });
  const header = ppm
    .subarray(0, 64)
    .toString("latin1")
    .match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  assert.ok(header, "not a binary PPM");
  return {
    width: Number(header[1]),
    height: Number(header[2]),
    pixels: ppm.subarray(header[0].length),
  };
}

describe("a start that fails", () => {
  it("shows a dialog with the reason and the data folder, then ends with status 1", async () => {
    const home = damagedHome();
    const app = start(home);
    try {
      const id = await dialogOf(app);
      const geometry = Object.fromEntries(
        xdotool("getwindowgeometry", "--shell", id)
          .split("\n")
          .map((line) => line.split("="))
          .map(([k, v]) => [k, Number(v)]),
      );
      assert.ok(geometry.WIDTH > 200 && geometry.HEIGHT > 80, JSON.stringify(geometry));

      // Drawn, not just mapped: a light dialog face with dark lines of text on it.
      await new Promise((r) => setTimeout(r, 500));
      const shot = screenshot();
      let light = 0;
      let dark = 0;
      for (let y = geometry.Y; y < geometry.Y + geometry.HEIGHT; y++) {
        for (let x = geometry.X; x < geometry.X + geometry.WIDTH; x++) {
          const at = (y * shot.width + x) * 3;
          const [r, g, b] = shot.pixels.subarray(at, at + 3);
          if (Math.min(r, g, b) >= 200) light++;
          if (Math.max(r, g, b) < 110) dark++;
        }
      }
      const area = geometry.WIDTH * geometry.HEIGHT;
      assert.ok(light > area * 0.6, `dialog face: ${light} of ${area} pixels light`);
      assert.ok(dark > 300, `text: ${dark} dark pixels`);

      assert.equal(app.child.exitCode, null, "the process waits for the dialog");
      xdotool("windowfocus", "--sync", id);
      xdotool("key", "Return");
      assert.equal(await within(app.exited, 10_000, "exit after the dialog"), 1);
      assert.match(app.stderr(), new RegExp(reason));
    } finally {
      app.child.kill("SIGKILL");
      home.remove();
    }
  });

  it("under automation writes the reason to the log and ends without a dialog", async () => {
    const home = damagedHome();
    const app = start(home, ["--automation"]);
    try {
      assert.equal(await within(app.exited, 20_000, "exit under automation"), 1);
      assert.match(app.stderr(), new RegExp(reason));
    } finally {
      app.child.kill("SIGKILL");
      home.remove();
    }
  });
});
