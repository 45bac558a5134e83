// Closes a menu or popover on a press anywhere (outside `inside`, when given) or on Escape.
import { useEffect, type RefObject } from "react";

export function useMenuDismiss(onClose: () => void, inside?: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const close = (e: Event) => {
      if (e instanceof KeyboardEvent && e.key !== "Escape") return;
      if (e.type === "pointerdown" && inside?.current?.contains(e.target as Node)) return;
      onClose();
    };
    window.addEventListener("pointerdown", close);
    window.addEventListener("keydown", close);
    return () => {
      window.removeEventListener("pointerdown", close);
      window.removeEventListener("keydown", close);
    };
  }, [onClose, inside]);
}
