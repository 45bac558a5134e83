import { useEffect, useRef } from "react";
import { useNavigate } from "react-router";
import { storageGet, storageRemove, storageSet } from "../../core/storage";
import { trace } from "../../core/traceLog";
import { onWindowEvent, raise } from "../../core/windowBus";
import { createOpenFolderRouter } from "./openFolderRouter";

export function OpenFolderRouter() {
  const navigate = useNavigate();
  const nav = useRef(navigate);
  nav.current = navigate;
  useEffect(() => {
    const router = createOpenFolderRouter({
      trace,
      raise,
      navigate: (path) => void nav.current(path),
      storageGet,
      storageSet,
      storageRemove,
    });
    const off = onWindowEvent("vyn:open-folder-tab", router.route);
    return () => {
      off();
      router.stop();
    };
  }, []);
  return null;
}
