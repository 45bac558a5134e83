// The keyboard shortcut reference and its filter. Keys are written as this
// platform shows them (Ctrl, Alt, Shift); the filter also takes the symbols.
import { rank } from "./similarity";

export interface Shortcut {
  keys: string[][];
  action: string;
  hint?: string;
}

export interface ShortcutGroup {
  title: string;
  description: string;
  items: Shortcut[];
}

// "Ctrl+Shift+A" → [["Ctrl","Shift","A"]]; each argument is one combination.
const k = (...combos: string[]) => combos.map((c) => (c === "+" ? ["+"] : c.split("+")));
const s = (keys: string[][], action: string, hint?: string): Shortcut =>
  hint ? { keys, action, hint } : { keys, action };

export function keysText(keys: string[][]): string {
  return keys.map((c) => c.join("+")).join(" / ");
}

const LABELS = ["Green", "Red", "Orange", "Yellow", "Purple", "Cyan", "Blue", "Trash"];
const SCREENS = ["Dashboard", "Browse", "Tagwise People", "Rosters", "Reports", "Catalog", "Cloud"];

export const SHORTCUT_GROUPS: ShortcutGroup[] = [
  {
    title: "Global",
    description: "Work anywhere in the app.",
    items: [
      s(
        [["Window close button"]],
        "Hide the window",
        "The app keeps running in the background — open it again from your app launcher to come back. Ctrl+Q quits",
      ),
      s(k("Ctrl+,"), "Open Settings"),
      s(k("Ctrl+/"), "Open this Help page"),
      s(k("Ctrl+O"), "Open folder in a new Browse tab"),
      s(k("Ctrl+G"), "Ingest from card"),
      s(k("Ctrl+F"), "Search — by person name across all folders"),
      s(k("Ctrl+Alt+F"), "Find in this folder"),
      s(k("Ctrl+Alt+R"), "Find & replace in metadata"),
      s(k("Ctrl+I"), "Metadata editor (selection-aware)"),
      s(k("Ctrl+Shift+I"), "Apply the metadata editor's fields to the selection"),
      s(k("Ctrl+T"), "Tag people on the selection"),
      s(k("Ctrl+U"), "Send selection to FTP"),
      s(k("Ctrl+Alt+U"), "Send selection to Cloud"),
      s(k("Ctrl+Shift+U"), "Export selection to ZIP"),
      s(k("Ctrl+R"), "Reveal in file manager"),
      s(k("Ctrl+Shift+R"), "Rename selection"),
      s(k("F2"), "Rename selection (also works)"),
    ],
  },
  {
    title: "View navigation",
    description:
      "Jump to a top-level page. Alt avoids colliding with the rating (Ctrl + number) and color (bare number) shortcuts.",
    items: SCREENS.map((name, i) => s(k(`Ctrl+Alt+${i + 1}`), name)),
  },
  {
    title: "Browse — ratings, color labels & protect",
    description: "Act on the selected photos in the grid.",
    items: [
      s(k("Ctrl+0"), "Clear rating"),
      ...[1, 2, 3, 4, 5].map((n) => s(k(`Ctrl+${n}`), `Rate ${n} ${n === 1 ? "star" : "stars"}`)),
      s(k("0"), "Clear color label"),
      ...LABELS.map((label, i) => s(k(`${i + 1}`), `Color label: ${label}`)),
      s(k("T"), "Protect or unprotect", "Protected photos can't be trashed or overwritten"),
    ],
  },
  {
    title: "Browse — rotate",
    description: "Turn the selected photos; the turn is written the way each format allows.",
    items: [s(k("["), "Rotate left"), s(k("]"), "Rotate right")],
  },
  {
    title: "Browse — filter bar",
    description: "Narrow the grid by color label or rating without touching the photos.",
    items: [
      s(k("Alt+0"), "Clear the color filter"),
      ...LABELS.map((label, i) => s(k(`Alt+${i + 1}`), `Toggle the ${label} filter`)),
      ...[0, 1, 2, 3, 4, 5].map((n) =>
        s(k(`Alt+Shift+${n}`), n === 0 ? "Toggle the unrated filter" : `Toggle the ${n}-star filter`),
      ),
    ],
  },
  {
    title: "Browse — selection & navigation",
    description: "Move around the grid and open photos. Ignored while you type in a field.",
    items: [
      s(k("Ctrl+A"), "Select all shown"),
      s(k("Ctrl+Shift+A"), "Clear the selection"),
      s(k("Esc"), "Clear the selection"),
      s(k("←", "→", "↑", "↓"), "Select the next card left, right, up or down"),
      s(k("Shift+←", "Shift+→", "Shift+↑", "Shift+↓"), "Extend the selection from the anchor"),
      s(k("Space"), "Open or close the cull view"),
      s(k("F"), "Open the cull view"),
      s(k("Enter", "I"), "Open the preview"),
      s(k("C"), "Open the preview with the crop tool", "On a RAW it opens the preview without a tool"),
      s(k("E"), "Open the preview with the edit tool", "On a RAW it opens the external editor"),
      s(k("Ctrl+E"), "Open in the external editor", "Up to 100 photos at once"),
      s(k("Backspace", "Delete"), "Move to Trash", "Asks first; hold Ctrl to skip the question"),
      s(k("Ctrl+C"), "Copy to folder", "When no text is selected"),
      s(k("Ctrl+M"), "Move to folder"),
      s(k("Ctrl+Shift+S"), "Save as"),
      s(k("Ctrl+W"), "Close tab"),
      s(k("Ctrl+["), "Previous tab"),
      s(k("Ctrl+]"), "Next tab"),
      s(k("Ctrl+J"), "Show RAW and JPG separately"),
      s(k("Ctrl+Shift+N"), "Toggle the folder navigator"),
      s(k("Ctrl+Shift+M"), "Toggle the Tagwise panel"),
    ],
  },
  {
    title: "Preview modal",
    description: "The large single-photo window with Info and Edit views.",
    items: [
      s(k("←", "→"), "Previous or next photo"),
      s(k("Tab", "Shift+Tab"), "Next or previous photo"),
      s(k("Ctrl+B", "Ctrl+N"), "Previous or next photo", "Keeps your place in a metadata field"),
      s(k("Alt+←", "Alt+→"), "Neighbouring frame in the grid"),
      s(k("Ctrl+0", "Ctrl+5"), "Rate 0 to 5 stars"),
      s(k("1", "8"), "Color label 1 to 8"),
      s(k("0"), "Clear color label"),
      s(k("T"), "Protect or unprotect"),
      s(k("[", "]"), "Rotate left or right"),
      s(k("+", "-"), "Zoom in or out", "Drag to pan"),
      s(k("I", "C", "E"), "Info, crop or edit view"),
      s(k("Ctrl+Z"), "Undo the last change in the Edit view"),
      s(k("Ctrl+Shift+S"), "Save this photo as"),
      s(k("Backspace", "Delete"), "Move to Trash", "Hold Ctrl to skip the question"),
      s(k("Ctrl+E"), "Open in the external editor"),
      s(k("A"), "Show or hide the AF points"),
      s(k("Esc"), "Close the preview"),
    ],
  },
  {
    title: "Full-screen cull view",
    description: "One photo at a time, all from the keyboard. The view takes every key first.",
    items: [
      s(k("←", "→"), "Previous or next photo"),
      s(k("Ctrl+B", "Ctrl+N"), "Previous or next photo"),
      s(k("Alt+←", "Alt+→"), "Neighbouring frame in the grid"),
      s(k("Ctrl+0", "Ctrl+5"), "Rate 0 to 5 stars"),
      s(k("1", "8"), "Color label 1 to 8"),
      s(k("0"), "Clear color label"),
      s(k("T"), "Protect or unprotect"),
      s(k("[", "]"), "Rotate left or right"),
      s(k("H"), "Hide a blurred frame from the cull view"),
      s(k("K"), "Keep a blurred frame", "Clears the blur flag for good"),
      s(k("Backspace", "Delete"), "Move to Trash", "Hold Ctrl to skip the question"),
      s(k("I"), "Open the preview"),
      s(k("C", "E"), "Open the preview in the crop or edit view"),
      s(k("Ctrl+E"), "Open in the external editor"),
      s(k("A"), "Show or hide the AF points"),
      s(k("+", "="), "Zoom in"),
      s(k("-", "_"), "Zoom out"),
      s(k("R"), "Reset the zoom", "At fit, drag a rectangle to zoom to it"),
      s(k("Esc"), "Close the cull view"),
    ],
  },
];

