// The colours some rules draw with, read from the style sheets and resolved in
// every look: text on a badge or a button has to stay readable.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { contrast } from "./colors";
import { deriveLook } from "./derive";
import { LOOKS } from "./looks";
import { cssProperties } from "./theme";

const sheet = (path: string) => readFileSync(fileURLToPath(new URL(path, import.meta.url)), "utf8");

// The declarations of the first rule whose selector is exactly this one.
function declarations(css: string, selector: string): Map<string, string> {
  const escaped = selector.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const rule = new RegExp(`(?:^|[}\\s])${escaped}\\s*\\{([^}]*)\\}`).exec(css);
  if (!rule) throw new Error(`no rule ${selector}`);
  const out = new Map<string, string>();
  for (const part of rule[1].split(";")) {
    const at = part.indexOf(":");
    if (at > 0) out.set(part.slice(0, at).trim(), part.slice(at + 1).trim());
  }
  return out;
}

function resolve(value: string, props: Record<string, string>): string {
  const v = /^var\((--[\w-]+)(?:,\s*([^)]+))?\)$/.exec(value);
  if (!v) return value === "#fff" ? "#ffffff" : value;
  return props[v[1]] ?? v[2];
}

describe("the matched badge of a photo tile", () => {
  const rule = declarations(sheet("../screens/jobs/jobs.css"), ".vyn-status-matched");
  it.each(LOOKS.map((l) => [l.id, l] as const))("reads in the %s look", (_, look) => {
    const props = cssProperties(deriveLook(look));
    const ink = resolve(rule.get("color")!, props);
    const ground = resolve(rule.get("background")!, props);
    expect(contrast(ink, ground)).toBeGreaterThanOrEqual(4.5);
  });
});

describe("a primary button", () => {
  it("is drawn faded when it cannot be pressed", () => {
    const rule = declarations(sheet("./theme.css"), ".vyn-primary:disabled");
    expect(Number(rule.get("opacity"))).toBeLessThan(1);
  });
});

describe("the last-send chip of the Browse toolbar", () => {
  const css = sheet("../delivery/delivery.css");
  it.each([".vyn-send-chip", ".vyn-send-chip-success", ".vyn-send-chip-danger"])("%s reads", (selector) => {
    const rule = declarations(css, selector);
    expect(contrast(rule.get("color")!, rule.get("background")!)).toBeGreaterThanOrEqual(4.5);
  });
  it("is drawn at a size the toolbar's text has", () => {
    expect(parseFloat(declarations(css, ".vyn-send-chip").get("font-size")!)).toBeGreaterThanOrEqual(12);
  });
});

describe("the cloud overlays' texts", () => {
  // The overlay's own variables are not themed: their fallbacks are what shows.
  const css = sheet("../screens/cloud/overlays.css");
  const hex = (v: string) => (/^#[0-9a-f]{3}$/i.test(v) ? `#${[...v.slice(1)].map((c) => c + c).join("")}` : v);
  const value = (selector: string, property: string) => hex(resolve(declarations(css, selector).get(property)!, {}));
  const ground = value(".vyn-cloud-review-panel", "background");
  it.each([
    [".vyn-cloud-overlay", "the overlay's text"],
    [".vyn-cloud-overlay .vyn-muted", "similarity, detail lines, hints and empty states"],
  ])("%s (%s) reads at 4.5:1 at least", (selector) => {
    expect(contrast(value(selector, "color"), ground)).toBeGreaterThanOrEqual(4.5);
  });
  // The badge of a match waiting for review is drawn in the look's warning colour.
  const ink = declarations(css, ".vyn-cloud-overlay .vyn-cloud-badge-review").get("color")!;
  const warning = declarations(css, ".vyn-cloud-badge-review").get("background")!;
  it.each(LOOKS.map((l) => [l.id, l] as const))("the REVIEW badge reads in the %s look", (_, look) => {
    const props = cssProperties(deriveLook(look));
    expect(contrast(resolve(ink, props), resolve(warning, props))).toBeGreaterThanOrEqual(4.5);
  });
});

describe("the Soft chip when on", () => {
  const rule = declarations(sheet("../screens/browse/focusCheck.css"), ".vyn-page button.focus-chip-on");
  it.each(LOOKS.map((l) => [l.id, l] as const))("reads in the %s look", (_, look) => {
    const props = cssProperties(deriveLook(look));
    expect(contrast(resolve(rule.get("color")!, props), resolve(rule.get("background")!, props))).toBeGreaterThanOrEqual(4.5);
  });
});

describe("the photo window's metadata column", () => {
  // The window's own variables are not themed: their fallbacks are what shows.
  const css = sheet("../screens/viewers/viewers.css");
  const value = (selector: string, property: string) => resolve(declarations(css, selector).get(property)!, {});
  it("draws its quiet texts (\"From tags: —\") at 4.5:1 at least on the window's ground", () => {
    expect(contrast(value(".viewer .vyn-photo-meta .vyn-muted", "color"), value(".viewer", "background"))).toBeGreaterThanOrEqual(4.5);
  });
});
