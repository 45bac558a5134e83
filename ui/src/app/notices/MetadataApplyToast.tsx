import { useEffect } from "react";
import { listen } from "../../core/bridge";
import { useToast } from "../../services/toast/ToastProvider";
import type { ToastType } from "../../services/toast/toastStore";

export const APPLY_TOAST_ID = "vyn-apply-tail";

export function applyToast(payload: unknown): {
  message: string;
  type: ToastType;
  durationMs: number;
} {
  const p = (payload ?? {}) as { phase?: string; total?: number };
  const total = Number(p.total ?? 0);
  const photos = total === 1 ? "photo" : "photos";
  return p.phase === "done"
    ? { message: `Catalog updated for ${total} ${photos}`, type: "success", durationMs: 4000 }
    : {
        message: `Updating catalog for ${total} ${photos} in the background…`,
        type: "info",
        durationMs: 600_000,
      };
}

export function MetadataApplyToast() {
  const { showToast } = useToast();
  useEffect(
    () =>
      listen("metadata-apply-background", (payload) => {
        const t = applyToast(payload);
        showToast(t.message, t.type, { id: APPLY_TOAST_ID, durationMs: t.durationMs });
      }),
    [showToast],
  );
  return null;
}
