// The frame's invisible controls: the menu-event dispatcher, the keyboard
// shortcuts and the menu context reporter.
import { useEffect, useRef } from "react";
import { useLocation, useNavigate } from "react-router";
import { listenWhileMounted } from "../core/events";
import { guardedNavigate } from "../core/guard";
import { invoke } from "../core/invoke";
import { storageSet } from "../core/storage";
import {
  closeTopSurface,
  editRailOpen,
  helpFindRegistered,
  modalOpen,
  surfaceOpen,
} from "../core/surfaces";
import { onWindowEvent, raise } from "../core/windowBus";
import { createMenuContextReporter, type BrowseReport } from "./menuContext";
import { dispatchMenuId, type MenuEnv } from "./menuDispatcher";
import { handleCaptureKey, handleKey, type ShortcutEnv } from "./shortcuts";

export function FrameControls() {
  const navigate = useNavigate();
  const location = useLocation();
  const pathRef = useRef(location.pathname);
  pathRef.current = location.pathname;

  // Menu choices.
  useEffect(() => {
    const env: MenuEnv = {
      navigate: (path, state) => void navigate(path, state === undefined ? undefined : { state }),
      raise,
      storageSet,
      nextTick: (fn) => setTimeout(fn, 0),
      guardedNavigate,
      helpFindRegistered,
      surfaceOpen,
      modalOpen,
      closeTopSurface,
    };
    return listenWhileMounted<string>("menu-event", ({ payload }) => {
      if (typeof payload === "string") dispatchMenuId(payload, env);
    });
  }, [navigate]);

  // Shortcuts.
  useEffect(() => {
    const env: ShortcutEnv = {
      path: () => pathRef.current,
      navigateGuarded: (path) => {
        if (!guardedNavigate(() => void navigate(path))) void navigate(path);
      },
      surfaceOpen,
      // The metadata screens listen to this and start Apply Metadata.
      applyMetadata: () => raise("vyn:apply-metadata"),
    };
    const capture = (e: KeyboardEvent) => void handleCaptureKey(e, env);
    const bubble = (e: KeyboardEvent) => void handleKey(e, env);
    window.addEventListener("keydown", capture, true);
    window.addEventListener("keydown", bubble);
    return () => {
      window.removeEventListener("keydown", capture, true);
      window.removeEventListener("keydown", bubble);
    };
  }, [navigate]);

  // Menu context.
  const reporter = useRef<ReturnType<typeof createMenuContextReporter> | null>(
    null,
  );
  useEffect(() => {
    const r = createMenuContextReporter({
      path: () => pathRef.current,
      surfaceOpen,
      editRailOpen,
      send: (ctx, seq) => invoke("menu_set_context", { ctx, seq }),
    });
    reporter.current = r;
    const offBrowse = onWindowEvent<BrowseReport>("vyn:menu-context", (d) =>
      r.browseReported(d),
    );
    const offSurface = onWindowEvent("vyn:surface-changed", () =>
      r.reportNow(),
    );
    r.reportNow();
    return () => {
      offBrowse();
      offSurface();
      r.dispose();
      reporter.current = null;
    };
  }, []);
  useEffect(() => {
    reporter.current?.reportNow();
  }, [location.pathname]);

  return null;
}
