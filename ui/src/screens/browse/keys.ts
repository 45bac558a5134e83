// The grid's keys. A key the menu also carries as an accelerator is left to
// the menu's event, so every key acts once; the keys taken here are taken
// with preventDefault.
import { rotateKeyTurn } from "../../photos/rotate";

export type KeyAction =
  | { kind: "select-all" }
  | { kind: "clear-selection" }
  | { kind: "move"; dx: number; dy: number; extend: boolean }
  | { kind: "cull-toggle" }
  | { kind: "cull-open" }
  | { kind: "preview"; tool: "crop" | "edit" | null }
  | { kind: "external-editor" }
  | { kind: "protect" }
  | { kind: "tag-people" }
  | { kind: "color"; label: string | null }
  | { kind: "rotate"; turn: "left" | "right" }
  | { kind: "color-filter"; label: string | null }
  | { kind: "rating-filter"; rating: number }
  | { kind: "rename" }
  | { kind: "trash"; confirm: boolean };

export interface KeyInput {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  repeat?: boolean;
}

const LABELS = [
  "green",
  "red",
  "orange",
  "yellow",
  "purple",
  "cyan",
  "blue",
  "trash",
];

// The digit of a key, from its physical key so Shift and Alt do not change it.
function digitOf(e: KeyInput): number | null {
  const m = /^(?:Digit|Numpad)([0-9])$/.exec(e.code);
  if (m) return Number(m[1]);
  return /^[0-9]$/.test(e.key) ? Number(e.key) : null;
}

export function browseKeyAction(e: KeyInput): KeyAction | null {
  if (e.key === "[" || e.key === "]") {
    const turn = rotateKeyTurn(e);
    return turn ? { kind: "rotate", turn } : null;
  }
  const ctrl = e.ctrlKey || e.metaKey;
  const { altKey: alt, shiftKey: shift } = e;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const digit = digitOf(e);

  if (ctrl && !alt) {
    if (key === "a") return { kind: shift ? "clear-selection" : "select-all" };
    if (!shift && key === "e") return { kind: "external-editor" };
    if (!shift && key === "t") return { kind: "tag-people" };
    if (!shift && (key === "Backspace" || key === "Delete"))
      return { kind: "trash", confirm: false };
    // Ctrl+0-5 come back as the menu's "vyn:set-rating"; the other
    // accelerators (J, M, R, U, Shift+U, Shift+R, C) are the menu's too.
    return null;
  }
  if (alt && !ctrl) {
    if (digit === null) return null;
    if (shift) return digit <= 5 ? { kind: "rating-filter", rating: digit } : null;
    if (digit > 8) return null;
    return { kind: "color-filter", label: digit === 0 ? null : LABELS[digit - 1] };
  }
  if (ctrl || alt) return null;

  switch (key) {
    case "Escape":
      return { kind: "clear-selection" };
    case "ArrowLeft":
      return { kind: "move", dx: -1, dy: 0, extend: shift };
    case "ArrowRight":
      return { kind: "move", dx: 1, dy: 0, extend: shift };
    case "ArrowUp":
      return { kind: "move", dx: 0, dy: -1, extend: shift };
    case "ArrowDown":
      return { kind: "move", dx: 0, dy: 1, extend: shift };
    case " ":
      return { kind: "cull-toggle" };
    case "Enter":
      return { kind: "preview", tool: null };
    case "F2":
      return { kind: "rename" };
    case "Backspace":
    case "Delete":
      return { kind: "trash", confirm: true };
  }
  if (shift) return null;
  switch (key) {
    case "f":
      return { kind: "cull-open" };
    case "i":
      return { kind: "preview", tool: null };
    case "c":
      return { kind: "preview", tool: "crop" };
    case "e":
      return { kind: "preview", tool: "edit" };
    case "t":
      return { kind: "protect" };
  }
  if (digit !== null && digit <= 8)
    return { kind: "color", label: digit === 0 ? null : LABELS[digit - 1] };
  return null;
}

// Keys typed into a field are the field's, never the grid's.
export function inTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el) return false;
  const tag = el.tagName;
  return (
    tag === "INPUT" ||
    tag === "TEXTAREA" ||
    tag === "SELECT" ||
    el.isContentEditable
  );
}
