import { useEffect, useRef } from "react";
import { useNavigate } from "react-router";
import { listen } from "../../core/bridge";
import { invoke } from "../../core/invoke";
import { storageSet } from "../../core/storage";
import { trace } from "../../core/traceLog";
import { raise } from "../../core/windowBus";
import { useToast } from "../../services/toast/ToastProvider";
import { handleOpenedPaths, type OpenedPath, type OpenWithEnv } from "./openWith";

export function OpenWithHandler() {
  const navigate = useNavigate();
  const { showToast } = useToast();
  const nav = useRef(navigate);
  nav.current = navigate;
  useEffect(() => {
    const env: OpenWithEnv = {
      trace,
      raise,
      navigate: (path) => void nav.current(path),
      storageSet,
      toast: showToast,
    };
    let gone = false;
    invoke<OpenedPath[]>("get_pending_open")
      .then((list) => {
        if (!gone) handleOpenedPaths(list, "drained at start", env);
      })
      .catch((err) => trace("open-with", `drain failed: ${String(err)}`));
    const off = listen("open-paths", (payload) =>
      handleOpenedPaths(payload as OpenedPath[], "event while running", env),
    );
    return () => {
      gone = true;
      off();
    };
  }, [showToast]);
  return null;
}
