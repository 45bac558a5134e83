// The labs card that scores a folder for focus and writes a calibration
// report beside the app's cache, for choosing the sensitivity thresholds.
import { useEffect, useState } from "react";
import { listenWhileMounted } from "../../core/events";
import { invoke } from "../../core/invoke";

export interface BlurCalibrationResult {
  report_dir: string;
  csv_path: string;
  html_path: string;
  total_files: number;
  scored: number;
  failed: number;
  low_confidence: number;
  elapsed_ms: number;
}

export function calibrationSummary(r: BlurCalibrationResult): string {
  let text = `Scored ${r.scored} of ${r.total_files}`;
  if (r.failed > 0) text += ` · ${r.failed} failed`;
  if (r.low_confidence > 0) text += ` · ${r.low_confidence} low-confidence`;
  return `${text} · ${(r.elapsed_ms / 1000).toFixed(1)}s`;
}

type Phase =
  | { kind: "idle" }
  | { kind: "running"; done: number; total: number }
  | { kind: "done"; result: BlurCalibrationResult }
  | { kind: "error"; text: string };

export function BlurCalibrationCard() {
  const [folder, setFolder] = useState<string | null>(null);
  const [recursive, setRecursive] = useState(true);
  const [phase, setPhase] = useState<Phase>({ kind: "idle" });

  useEffect(
    () =>
      listenWhileMounted<{ done: number; total: number }>("labs-blur-progress", ({ payload }) =>
        setPhase((p) => (p.kind === "running" ? { kind: "running", ...payload } : p)),
      ),
    [],
  );

  const choose = async () => {
    try {
      const picked = await invoke<string | string[] | null>("plugin:dialog.open", {
        directory: true,
        multiple: false,
      });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (path) setFolder(path);
    } catch (e) {
      setPhase({ kind: "error", text: String(e) });
    }
  };

  const run = async () => {
    if (!folder) return;
    setPhase({ kind: "running", done: 0, total: 0 });
    try {
      const result = await invoke<BlurCalibrationResult>("labs_blur_calibration", {
        folder,
        recursive,
      });
      setPhase({ kind: "done", result });
    } catch (e) {
      setPhase({ kind: "error", text: String(e) });
    }
  };

  const running = phase.kind === "running";
  return (
    <section className="vyn-labs-card" aria-labelledby="blur-calibration-title">
      <h2 id="blur-calibration-title">
        Blur calibration (Labs) <span className="vyn-badge">READ-ONLY</span>
      </h2>
      <div className="vyn-labs-card-row">
        <button type="button" onClick={() => void choose()} disabled={running}>
          Choose folder…
        </button>
        {folder && <span className="vyn-labs-card-path">{folder}</span>}
      </div>
      <label>
        <input
          type="checkbox"
          checked={recursive}
          disabled={running}
          onChange={(e) => setRecursive(e.target.checked)}
        />
        Include subfolders
      </label>
      <div className="vyn-labs-card-row">
        <button type="button" onClick={() => void run()} disabled={!folder || running}>
          {running ? `Scoring ${phase.done}/${phase.total}…` : "Run calibration"}
        </button>
      </div>
      {phase.kind === "done" && (
        <div className="vyn-labs-card-row" role="status">
          <span>{calibrationSummary(phase.result)}</span>
          <button
            type="button"
            onClick={() => void invoke("shell_reveal_in_finder", { path: phase.result.html_path })}
          >
            Reveal report in file manager
          </button>
        </div>
      )}
      {phase.kind === "error" && (
        <p className="vyn-labs-card-error" role="alert">
          {phase.text}
        </p>
      )}
    </section>
  );
}
