import { useEffect } from "react";
import { invoke } from "../../core/invoke";
import { raise } from "../../core/windowBus";
import { CARD_POLL_MS, createCardWatcher } from "./cardWatcher";

export function CardInsertWatcher() {
  useEffect(() => {
    let gone = false;
    const watcher = createCardWatcher(invoke, (name, detail) => {
      if (!gone) raise(name, detail);
    });
    void watcher.round();
    const timer = setInterval(() => void watcher.round(), CARD_POLL_MS);
    return () => {
      gone = true;
      clearInterval(timer);
    };
  }, []);
  return null;
}
