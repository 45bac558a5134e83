// Keyboard shortcuts of the frame. Ctrl stands for the primary modifier here
// (Meta counts too) and Alt for the second. A key the page handles has its
// default prevented, so the window does not also run the menu accelerator.

export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  target: EventTarget | null;
  preventDefault(): void;
  stopPropagation(): void;
}

export interface ShortcutEnv {
  path(): string;
  navigateGuarded(path: string): void;
  surfaceOpen(): boolean;
  applyMetadata(): void;
}

const SCREEN_BY_DIGIT: Record<string, string> = {
  Digit1: "/dashboard",
  Digit2: "/browse",
  Digit3: "/subjects",
  Digit4: "/rosters",
  Digit5: "/reports",
  Digit6: "/catalog",
};

export function isEditableTarget(target: EventTarget | null): boolean {
  const el = target as (HTMLElement & { isContentEditable?: boolean }) | null;
  if (!el || typeof el !== "object" || !("tagName" in el)) return false;
  const tag = String(el.tagName).toUpperCase();
  return (
    tag === "INPUT" ||
    tag === "TEXTAREA" ||
    tag === "SELECT" ||
    el.isContentEditable === true
  );
}

function swallow(e: KeyLike): void {
  e.preventDefault();
  e.stopPropagation();
}

// Captured before other listeners: Ctrl+Shift+I, Backspace and Delete.
export function handleCaptureKey(e: KeyLike, env: ShortcutEnv): boolean {
  const primary = e.ctrlKey || e.metaKey;
  if (primary && e.shiftKey && !e.altKey && e.key.toLowerCase() === "i") {
    if (env.path().startsWith("/browse") && !env.surfaceOpen()) {
      swallow(e);
      env.applyMetadata();
      return true;
    }
    return false;
  }
  if (
    (e.key === "Backspace" || e.key === "Delete") &&
    !isEditableTarget(e.target)
  ) {
    // The web view must never navigate back.
    e.preventDefault();
    return true;
  }
  return false;
}

export function handleKey(e: KeyLike, env: ShortcutEnv): boolean {
  const primary = e.ctrlKey || e.metaKey;
  if (!primary) return false;
  const screen = SCREEN_BY_DIGIT[e.code];
  if (e.altKey && !e.shiftKey && screen) {
    e.preventDefault();
    env.navigateGuarded(screen);
    return true;
  }
  if (!e.shiftKey && e.key.toLowerCase() === "i") {
    e.preventDefault();
    env.navigateGuarded("/metadata");
    return true;
  }
  return false;
}
