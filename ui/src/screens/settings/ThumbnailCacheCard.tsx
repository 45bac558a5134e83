// "Thumbnail cache": what the browse cache holds, and its two clean-ups.
import { useCallback, useEffect, useState } from "react";
import { invoke } from "../../core/invoke";
import { useToast } from "../../services/toast/ToastProvider";
import {
  type BrowseCacheStats,
  formatCacheSize,
  formatCount,
  type ReclaimStats,
  reclaimNotice,
} from "./thumbnailCache";

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export function ThumbnailCacheCard() {
  const { showToast } = useToast();
  const [stats, setStats] = useState<BrowseCacheStats | null>(null);
  const [busy, setBusy] = useState(false);
  const [confirming, setConfirming] = useState(false);

  const read = useCallback(async () => {
    try {
      setStats(await invoke<BrowseCacheStats>("browse_cache_stats"));
    } catch (err) {
      showToast(`Could not read the cache: ${errorText(err)}`, "error");
    }
  }, [showToast]);

  useEffect(() => {
    void read();
  }, [read]);

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };

  const reclaim = () =>
    run(async () => {
      try {
        const r = await invoke<ReclaimStats>("browse_cache_reclaim");
        showToast(reclaimNotice(r), "success");
        await read();
      } catch (err) {
        showToast(`Reclaim failed: ${errorText(err)}`, "error");
      }
    });

  const clear = () =>
    run(async () => {
      setConfirming(false);
      try {
        const freed = await invoke<number>("browse_cache_clear_untracked");
        showToast(`Cleared ${formatCacheSize(freed)}. They rebuild as you browse.`, "success");
        await read();
      } catch (err) {
        showToast(`Clear failed: ${errorText(err)}`, "error");
      }
    });

  return (
    <section className="vyn-card" aria-label="Thumbnail cache">
      <h3>Thumbnail cache</h3>
      <p className="vyn-muted">
        Downscaled copies Lumora writes so the grid scrolls without re-decoding a full-size photo
        each time. They're regenerated on demand. None of this is your original files, and deleting
        any of it is safe.
      </p>
      {stats === null ? (
        <p>Reading the cache…</p>
      ) : (
        <>
          <p>
            <code>{stats.dir}</code>
          </p>
          <p>
            {formatCount(stats.files)} files · <strong>{formatCacheSize(stats.bytes)}</strong>
          </p>
          {stats.untracked_files > 0 && (
            <p className="vyn-muted">
              {formatCount(stats.untracked_files)} of those ({formatCacheSize(stats.untracked_bytes)})
              were written before Lumora kept track of what each thumbnail belongs to, so it can't
              tell whether they're still needed. Clearing them is safe. The ones still in use come
              back as you browse.
            </p>
          )}
          <div className="vyn-card-actions">
            <button
              type="button"
              disabled={busy}
              title="Remove thumbnails whose photo has since been edited or deleted. Photos on drives that aren't connected are left alone."
              onClick={() => void reclaim()}
            >
              Reclaim now
            </button>
            {stats.untracked_files > 0 && !confirming && (
              <button type="button" disabled={busy} onClick={() => setConfirming(true)}>
                Clear untracked ({formatCacheSize(stats.untracked_bytes)})
              </button>
            )}
          </div>
          {confirming && (
            <div className="vyn-confirm" role="alertdialog">
              <p>Clear {formatCacheSize(stats.untracked_bytes)}? They rebuild as you browse.</p>
              <button type="button" className="vyn-danger" disabled={busy} onClick={() => void clear()}>
                Yes, clear
              </button>
              <button type="button" disabled={busy} onClick={() => setConfirming(false)}>
                Cancel
              </button>
            </div>
          )}
          <p className="vyn-muted">
            There's no size limit, on purpose. If you indexed a folder, you want its photos to open
            instantly, so nothing here is thrown away for being old or large, only for belonging to
            a photo you've since edited or deleted. Delete a folder and its previews go too: Lumora
            clears them a minute after it opens, or press Reclaim now. Previews from a drive that
            isn't connected stay put.
          </p>
        </>
      )}
    </section>
  );
}
