// From a look's core colours to every named colour token, checking that text
// stays readable: colours are nudged towards black or white where that helps,
// and what cannot be fixed is reported as a problem.
import {
  alpha,
  BLACK,
  contrast,
  edge,
  fix,
  floor,
  isDark,
  lighten,
  luminance,
  minContrast,
  mix,
  pick,
  WHITE,
} from "./colors";
import {
  lookById,
  LOOKS,
  WORDMARK,
  type CoreColor,
  type CustomColor,
  type LookDefinition,
  type LookId,
} from "./looks";

export interface DerivedLook {
  definition: LookDefinition;
  tokens: Record<string, string>;
  problems: string[];
  adjusted: string[];
  scheme: "dark" | "light";
}

export const PROBLEM_TEXT = "Text can't reach 4.5:1 on the main background";
export const PROBLEM_CHROME =
  "The header, sidebar and toolbars need to be all light or all dark, so one text color reads on all of them";
export const PROBLEM_ACCENT = "No accent reads both on the chrome and as a button";
export const PROBLEM_STATUS =
  "No green, amber or red reads on both the chrome and the main background. Try a main background closer to the header and sidebar";
export const PROBLEM_DANGER =
  "No red reads both as text on these colors and as a button with white text";
export const unreadable = (label: string) =>
  `${label} can't be made readable on these colors`;

