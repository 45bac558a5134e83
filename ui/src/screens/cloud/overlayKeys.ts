// Key handling shared by the Cloud overlays: typing in a field keeps its keys,
// and Escape there only leaves the field.
import { isEditableTarget } from "../../app/shortcuts";

export type OverlayKey = "Escape" | "ArrowLeft" | "ArrowRight" | "a" | "r" | "i";

const KEYS = new Set<string>(["Escape", "ArrowLeft", "ArrowRight", "a", "r", "i"]);

// The overlay key this event means, or null when the overlay should leave it alone.
export function overlayKey(e: KeyboardEvent): OverlayKey | null {
  if (isEditableTarget(e.target)) {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      (e.target as HTMLElement).blur();
    }
    return null;
  }
  if (e.ctrlKey || e.metaKey || e.altKey) return null;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  return KEYS.has(key) ? (key as OverlayKey) : null;
}
