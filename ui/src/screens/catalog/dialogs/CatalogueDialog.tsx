// "Catalog “{label}”": the preview settings to catalogue a folder at, what its
// previews would take, and the start of its ingest.
import { useEffect, useState } from "react";
import { invoke } from "../../../core/invoke";
import { errorText } from "../../../runners/env";
import { useCatalogIngest } from "../../../runners/CatalogIngestProvider";
import { Modal } from "../../../services/modal/Modal";
import { useToast } from "../../../services/toast/ToastProvider";
import { formatCatalogSize, formatCount } from "../format";
import { PreviewChips, usePreviewChoice, usePreviewStats } from "./PreviewChips";
import { rescaledEstimate, type EstimateResult } from "./rules";
import "./dialogs.css";

export interface CatalogueDialogProps {
  path: string;
  label: string;
  onClose: () => void;
  /** "Choose subfolders…": this dialog closes and the folder chooser opens. */
  onChooseSubfolders: (path: string, label: string) => void;
}

type Estimate = { state: "running" } | { state: "done"; result: EstimateResult } | { state: "failed" };

export function CatalogueDialog({ path, label, onClose, onChooseSubfolders }: CatalogueDialogProps) {
  const catalog = useCatalogIngest();
  const { showToast } = useToast();
  const { stats, reload } = usePreviewStats();
  const { choice, choose, settled } = usePreviewChoice(reload);
  const [estimate, setEstimate] = useState<Estimate>({ state: "running" });

  useEffect(() => {
    let live = true;
    setEstimate({ state: "running" });
    invoke<EstimateResult>("catalog_estimate_previews", { root: path }).then(
      (result) =>
        live && setEstimate(result && typeof result === "object" ? { state: "done", result } : { state: "failed" }),
      (err) => {
        if (!live) return;
        setEstimate({ state: "failed" });
        showToast(errorText(err), "error");
      },
    );
    return () => {
      live = false;
    };
  }, [path, showToast]);

  const start = () => {
    onClose();
    void settled().then(() => catalog.start({ root: path, label }));
  };

  return (
    <Modal
      title={`Catalog “${label}”`}
      onClose={onClose}
      className="vyn-catalog-dialog"
      actions={
        <>
          <button
            type="button"
            className="vyn-catalog-left"
            title="Pick specific subfolders — e.g. every game's Full Edited Photos — instead of the whole folder"
            onClick={() => onChooseSubfolders(path, label)}
          >
            Choose subfolders…
          </button>
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" disabled={catalog.isRunning} onClick={start}>
            Start Cataloging
          </button>
        </>
      }
    >
      <p className="vyn-mono vyn-catalog-path" title={path}>
        {path}
      </p>
      <p>HD previews will be generated at the settings below. Adjust them now — changing later means regenerating.</p>
      <PreviewChips choice={choice} onChoose={(part) => void choose(part)} />
      <div className="vyn-catalog-box" data-role="estimate">
        {estimate.state === "running" && <p>Estimating disk space… (samples ~24 photos)</p>}
        {estimate.state === "done" && (
          <p>
            ≈ {formatCatalogSize(rescaledEstimate(estimate.result, choice.dim, choice.quality))} of previews for{" "}
            {formatCount(estimate.result.groups)} photos at {choice.dim}px q{choice.quality}
          </p>
        )}
        {estimate.state === "failed" && <p>Disk-space estimate unavailable for this folder.</p>}
        {stats && stats.total > 0 && (
          <p className="vyn-muted">
            {formatCount(stats.matching)} of {formatCount(stats.total)} previews already in the catalog match these
            settings.
          </p>
        )}
      </div>
    </Modal>
  );
}
