// The split between the photo and the quick-tag area: dragged by its handle,
// remembered across sessions.
import { useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { storageGet, storageSet } from "../../../core/storage";
import { clampRatio, storedRatio, THUMB_RATIO_KEY } from "../../../jobs/workspace/rules";

export function useSplitRatio() {
  const [ratio, setRatio] = useState(() => storedRatio(storageGet(THUMB_RATIO_KEY)));
  const body = useRef<HTMLDivElement>(null);

  const startSplitDrag = (e: ReactPointerEvent) => {
    const el = body.current;
    if (!el) return;
    e.preventDefault();
    const top = el.getBoundingClientRect().top;
    let last = ratio;
    const onMove = (m: PointerEvent) => {
      last = clampRatio((m.clientY - top) / el.clientHeight, el.clientHeight);
      setRatio(last);
    };
    const onUp = () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      storageSet(THUMB_RATIO_KEY, String(last));
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
  };

  return { ratio, body, startSplitDrag };
}
