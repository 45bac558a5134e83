import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const app = dirname(fileURLToPath(import.meta.url));
const src = resolve(app, "..");

function sheets(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? sheets(join(dir, e.name)) : e.name.endsWith(".css") ? [join(dir, e.name)] : [],
  );
}

describe("the page's style sheets", () => {
  it("are all imported with the page, each once", () => {
    const listed = [...readFileSync(join(app, "styles.ts"), "utf8").matchAll(/^import "(.+\.css)";$/gm)].map(
      (m) => relative(src, resolve(app, m[1])),
    );
    expect(new Set(listed).size).toBe(listed.length);
    expect([...listed].sort()).toEqual(sheets(src).map((p) => relative(src, p)).sort());
  });

  it("come before any component in the page's first script", () => {
    const main = readFileSync(join(src, "main.tsx"), "utf8");
    expect(main.match(/^import .*$/m)?.[0]).toBe('import "./app/styles";');
  });
});
