// The native menu's rotate items ("vyn:rotate" with left, right or half) turn
// the photo a viewer shows; turn is read afresh on every request.
import { useCallback, useEffect, useRef } from "react";
import { modalOpen } from "../../core/surfaces";
import { onWindowEvent } from "../../core/windowBus";
import type { Turn } from "../../photos/rotate";

export function useTurnRequests(turn: (t: Turn) => void): (t: Turn) => void {
  const latest = useRef(turn);
  latest.current = turn;
  useEffect(
    () =>
      onWindowEvent<unknown>("vyn:rotate", (d) => {
        if (modalOpen()) return;
        if (d === "left" || d === "right" || d === "half") latest.current(d);
      }),
    [],
  );
  return useCallback((t: Turn) => latest.current(t), []);
}
