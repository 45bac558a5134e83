// The five looks offered in Appearance, the modes, and the colours a custom
// look may change. A look fixes its core colours; everything else is derived.

export type LookId = "white" | "dark" | "gray-blue" | "gray-black" | "black";
export type ThemeMode = "system" | LookId | "custom";
export type CoreColor =
  | "canvas"
  | "photo"
  | "header"
  | "sidebar"
  | "toolbar"
  | "accent"
  | "selection";
export type CustomColor = "header" | "sidebar" | "canvas" | "photo" | "accent";

export interface LookDefinition {
  id: LookId | "custom";
  label: string;
  cards: "box" | "bare";
  stage: boolean;
  core: Record<CoreColor, string>;
  pins: Record<string, string>;
}

// The token holding the coloured part of the wordmark in the header.
export const WORDMARK = "wordmark";

const grayBluePins: Record<string, string> = {
  surface: "#bdbdbd",
  "input-bg": "#c8c8c8",
  border: "#8f8f8f",
  "band-line": "#8f8f8f",
  "text-primary": "#0f172a",
  "text-secondary": "#2c3b52",
  "text-muted": "#394454",
  "band-sub": "#2a384e",
  "tab-text": "#2a384e",
  "pane-raised": "#c9c9c9",
  "pane-raised-2": "#d4d4d4",
  primary: "#003d60",
  "primary-hover": "#00507f",
  "accent-hover": "#00507f",
  [WORDMARK]: "#004d7a",
};

const grayBlackPins: Record<string, string> = { ...grayBluePins };
delete grayBlackPins["text-muted"];
Object.assign(grayBlackPins, {
  "text-primary": "#000000",
  "text-secondary": "#262626",
  "band-sub": "#262626",
  "tab-text": "#262626",
});

const grayCore = {
  canvas: "#b0b0b0",
  photo: "#767676",
  header: "#a3a3a3",
  sidebar: "#b0b0b0",
  toolbar: "#bdbdbd",
  accent: "#003d60",
  selection: "#67e8f9",
};

export const LOOKS: LookDefinition[] = [
  {
    id: "white",
    label: "White",
    cards: "bare",
    stage: true,
    core: {
      canvas: "#ffffff",
      photo: "#ffffff",
      header: "#ebebeb",
      sidebar: "#f4f4f4",
      toolbar: "#f0f0f0",
      accent: "#005b8a",
      selection: "#0e7490",
    },
    pins: {
      "text-primary": "#020617",
      "text-secondary": "#1e293b",
      "text-muted": "#334155",
      border: "#8a8a8a",
      "band-line": "#8a8a8a",
      "input-bg": "#ffffff",
      "pane-raised": "#ffffff",
      "pane-raised-2": "#f4f4f4",
    },
  },
  {
    id: "dark",
    label: "Navy",
    cards: "box",
    stage: false,
    core: {
      canvas: "#0b1220",
      photo: "#0b1220",
      header: "#0f172a",
      sidebar: "#0f172a",
      toolbar: "#0f172a",
      accent: "#22d3ee",
      selection: "#22d3ee",
    },
    pins: {
      surface: "#1b2634",
      "input-bg": "#243449",
      border: "#334155",
      "text-primary": "#f1f5f9",
      "text-secondary": "#cbd5e1",
      "text-muted": "#94a3b8",
      chrome: "#1d2937",
      "band-line": "#1e2a3d",
      "band-sub": "#a9bdd4",
      "tab-text": "#9db2cb",
      "pane-raised": "#1b2634",
      "pane-raised-2": "#243449",
      "toast-bg": "#0f172a",
      "photo-card": "#1b2634",
      "card-border": "#4a6a94",
      "card-sel": "#0b3a4c",
      "rate-bg": "#0f172a",
      gold: "#f0a92b",
      "gold-empty": "#45516a",
      "accent-hover": "#67e8f9",
      "on-accent": "#0f172a",
      "select-fill": "rgba(34, 211, 238, 0.14)",
      "primary-hover": "#007ab3",
      "stage-ink": "#ffffff",
      "pane-edge": "#0f172a",
    },
  },
  {
    id: "gray-blue",
    label: "Gray, blue text",
    cards: "bare",
    stage: true,
    core: { ...grayCore },
    pins: grayBluePins,
  },
  {
    id: "gray-black",
    label: "Gray, black text",
    cards: "bare",
    stage: true,
    core: { ...grayCore },
    pins: grayBlackPins,
  },
  {
    id: "black",
    label: "Black",
    cards: "bare",
    stage: true,
    core: {
      canvas: "#0a0a0a",
      photo: "#2b2b2b",
      header: "#000000",
      sidebar: "#0a0a0a",
      toolbar: "#141414",
      accent: "#22d3ee",
      selection: "#22d3ee",
    },
    pins: {
      surface: "#141414",
      "input-bg": "#1f1f1f",
      border: "#333333",
      "band-line": "#262626",
      "review-input": "#141414",
      "text-secondary": "#e0e0e0",
      "text-muted": "#bdbdbd",
      "band-sub": "#bdbdbd",
      "tab-text": "#bdbdbd",
      "pane-raised": "#1f1f1f",
      "pane-raised-2": "#2b2b2b",
      "accent-hover": "#67e8f9",
      "primary-hover": "#007ab3",
    },
  },
];

export const LOOK_IDS = LOOKS.map((l) => l.id as LookId);

export function lookById(id: string): LookDefinition | undefined {
  return LOOKS.find((l) => l.id === id);
}

export function isLookId(id: unknown): id is LookId {
  return typeof id === "string" && LOOK_IDS.includes(id as LookId);
}

export const MODES: { id: ThemeMode; label: string }[] = [
  { id: "system", label: "System" },
  { id: "white", label: "White" },
  { id: "dark", label: "Navy" },
  { id: "gray-blue", label: "Gray, blue text" },
  { id: "gray-black", label: "Gray, black text" },
  { id: "black", label: "Black" },
  { id: "custom", label: "Custom" },
];

export const CUSTOM_COLORS: { key: CustomColor; label: string }[] = [
  { key: "header", label: "Header" },
  { key: "sidebar", label: "Sidebar" },
  { key: "canvas", label: "Main background" },
  { key: "photo", label: "Photo background" },
  { key: "accent", label: "Accent" },
];

export const SWATCHES = [
  "#000000", "#0a0a0a", "#141414", "#1f1f1f", "#333333", "#4d4d4d", "#767676", "#8f8f8f",
  "#a3a3a3", "#b0b0b0", "#bdbdbd", "#c8c8c8", "#d4d4d4", "#ebebeb", "#f4f4f4", "#ffffff",
  "#0b1220", "#0f172a", "#1b2634", "#1c3a63", "#243449", "#334155", "#4b5a6e", "#eef1f5",
  "#003d60", "#004d7a", "#005b8a", "#0086c3", "#0e7490", "#0891b2", "#22d3ee", "#67e8f9",
  "#7c3aed", "#a855f7", "#db2777", "#dc2626", "#ea580c", "#ca8a04", "#16a34a", "#059669",
];

// Published with every look, whatever its colours.
export const FIXED_TOKENS: Record<string, string> = {
  dark: "#0f172a",
  scrim: "#000000",
  "on-scrim": "#ffffff",
  "on-overlay": "#0f172a",
  "on-fill": "#ffffff",
  "overlay-accent": "#22d3ee",
  "overlay-warning": "#ffc107",
  "overlay-ok": "#34d399",
  "overlay-bad": "#f87171",
};
