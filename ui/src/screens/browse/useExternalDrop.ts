// Files dragged in from the file manager: the shell gives their paths and
// the point, the navigator row under it is the target.
import { useEffect, useState, type MutableRefObject } from "react";
import { invoke, listen } from "../../core/bridge";
import { modalOpen } from "../../core/surfaces";
import type { ToastStore } from "../../services/toast/toastStore";
import { runDrop } from "./dropFlow";
import type { WalkSource } from "./listLoader";

export function useExternalDrop({
  folderRef,
  reload,
  showToast,
}: {
  folderRef: MutableRefObject<string | null>;
  reload: (source: WalkSource, quiet: boolean) => Promise<void>;
  showToast: ToastStore["showToast"];
}): string | null {
  const [dropRow, setDropRow] = useState<string | null>(null);
  useEffect(() => {
    let over: string | null = null;
    const rowAt = (point: unknown) => {
      const p = point as { x?: unknown; y?: unknown } | undefined;
      if (typeof p?.x !== "number" || typeof p?.y !== "number") return null;
      const el = document
        .elementFromPoint(p.x, p.y)
        ?.closest<HTMLElement>(".browse-side [data-vyn-drop-path]");
      return el?.dataset.vynDropPath ?? null;
    };
    return listen("window-drag-drop", (payload) => {
      const d = payload as { type?: unknown; point?: unknown; paths?: unknown } | null;
      if (d?.type === "over" || d?.type === "enter") {
        over = rowAt(d.point);
        setDropRow(over);
      } else if (d?.type === "leave") {
        over = null;
        setDropRow(null);
      } else if (d?.type === "drop") {
        const target = rowAt(d.point) ?? over;
        over = null;
        setDropRow(null);
        if (!target || modalOpen()) return;
        const paths = Array.isArray(d.paths)
          ? d.paths.filter((x): x is string => typeof x === "string")
          : [];
        void runDrop(paths, target, {
          invoke: (n, a) => invoke(n, a),
          toast: (t, type) => showToast(t, type),
          currentFolder: () => folderRef.current,
          reload: () => void reload("reload", false),
        });
      }
    });
  }, [showToast, reload]);
  return dropRow;
}
