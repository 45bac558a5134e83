// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PROBLEM_CHROME, buildCustomLook, deriveLook } from "./derive";
import { customFeedback, KEEPS_LAST } from "../screens/settings/AppearanceTab";
import {
  applyDerived,
  applyStartupTheme,
  chooseThemeMode,
  cssProperties,
  readCustomLook,
  readThemeMode,
  resolveLook,
  themeState,
} from "./theme";

describe("reading the stored choice", () => {
  it.each([
    ["dark", "dark"],
    ["custom", "custom"],
    ["gray", "white"],
    ["light", "white"],
    ["Dark", "system"],
    ["", "system"],
    [null, "system"],
  ])("theme %j reads as %s", (stored, mode) => expect(readThemeMode(stored)).toBe(mode));

  it.each([
    ['{"base":"dark","colors":{"accent":"#7C3AED","header":"red","photo":"#12345"}}', { base: "dark", colors: { accent: "#7c3aed" } }],
    ['{"base":"black"}', { base: "black", colors: {} }],
    ['{"base":"gray","colors":{}}', null],
    ["not json", null],
    [null, null],
  ])("theme_custom %j reads as %j", (text, custom) => expect(readCustomLook(text)).toEqual(custom));
});

describe("resolving the look to show", () => {
  it.each([
    ["system", false, "white"],
    ["system", true, "dark"],
    ["gray-black", true, "gray-black"],
    [readThemeMode("gray"), false, "white"],
  ] as const)("%s with a dark desktop %s shows %s", (mode, dark, id) => {
    expect(resolveLook(mode, null, dark).definition.id).toBe(id);
  });

  it("shows a readable custom look, and its base when the custom look has problems", () => {
    expect(resolveLook("custom", { base: "dark", colors: { accent: "#7c3aed" } }, false).definition.id).toBe("custom");
    expect(resolveLook("custom", { base: "black", colors: { header: "#ffffff" } }, false).definition.id).toBe("black");
    expect(resolveLook("custom", null, true).definition.id).toBe("white");
  });

  it("lists problems, and adjustments only for a customised look", () => {
    const bad = { base: "white" as const, colors: { header: "#0f172a" } };
    const lines = customFeedback(deriveLook(buildCustomLook(bad)), bad);
    expect(lines[0]).toBe(`${PROBLEM_CHROME}.`);
    expect(lines.at(-1)).toBe(KEEPS_LAST);
    const plain = { base: "white" as const, colors: {} };
    expect(customFeedback(deriveLook(buildCustomLook(plain)), plain)).toEqual([]);
    const navy = { base: "dark" as const, colors: { accent: "#7c3aed" } };
    expect(customFeedback(deriveLook(buildCustomLook(navy)), navy)).toEqual([
      "Adjusted so text stays readable: accent, accent text.",
    ]);
  });
});

describe("publishing on the page", () => {
  it("publishes every token with -rgb companions for hex values", () => {
    const props = cssProperties(resolveLook("dark", null, false));
    expect(props["--vyn-surface"]).toBe("#1b2634");
    expect(props["--vyn-surface-rgb"]).toBe("27 38 52");
    expect(props["--vyn-overlay-bad"]).toBe("#f87171");
    expect(props["--vyn-select-fill"]).toBe("rgba(34, 211, 238, 0.14)");
    expect(props).not.toHaveProperty("--vyn-select-fill-rgb");
  });

  it("sets the scheme and the data attributes and bumps the version", () => {
    const before = themeState().version;
    applyDerived(resolveLook("dark", null, false));
    const root = document.documentElement;
    expect(root.style.getPropertyValue("--vyn-text-primary")).toBe("#f1f5f9");
    expect(root.style.colorScheme).toBe("dark");
    expect(root.getAttribute("data-theme")).toBe("dark");
    expect(root.getAttribute("data-photo-stage")).toBe("off");
    expect(root.getAttribute("data-rail")).toBe("pane");
    expect(themeState().version).toBe(before + 1);
  });
});

describe("page start and the desktop preference", () => {
  let listeners: ((e: { matches: boolean }) => void)[];
  let stored: Record<string, string | null>;
  let saved: [string, unknown][];

  beforeEach(() => {
    listeners = [];
    saved = [];
    stored = { theme: "system", theme_custom: null };
    vi.stubGlobal("matchMedia", () => ({
      matches: false,
      addEventListener: (_: string, cb: (e: { matches: boolean }) => void) => listeners.push(cb),
    }));
    globalThis.webkit = {
      messageHandlers: {
        lumora: {
          postMessage: (m: { id: number; cmd: string; args: { key: string; value?: unknown } }) => {
            if (m.cmd === "settings_set") saved.push([m.args.key, m.args.value]);
            const answer = m.cmd === "settings_get" ? (stored[m.args.key] ?? null) : null;
            queueMicrotask(() => globalThis.__lumora_reply(m.id, true, answer));
          },
        },
      },
    };
  });
  afterEach(() => vi.unstubAllGlobals());

  it("applies the stored mode, follows the desktop in System, and stores a new choice", async () => {
    await applyStartupTheme();
    expect(document.documentElement.getAttribute("data-theme")).toBe("white");
    for (const cb of listeners) cb({ matches: true });
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    chooseThemeMode("black");
    expect(document.documentElement.getAttribute("data-theme")).toBe("black");
    for (const cb of listeners) cb({ matches: false });
    expect(document.documentElement.getAttribute("data-theme")).toBe("black");
    await Promise.resolve();
    expect(saved).toContainEqual(["theme", "black"]);
  });

  it("falls back to White for a stored gray", async () => {
    stored.theme = "gray";
    await applyStartupTheme();
    expect(themeState().mode).toBe("white");
    expect(document.documentElement.getAttribute("data-theme")).toBe("white");
  });
});