const SYMBOLS: Record<string, string> = {
  "⌘": "ctrl",
  "⌃": "ctrl",
  "⌥": "alt",
  "⇧": "shift",
  "⌫": "backspace",
};
const MODIFIER_WORDS: Record<string, string> = {
  ctrl: "ctrl",
  control: "ctrl",
  cmd: "ctrl",
  command: "ctrl",
  alt: "alt",
  option: "alt",
  opt: "alt",
  shift: "shift",
};

export function filterTokens(query: string): string[] {
  return query
    .toLowerCase()
    .replace(/[⌘⌃⇧⌥←→↑↓⌫]/g, (c) => ` ${c} `)
    .replace(/\+/g, " ")
    .split(/\s+/)
    .filter(Boolean)
    .map((t) => SYMBOLS[t] ?? MODIFIER_WORDS[t] ?? t);
}

export function shortcutMatches(item: Shortcut, tokens: string[]): boolean {
  const parts = new Set(item.keys.flat().map((p) => p.toLowerCase()));
  const text = `${item.action} ${item.hint ?? ""} ${keysText(item.keys)}`.toLowerCase();
  return tokens.every((t) => {
    // Modifiers and single characters mean keys: "a" is the A key, not a letter of a word.
    if (t === "ctrl" || t === "alt" || t === "shift" || [...t].length === 1) return parts.has(t);
    return text.includes(t);
  });
}

export interface ShortcutFilter {
  groups: ShortcutGroup[];
  closest: Shortcut[];
  heading: string | null;
}

export function filterShortcuts(query: string): ShortcutFilter {
  const tokens = filterTokens(query);
  if (tokens.length === 0) return { groups: SHORTCUT_GROUPS, closest: [], heading: null };
  const groups = SHORTCUT_GROUPS.map((g) => ({
    ...g,
    items: g.items.filter((i) => shortcutMatches(i, tokens)),
  })).filter((g) => g.items.length > 0);
  if (groups.length > 0) return { groups, closest: [], heading: null };
  const closest = rank(
    query,
    SHORTCUT_GROUPS.flatMap((g) => g.items).map((item) => ({
      item,
      title: item.action,
      body: `${item.hint ?? ""} ${keysText(item.keys)}`,
    })),
    5,
  );
  return {
    groups: [],
    closest,
    heading: `No shortcuts match “${query}”.` + (closest.length ? " These are the closest." : ""),
  };
}
