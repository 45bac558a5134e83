// The look in force on the page: the saved mode and custom colours, resolved
// against the desktop's dark preference, published as CSS custom properties.
// Page start applies the system look first, then the stored choice; the page
// renders once this settles, whether it worked or not.
import { invoke } from "../core/invoke";
import "./theme.css";
import { isHex6, parseHex } from "./colors";
import {
  buildCustomLook,
  deriveLook,
  deriveLookById,
  type CustomLook,
  type DerivedLook,
} from "./derive";
import {
  CUSTOM_COLORS,
  FIXED_TOKENS,
  isLookId,
  MODES,
  type CustomColor,
  type ThemeMode,
} from "./looks";

export const CSS_PREFIX = "--vyn-";
const DARK_QUERY = "(prefers-color-scheme: dark)";

export function readThemeMode(value: unknown): ThemeMode {
  if (value === "light" || value === "gray") return "white";
  return MODES.some((m) => m.id === value) ? (value as ThemeMode) : "system";
}

// Null for anything that is not {base: a look id, colors}; stray colours go.
export function readCustomLook(text: unknown): CustomLook | null {
  let value: unknown = text;
  if (typeof text === "string") {
    try {
      value = JSON.parse(text);
    } catch {
      return null;
    }
  }
  if (!value || typeof value !== "object") return null;
  const { base, colors } = value as { base?: unknown; colors?: unknown };
  if (!isLookId(base)) return null;
  const out: CustomLook = { base, colors: {} };
  if (colors && typeof colors === "object") {
    for (const { key } of CUSTOM_COLORS) {
      const c = (colors as Record<string, unknown>)[key];
      if (isHex6(c)) out.colors[key] = c.toLowerCase();
    }
  }
  return out;
}

export function resolveLook(
  mode: ThemeMode,
  custom: CustomLook | null,
  systemDark: boolean,
): DerivedLook {
  if (mode === "custom" && custom) {
    const derived = deriveLook(buildCustomLook(custom));
    return derived.problems.length === 0 ? derived : deriveLookById(custom.base);
  }
  if (mode === "system") return deriveLookById(systemDark ? "dark" : "white");
  return deriveLookById(mode);
}

export function cssProperties(derived: DerivedLook): Record<string, string> {
  const out: Record<string, string> = {};
  const all = { ...FIXED_TOKENS, ...derived.tokens };
  for (const [name, value] of Object.entries(all)) {
    out[CSS_PREFIX + name] = value;
    if (isHex6(value)) out[`${CSS_PREFIX}${name}-rgb`] = parseHex(value).join(" ");
  }
  return out;
}

export function applyDerived(
  derived: DerivedLook,
  root: HTMLElement | undefined = globalThis.document?.documentElement,
): void {
  if (root) {
    for (const [prop, value] of Object.entries(cssProperties(derived)))
      root.style.setProperty(prop, value);
    root.style.colorScheme = derived.scheme;
    root.setAttribute("data-theme", derived.definition.id);
    root.setAttribute("data-photo-stage", derived.definition.stage ? "on" : "off");
    root.setAttribute(
      "data-rail",
      derived.tokens.rail === derived.tokens.pane ? "pane" : "own",
    );
  }
  state = { ...state, applied: derived, version: state.version + 1 };
  for (const cb of [...subscribers]) cb();
}

export interface ThemeState {
  mode: ThemeMode;
  custom: CustomLook | null;
  systemDark: boolean;
  applied: DerivedLook;
  version: number;
}

let state: ThemeState = {
  mode: "system",
  custom: null,
  systemDark: false,
  applied: deriveLookById("white"),
  version: 0,
};
const subscribers = new Set<() => void>();

export function themeState(): ThemeState {
  return state;
}

export function subscribeTheme(cb: () => void): () => void {
  subscribers.add(cb);
  return () => subscribers.delete(cb);
}

function applyCurrent(): void {
  applyDerived(resolveLook(state.mode, state.custom, state.systemDark));
}

function save(key: string, value: string): Promise<void> {
  // A failed save leaves the look applied for this page.
  return invoke("settings_set", { key, value }).then(
    () => undefined,
    (err) => console.error(`theme: saving ${key} failed:`, err),
  );
}

export function chooseThemeMode(mode: ThemeMode): void {
  state = { ...state, mode };
  applyCurrent();
  void save("theme", mode);
}

// Stored only when readable: the custom look, then the mode.
export async function saveCustomLook(custom: CustomLook): Promise<void> {
  state = { ...state, custom, mode: "custom" };
  applyCurrent();
  await save("theme_custom", JSON.stringify(custom));
  await save("theme", "custom");
}

export function systemChanged(dark: boolean): void {
  state = { ...state, systemDark: dark };
  if (state.mode === "system") applyCurrent();
}

let followingSystem = false;

function followSystem(): boolean {
  const media = globalThis.matchMedia?.(DARK_QUERY);
  if (!media) return false;
  if (!followingSystem) {
    followingSystem = true;
    media.addEventListener?.("change", (e) => systemChanged(e.matches));
  }
  return media.matches;
}

async function readSetting(key: string): Promise<unknown> {
  try {
    return await invoke("settings_get", { key });
  } catch (err) {
    console.error(`theme: reading ${key} failed:`, err);
    return null;
  }
}

export async function applyStartupTheme(): Promise<void> {
  state = { ...state, systemDark: followSystem(), mode: "system" };
  applyCurrent();
  const [mode, custom] = await Promise.all([
    readSetting("theme"),
    readSetting("theme_custom"),
  ]);
  state = {
    ...state,
    mode: readThemeMode(mode),
    custom: readCustomLook(custom),
  };
  applyCurrent();
}

export type { CustomColor, CustomLook, DerivedLook, ThemeMode };
