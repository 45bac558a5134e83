// The little GTK windows the drag tests set beside the application: a source
// that drags files into it and a target that takes what it drags out.
import { spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

// Starts one of them and resolves with it and its spot on the screen once it shows.
function helperWindow(script, args) {
  const child = spawn("/usr/bin/python3", [join(here, script), ...args], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  return new Promise((ok, fail) => {
    let out = "";
    const timer = setTimeout(() => fail(new Error(`${script} did not start`)), 10_000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const m = /ready (\d+) (\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        ok({ child, x: Number(m[1]), y: Number(m[2]) });
      }
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      fail(new Error(`${script} exited (${code})`));
    });
  });
}

// Writes what is dropped on it to outFile.
export const dropTarget = (outFile) => helperWindow("drop_target.py", [outFile]);
export const dragSource = (paths) => helperWindow("drag_source.py", paths);