export function deriveLook(def: LookDefinition): DerivedLook {
  const core = def.core;
  const pins = def.pins;
  const t: Record<string, string> = {};
  const problems = new Set<string>();
  const adjusted = new Set<string>();
  const side = isDark(core.sidebar);
  const darkCanvas = isDark(core.canvas);

  const set = (name: string, rule: () => string): string =>
    (t[name] = name in pins ? pins[name] : rule());
  const need = (label: string, c: string, list: string[], target: number) => {
    const fixed = fix(c, list, target);
    if (fixed === null) {
      problems.add(unreadable(label));
      return c;
    }
    if (fixed !== c) adjusted.add(label);
    return fixed;
  };

  set("surface-2", () => core.canvas);
  set("surface", () => (luminance(core.canvas) > 0.85 ? core.canvas : lighten(core.canvas)));
  set("input-bg", () => lighten(t.surface));
  set("border", () => edge(t.surface));
  set("chrome", () =>
    isDark(core.toolbar) === darkCanvas ? core.toolbar : lighten(core.canvas),
  );
  const main = [t["surface-2"], t.surface, t["input-bg"], t.chrome];
  set("text-primary", () => {
    const c = pick(main, darkCanvas ? [WHITE] : ["#0f172a", BLACK]);
    if (minContrast(c, main) < 4.5) problems.add(PROBLEM_TEXT);
    return c;
  });
  set("text-secondary", () =>
    need("Secondary text", mix(t["text-primary"], t.surface, 0.22), main, 4.5),
  );
  set("text-muted", () =>
    need("Muted text", mix(t["text-primary"], t.surface, 0.36), main, 4.5),
  );
  for (const n of ["band", "tabbar", "tab-on"]) set(n, () => core.header);
  for (const n of ["pane", "rail", "review-panel"]) set(n, () => core.sidebar);
  set("review-chrome", () => core.toolbar);
  set("pane-raised", () => mix(core.sidebar, WHITE, side ? 0.09 : 0.3));
  set("pane-raised-2", () => lighten(t["pane-raised"]));
  set("toast-bg", () => t["pane-raised"]);
  for (const n of ["band-line", "tabbar-line", "review-line"]) set(n, () => edge(core.toolbar));

  const chromeSet = [
    t.band,
    t.pane,
    t["review-panel"],
    t["review-chrome"],
    t["pane-raised"],
    t["pane-raised-2"],
  ];
  let ink: string | undefined;
  const inkRule = () => {
    if (ink === undefined) {
      ink = pick(chromeSet, side ? [WHITE] : [t["text-primary"], "#0f172a", BLACK]);
      if (minContrast(ink, chromeSet) < 4.5) problems.add(PROBLEM_CHROME);
    }
    return ink;
  };
  for (const n of ["pane-ink", "pane-line", "rail-ink", "toast-ink", "band-text"]) set(n, inkRule);
  set("line-gain", () => (side ? "1" : "2.2"));
  set("pane-wash", () => WHITE);
  set("pane-well", () => (side ? BLACK : WHITE));
  const bandSub = () =>
    need("Header secondary text", mix(t["band-text"], t.band, 0.28), [t.band], 4.5);
  set("band-sub", bandSub);
  set("tab-text", bandSub);
  set("ink-floor", () => String(floor(t["pane-ink"], chromeSet)));
  set("rail-ink-floor", () => String(floor(t["rail-ink"], [t.rail])));
  set("review-input", () => t["input-bg"]);
  set("pane-edge", () => t["band-line"]);

  set("accent", () => {
    const target = side ? 3 : 4.5;
    let accent = need("Accent", core.accent, chromeSet, target);
    const onAccent = pick([accent], ["#0f172a", WHITE]);
    if (contrast(onAccent, accent) < 4.5) {
      const asButton = fix(accent, [onAccent], 4.5) ?? accent;
      if (asButton !== accent) adjusted.add("Accent");
      accent = asButton;
      if (minContrast(accent, chromeSet) < target) problems.add(PROBLEM_ACCENT);
    }
    return accent;
  });
  set("on-accent", () => pick([t.accent], ["#0f172a", WHITE]));
  set("accent-hover", () =>
    t["on-accent"] === WHITE
      ? mix(t.accent, BLACK, 0.15)
      : mix(t.accent, WHITE, side ? 0.35 : 0.2),
  );
  let accentInk: string | undefined;
  const accentInkRule = () =>
    (accentInk ??= need("Accent text", core.accent, main, 4.5));
  for (const n of ["accent-ink", "select-ring", "sel-edge"]) set(n, accentInkRule);
  set("select-fill", () => alpha(t["accent-ink"], darkCanvas ? 0.16 : 0.14));
  set("focus", () =>
    darkCanvas
      ? need("Focus ring", "#00c9ff", [t["input-bg"], t.surface], 3)
      : t["accent-ink"],
  );
  set("secondary", () => (darkCanvas ? "#0086c3" : t["accent-ink"]));
  set("code", () => (darkCanvas ? t["accent-ink"] : t["text-primary"]));
  set(WORDMARK, () => need("Wordmark", side ? "#22d3ee" : "#004d7a", [t.band], 3));
  set("primary", () => (darkCanvas ? "#004d7a" : need("Primary", "#004d7a", main, 4.5)));
  set("primary-hover", () =>
    need(
      "Primary hover",
      darkCanvas ? "#007ab3" : mix(t.primary, WHITE, 0.15),
      [WHITE],
      4.5,
    ),
  );
  set("btn-outline", () => (darkCanvas ? t["accent-ink"] : t.primary));
  set("chip-bg", () => (darkCanvas ? alpha(t["accent-ink"], 0.2) : t.primary));
  set("chip-line", () => (darkCanvas ? alpha(t["accent-ink"], 0.4) : t.primary));
  set("chip-ink", () => (darkCanvas ? t["accent-ink"] : WHITE));

  const statusList = [t.surface, t["surface-2"], t.pane, t.band];
  const statusTarget = !side && !darkCanvas ? 4.5 : 3;
  const status = (base: string) => {
    const fixed = fix(base, statusList, statusTarget);
    if (fixed === null) {
      problems.add(PROBLEM_STATUS);
      return base;
    }
    if (fixed !== base) adjusted.add("Status colors");
    return fixed;
  };
  set("success", () => status("#10b981"));
  set("warning", () => status("#ffc107"));
  set("danger", () => status("#dc3545"));
  if (contrast(WHITE, t.danger) < 4.5) problems.add(PROBLEM_DANGER);
  set("warning-ink", () =>
    need("Warning text", darkCanvas ? "#ffc107" : "#8a5a00", main, 4.5),
  );
  // Ink on a warning ground (a chip or badge that is on), light or dark as the ground needs.
  set("on-warning", () => (contrast(WHITE, t.warning) >= contrast("#111111", t.warning) ? WHITE : "#111111"));
  set("gold-on-navy", () => (side ? "#f0a92b" : t.warning));
  const okBad = darkCanvas
    ? ["#143d3c", "#6ee7b7", "#3e262e", "#fca5a5"]
    : ["#d6f2e4", "#065f3c", "#fbdfdb", "#8e2318"];
  ["ok-bg", "ok-text", "bad-bg", "bad-text"].forEach((n, i) => set(n, () => okBad[i]));

  set("photo-canvas", () => core.photo);
  set("review-well", () => core.photo);
  set("stage-ink", () => pick([core.photo], [t["text-primary"], BLACK, WHITE]));
  set("stage-ink-floor", () => String(floor(t["stage-ink"], [core.photo])));
  set("stage-ring", () =>
    need(
      "The selection outline",
      core.selection,
      [def.stage ? core.photo : t["review-well"]],
      3,
    ),
  );
  const haloList = def.cards === "box" ? [core.photo, core.canvas] : [core.photo];
  for (const n of ["card-sel-edge", "sel-halo"])
    set(n, () => need("The selection outline", core.selection, haloList, 3));
  set("photo-ink", () => (def.stage ? t["stage-ink"] : t["text-primary"]));
  set("photo-ink-2", () => (def.stage ? t["stage-ink"] : t["text-secondary"]));
  set("photo-ink-3", () => (def.stage ? t["stage-ink"] : t["text-muted"]));
  set("photo-danger", () =>
    def.stage ? (fix(t.danger, [core.photo], 4.5) ?? t["stage-ink"]) : t.danger,
  );

  if (def.cards === "box") {
    set("photo-card", () => t.surface);
    set("card-border", () => t.border);
    set("card-sel", () => mix(t.surface, t["card-sel-edge"], 0.25));
    set("photo-card-shadow", () => "0 1px 2px 0 rgb(0 0 0 / 0.05)");
    set("label-bg", () => "transparent");
    set("label-ink", () => t["text-primary"]);
    set("label-ink-2", () => t["text-secondary"]);
    set("label-ink-3", () => t["text-muted"]);
    set("label-accent", () => t["accent-ink"]);
    set("rate-bg", () => t.surface);
    set("gold", () => need("Stars", darkCanvas ? "#f0a92b" : "#b07a1a", [t["rate-bg"]], 3));
    set("gold-empty", () => mix(t.surface, t["text-primary"], 0.2));
  } else {
    for (const n of ["photo-card", "card-border", "card-sel"]) set(n, () => core.photo);
    set("photo-card-shadow", () => "none");
    const onLabel = contrast(t["text-primary"], core.photo) < 4.5;
    set("label-bg", () => (onLabel ? core.header : "transparent"));
    set("label-ink", () => (onLabel ? t["band-text"] : t["text-primary"]));
    const r = onLabel ? core.header : core.photo;
    set("label-ink-2", () => need("Caption text", t["text-secondary"], [r], 4.5));
    set("label-ink-3", () => need("Caption text", t["text-muted"], [r], 4.5));
    set("label-accent", () => need("Caption names", t["accent-ink"], [r], 4.5));
    set("rate-bg", () => r);
    set("gold", () => t["label-ink"]);
    set("gold-empty", () => mix(t["label-ink"], r, 0.55));
  }

  return {
    definition: def,
    tokens: t,
    problems: [...problems],
    adjusted: [...adjusted],
    scheme: darkCanvas ? "dark" : "light",
  };
}

