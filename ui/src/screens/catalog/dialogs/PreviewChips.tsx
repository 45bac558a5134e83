// The preview size and quality chips of the catalogue and preview dialogs, and
// the preview statistics that follow them.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../../../core/invoke";
import { errorText } from "../../../runners/env";
import { useToast } from "../../../services/toast/ToastProvider";
import { PREVIEW_DIMS, PREVIEW_QUALITIES } from "./rules";

export const DIM_KEY = "catalog_preview_dim";
export const QUALITY_KEY = "catalog_preview_quality";

export interface PreviewChoice {
  dim: string;
  quality: string;
}

export interface PreviewStats {
  total: number;
  matching: number;
  preview_dim: number;
  preview_quality: number;
}

const stored = (v: unknown) => (typeof v === "string" && v.trim() !== "" ? v.trim() : null);

/** The chips, loaded from the two settings when the dialog opens; a choice stores both. */
export function usePreviewChoice(afterStore: () => void) {
  const { showToast } = useToast();
  const [choice, setChoice] = useState<PreviewChoice>({ dim: "2048", quality: "80" });
  const current = useRef(choice);
  // Settings that answer after the user has already picked a chip do not undo the pick.
  const picked = useRef(false);
  const after = useRef(afterStore);
  after.current = afterStore;

  useEffect(() => {
    let live = true;
    const read = (key: string) =>
      invoke<unknown>("settings_get", { key }).then(stored, () => null);
    void Promise.all([read(DIM_KEY), read(QUALITY_KEY)]).then(([dim, quality]) => {
      if (!live || picked.current) return;
      const next = { dim: dim ?? current.current.dim, quality: quality ?? current.current.quality };
      current.current = next;
      setChoice(next);
    });
    return () => {
      live = false;
    };
  }, []);

  // The core runs commands side by side: each store waits for the one before it,
  // or an older choice's write could land last and leave a mix of two choices.
  const stores = useRef<Promise<void>>(Promise.resolve());

  const choose = useCallback(
    (part: Partial<PreviewChoice>) => {
      picked.current = true;
      const next = { ...current.current, ...part };
      current.current = next;
      setChoice(next);
      const store = stores.current.then(async () => {
        try {
          await invoke("settings_set", { key: DIM_KEY, value: next.dim });
          await invoke("settings_set", { key: QUALITY_KEY, value: next.quality });
        } catch (err) {
          showToast(errorText(err), "error");
        }
        after.current();
      });
      stores.current = store;
      return store;
    },
    [showToast],
  );

  // A task that renders previews reads the settings as it starts: it waits for the last store.
  const settled = useCallback(() => stores.current, []);

  return { choice, choose, settled };
}

/** The preview statistics; only the latest read's answer is kept, none on failure. */
export function usePreviewStats() {
  const [stats, setStats] = useState<PreviewStats | null>(null);
  const seq = useRef(0);
  const reload = useCallback(() => {
    const mine = ++seq.current;
    invoke<PreviewStats>("catalog_preview_stats").then(
      (s) => mine === seq.current && setStats(s && typeof s === "object" ? s : null),
      () => mine === seq.current && setStats(null),
    );
  }, []);
  useEffect(() => {
    reload();
    return () => {
      seq.current++;
    };
  }, [reload]);
  return { stats, reload };
}

export function PreviewChips({
  choice,
  onChoose,
}: {
  choice: PreviewChoice;
  onChoose: (part: Partial<PreviewChoice>) => void;
}) {
  return (
    <div className="vyn-catalog-chips">
      <div className="vyn-catalog-chip-row" role="group" aria-label="Longest edge">
        <span>Longest edge</span>
        {PREVIEW_DIMS.map((d) => (
          <button
            key={d}
            type="button"
            className="vyn-catalog-chip"
            aria-pressed={choice.dim === d}
            onClick={() => onChoose({ dim: d })}
          >
            {d}px
          </button>
        ))}
      </div>
      <div className="vyn-catalog-chip-row" role="group" aria-label="JPEG quality">
        <span>JPEG quality</span>
        {PREVIEW_QUALITIES.map((q) => (
          <button
            key={q}
            type="button"
            className="vyn-catalog-chip"
            aria-pressed={choice.quality === q}
            onClick={() => onChoose({ quality: q })}
          >
            q{q}
          </button>
        ))}
      </div>
    </div>
  );
}
