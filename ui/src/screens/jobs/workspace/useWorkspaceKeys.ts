// The workspace's keys: every key handled here keeps the native menu from
// acting too.
import { useEffect, useRef, type RefObject } from "react";
import { isEditableTarget } from "../../../app/shortcuts";
import type { RosterMode } from "./types";

interface KeyActions {
  move: (delta: number, how: string) => Promise<void>;
  runBulk: (key: "a" | "r") => Promise<void>;
  leave: () => void;
  rosterMode: RosterMode;
}

export function useWorkspaceKeys(actions: KeyActions, tagBox: RefObject<HTMLInputElement | null>) {
  const keyState = useRef(actions);
  keyState.current = actions;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const k = keyState.current;
      const mod = e.ctrlKey || e.metaKey;
      const editable = isEditableTarget(e.target);
      const key = e.key.toLowerCase();
      let handled = true;
      if (mod && !e.altKey && (key === "n" || key === "b")) void k.move(key === "n" ? 1 : -1, "ctrl");
      else if (mod && !e.shiftKey && !e.altKey && (e.key === "ArrowRight" || e.key === "ArrowLeft"))
        void k.move(e.key === "ArrowRight" ? 1 : -1, "arrow");
      else if (mod && key === "k" && !e.altKey && !e.shiftKey && k.rosterMode === "tagwise") {
        tagBox.current?.focus();
        tagBox.current?.select();
      } else if (editable || mod || e.altKey) handled = false;
      else if (e.key === "ArrowRight" || e.key === "ArrowLeft") void k.move(e.key === "ArrowRight" ? 1 : -1, "arrow");
      else if (e.key === "Escape") k.leave();
      else if ((key === "a" || key === "r") && !e.repeat && !e.shiftKey) void k.runBulk(key);
      else handled = false;
      if (handled) e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