// Which core colours each pinned token depends on; a custom look keeps a pin
// of its base only while none of them changed.
const PIN_DEPENDS: [string[], CoreColor[]][] = [
  [["band", "tabbar", "tab-on", WORDMARK], ["header"]],
  [
    [
      "band-text", "band-sub", "tab-text", "pane-ink", "pane-line", "pane-well", "pane-wash",
      "rail-ink", "toast-ink", "ink-floor", "rail-ink-floor", "gold-on-navy", "line-gain",
    ],
    ["header", "sidebar", "toolbar"],
  ],
  [
    [
      "pane", "pane-edge", "rail", "review-panel", "pane-raised", "pane-raised-2", "toast-bg",
      "chrome", "review-chrome", "band-line", "tabbar-line", "review-line",
    ],
    ["sidebar", "toolbar"],
  ],
  [
    [
      "surface", "surface-2", "input-bg", "review-input", "border", "ok-bg", "ok-text",
      "bad-bg", "bad-text",
    ],
    ["canvas"],
  ],
  [["text-primary", "text-secondary", "text-muted", "warning-ink"], ["canvas", "toolbar"]],
  [
    [
      "accent-ink", "select-ring", "sel-edge", "select-fill", "focus", "secondary", "code",
      "btn-outline", "chip-bg", "chip-line", "chip-ink",
    ],
    ["canvas", "accent"],
  ],
  [["accent", "accent-hover", "on-accent"], ["header", "sidebar", "toolbar", "accent"]],
  [["review-well", "stage-ink", "stage-ink-floor"], ["photo"]],
  [
    [
      "photo-canvas", "photo-card", "card-border", "card-sel", "photo-card-shadow", "photo-ink",
      "photo-ink-2", "photo-ink-3", "photo-danger",
    ],
    ["photo", "canvas"],
  ],
  [["stage-ring", "sel-halo"], ["photo", "accent"]],
  [["card-sel-edge"], ["photo", "accent", "canvas"]],
  [
    ["success", "warning", "danger", "primary", "primary-hover"],
    ["canvas", "header", "sidebar", "toolbar"],
  ],
];

