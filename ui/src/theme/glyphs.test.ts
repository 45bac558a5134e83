// A desktop without a colour emoji font has DejaVu Sans (fonts-dejavu-core) to
// draw symbols with: a symbol it lacks shows as an empty box. Icons are inline
// SVG (./icons.tsx); text may use only the symbols below.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

// Letters, accents and punctuation sit below U+2000 and in General Punctuation,
// both drawn by DejaVu Sans. Each symbol past them was checked against it.
const SYMBOLS = new Set([
  ..."←↑→↓↔⇆⇔⇧−≈≤⋯⌃⌘⌥⌫▴▸▾◌●◷★☆☰✈✎✓✕✗",
]);

function drawable(ch: string): boolean {
  const cp = ch.codePointAt(0)!;
  if (cp < 0x2000 || (cp <= 0x206f && cp !== 0x200d)) return true;
  return SYMBOLS.has(ch);
}

function* sources(dir: string): Generator<string> {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* sources(path);
    // Tests may hold any text as data (names, pasted captions).
    else if (/\.(tsx?|css|html)$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name)) yield path;
  }
}

// "file:line U+XXXX c" for each character no stock font draws.
function undrawable(files: Iterable<string>, root: string): string[] {
  const out: string[] = [];
  for (const file of files) {
    readFileSync(file, "utf8")
      .split("\n")
      .forEach((line, i) => {
        for (const ch of line) {
          if (drawable(ch)) continue;
          const cp = ch.codePointAt(0)!.toString(16).toUpperCase();
          out.push(`${relative(root, file)}:${i + 1} U+${cp} ${ch}`);
        }
      });
  }
  return out;
}

describe("the symbols the screens draw", () => {
  const ui = fileURLToPath(new URL("../..", import.meta.url));

  it("are all in the stock desktop font: icons are SVG, never emoji", () => {
    expect(undrawable([...sources(join(ui, "src")), join(ui, "index.html")], ui)).toEqual([]);
  });

  it("tells emoji and symbols the font lacks from the ones it has", () => {
    const cases: [string, boolean][] = [
      ["é", true],
      ["—", true],
      ["…", true],
      ["✓", true],
      ["★", true],
      ["→", true],
      ["📁", false],
      ["🗑", false],
      ["🔒", false],
      ["ⓘ", false],
      ["⛶", false],
      ["⌖", false],
      ["\u200d", false],
    ];
    for (const [ch, ok] of cases) expect([ch, drawable(ch)]).toEqual([ch, ok]);
  });
});
