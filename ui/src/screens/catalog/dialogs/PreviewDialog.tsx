// "Preview Size & Quality": the preview settings, a storage estimate for a
// folder, and the two background passes that follow the settings.
import { useEffect, useRef, useState } from "react";
import { invoke } from "../../../core/invoke";
import { openFolderDialog } from "../../../core/nativeDialogs";
import { errorText } from "../../../runners/env";
import { useCatalogIngest } from "../../../runners/CatalogIngestProvider";
import { Modal } from "../../../services/modal/Modal";
import { useToast } from "../../../services/toast/ToastProvider";
import { formatCatalogSize, formatCount } from "../format";
import { PreviewChips, usePreviewChoice, usePreviewStats } from "./PreviewChips";
import { rescaledEstimate, type EstimateResult } from "./rules";
import "./dialogs.css";

export interface PreviewDialogProps {
  onClose: () => void;
}

export const AUTO_SYNC_KEY = "catalog_auto_sync";

export function PreviewDialog({ onClose }: PreviewDialogProps) {
  const catalog = useCatalogIngest();
  const { showToast } = useToast();
  const { stats, reload } = usePreviewStats();
  const { choice, choose, settled } = usePreviewChoice(reload);
  const [sampling, setSampling] = useState(false);
  const [estimate, setEstimate] = useState<EstimateResult | null>(null);
  const [skipCurrent, setSkipCurrent] = useState(true);
  const [rereadAll, setRereadAll] = useState(false);
  const [autoSync, setAutoSync] = useState(true);
  // A click before the stored value answers wins over it.
  const autoSyncTouched = useRef(false);

  useEffect(() => {
    let live = true;
    invoke<unknown>("settings_get", { key: AUTO_SYNC_KEY }).then(
      (v) => live && !autoSyncTouched.current && setAutoSync(v !== "0"),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const estimateFolder = async () => {
    const root = await openFolderDialog({ title: "Choose a folder or drive to estimate" }).catch(() => null);
    if (!root) return;
    // The last folder's figure would read as this one's while it samples or if it fails.
    setEstimate(null);
    setSampling(true);
    try {
      const result = await invoke<EstimateResult>("catalog_estimate_previews", { root });
      setEstimate(result && typeof result === "object" ? result : null);
    } catch (err) {
      showToast(errorText(err), "error");
    } finally {
      setSampling(false);
    }
  };

  // One write at a time, so a quick off-and-on is stored in the order it was clicked.
  const autoSyncWrites = useRef<Promise<unknown>>(Promise.resolve());

  const setAuto = (on: boolean) => {
    autoSyncTouched.current = true;
    setAutoSync(on);
    autoSyncWrites.current = autoSyncWrites.current.then(() =>
      invoke("settings_set", { key: AUTO_SYNC_KEY, value: on ? "1" : "0" }).catch(() => {}),
    );
  };

  const regenerate = () => {
    onClose();
    void settled().then(() => catalog.startRegenerate(!skipCurrent));
  };

  const sync = () => {
    onClose();
    void catalog.startMetaRefresh(rereadAll);
  };

  return (
    <Modal
      title="Preview Size & Quality"
      onClose={onClose}
      className="vyn-catalog-dialog"
    >
      <p>Applies to previews generated from now on. Thumbnails stay at 512px.</p>
      <PreviewChips choice={choice} onChoose={(part) => void choose(part)} />

      <section className="vyn-catalog-card" aria-label="Estimate storage for a drive">
        <h3>Estimate storage for a drive</h3>
        <p className="vyn-muted">
          Samples ~24 photos from the folder at real settings and extrapolates. Changing the chips above rescales the
          estimate. Nothing is cataloged or modified.
        </p>
        <div className="vyn-catalog-line">
          <button type="button" disabled={sampling} onClick={() => void estimateFolder()}>
            {sampling ? "Sampling…" : "Choose Folder…"}
          </button>
          {estimate && (
            <span data-role="estimate">
              ≈ {formatCatalogSize(rescaledEstimate(estimate, choice.dim, choice.quality))} for{" "}
              {formatCount(estimate.groups)} photos at {choice.dim}px q{choice.quality} · sampled{" "}
              {formatCount(estimate.sampled)}
            </span>
          )}
        </div>
      </section>

      <section className="vyn-catalog-card" aria-label="Regenerate existing previews">
        <h3>Regenerate existing previews</h3>
        <p className="vyn-muted">
          Rebuilds every preview at the settings above. Reads each source photo again. Drives that aren't connected are
          skipped. Runs in the background with Cancel in the tasks tray; sources are never modified.
        </p>
        {stats && (
          <p data-role="stats">
            {formatCount(stats.matching)} of {formatCount(stats.total)} existing previews already match{" "}
            {stats.preview_dim}px q{stats.preview_quality}.
          </p>
        )}
        <label className="vyn-catalog-check">
          <input type="checkbox" checked={skipCurrent} onChange={(e) => setSkipCurrent(e.target.checked)} />
          Skip previews already at these settings
        </label>
        <button type="button" className="vyn-primary" disabled={catalog.isRunning} onClick={regenerate}>
          Regenerate Previews
        </button>
      </section>

      <section className="vyn-catalog-card" aria-label="Sync search metadata">
        <h3>Sync search metadata</h3>
        <p className="vyn-muted">
          Checks every cataloged photo on a connected drive and re-reads captions, headlines, titles, locations,
          creator, event, categories, people, and keywords — but only from files that changed since the last sync, so
          tagging in Photo Mechanic or Lightroom and re-syncing takes seconds, not a full re-read. Runs in the
          background with Cancel in the tasks tray; photos are only read, never modified.
        </p>
        <label className="vyn-catalog-check">
          <input type="checkbox" checked={rereadAll} onChange={(e) => setRereadAll(e.target.checked)} />
          Re-read every photo, even ones unchanged since the last sync
        </label>
        <label className="vyn-catalog-check">
          <input type="checkbox" checked={autoSync} onChange={(e) => setAuto(e.target.checked)} />
          Sync automatically when a cataloged drive connects
        </label>
        <button type="button" className="vyn-primary" disabled={catalog.isRunning} onClick={sync}>
          Sync Search Metadata
        </button>
      </section>
    </Modal>
  );
}