export const PIN_DEPENDENCIES: Record<string, CoreColor[]> = Object.fromEntries(
  PIN_DEPENDS.flatMap(([names, deps]) => names.map((n) => [n, deps])),
);

export interface CustomLook {
  base: LookId;
  colors: Partial<Record<CustomColor, string>>;
}

const SELECTION_CANDIDATES = [
  "#67e8f9",
  "#22d3ee",
  "#0e7490",
  "#004d7a",
  "#3b82f6",
  BLACK,
  WHITE,
];

export function buildCustomLook(custom: { base: string; colors: CustomLook["colors"] }): LookDefinition {
  const base = lookById(custom.base) ?? LOOKS[0];
  const core = { ...base.core };
  const changed = new Set<CoreColor>();
  for (const [key, value] of Object.entries(custom.colors) as [CustomColor, string][]) {
    if (value && value.toLowerCase() !== base.core[key].toLowerCase()) {
      core[key] = value.toLowerCase();
      changed.add(key);
    }
  }
  if (changed.has("sidebar") || changed.has("header")) {
    core.toolbar = lighten(core.sidebar);
    changed.add("toolbar");
  }
  if (changed.has("accent") || changed.has("photo") || changed.has("canvas")) {
    const on = base.cards === "box" ? [core.photo, core.canvas] : [core.photo];
    core.selection =
      [core.accent, ...SELECTION_CANDIDATES].find((c) => minContrast(c, on) >= 3) ??
      "#3b82f6";
    changed.add("selection");
  }
  const pins: Record<string, string> = {};
  for (const [name, value] of Object.entries(base.pins)) {
    const deps = PIN_DEPENDENCIES[name];
    const keep = deps ? !deps.some((d) => changed.has(d)) : changed.size === 0;
    if (keep) pins[name] = value;
  }
  return {
    id: "custom",
    label: "Custom",
    cards: base.cards,
    stage: base.stage || changed.has("photo"),
    core,
    pins,
  };
}

export function deriveLookById(id: string): DerivedLook {
  return deriveLook(lookById(id) ?? LOOKS[0]);
}
