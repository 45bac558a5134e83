// Frame listener for "vyn:apply-metadata": the Browse shortcut and the menu's
// Apply Metadata write the editor's stored values to the Browse selection.
import { useEffect, useRef } from "react";
import { useLocation } from "react-router";
import { listen } from "../../core/bridge";
import { invoke } from "../../core/invoke";
import { trace } from "../../core/traceLog";
import { onWindowEvent } from "../../core/windowBus";
import { createApplyShortcut } from "../../metadata/applyShortcut";
import { useToast } from "../../services/toast/ToastProvider";

export function ApplyShortcutHost() {
  const { showToast, dismissToast } = useToast();
  const location = useLocation();
  const path = useRef(location.pathname);
  path.current = location.pathname;
  useEffect(() => {
    const press = createApplyShortcut({ invoke, toast: showToast, trace, listen, dismiss: dismissToast });
    return onWindowEvent("vyn:apply-metadata", () => {
      if (path.current.startsWith("/browse")) void press();
    });
  }, [showToast, dismissToast]);
  return null;
}
