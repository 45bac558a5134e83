// "Adjust capture time": shift, set or restore the capture time of photos.
import { useState } from "react";
import { invoke } from "../core/invoke";
import { errorText } from "../runners/env";
import { Modal } from "../services/modal/Modal";
import { useToast } from "../services/toast/ToastProvider";
import type { WriteOutcome } from "./applyRoutine";
import {
  adjustSummary,
  clampEntry,
  formatUtc,
  restoreSummary,
  setMs,
  setValue,
  shiftedMs,
  shiftIsZero,
  shiftValue,
  SHIFT_MAX,
  titleFor,
  utcParts,
  type AdjustMode,
  type ShiftAmount,
} from "./captureTime";

export interface CapturePhoto {
  path: string;
  // Milliseconds since the epoch, when known.
  captureMs?: number | null;
  modifiedMs?: number | null;
}

export interface CaptureTimeDialogProps {
  photos: CapturePhoto[];
  onClose: () => void;
  // Reloads the Browse listing once the times changed.
  onDone: () => void;
}

const FIELDS: [keyof ShiftAmount, string][] = [
  ["days", "Days"],
  ["hours", "Hours"],
  ["minutes", "Minutes"],
  ["seconds", "Seconds"],
];

export function CaptureTimeDialog({ photos, onClose, onDone }: CaptureTimeDialogProps) {
  const { showToast } = useToast();
  const first = photos[0];
  const firstMs = first?.captureMs ?? null;
  const start = utcParts(firstMs ?? first?.modifiedMs ?? Date.now());
  const [mode, setMode] = useState<AdjustMode>("shift");
  const [subtract, setSubtract] = useState(false);
  const [amount, setAmount] = useState<ShiftAmount>({ days: 0, hours: 0, minutes: 0, seconds: 0 });
  const [date, setDate] = useState(start.date);
  const [time, setTime] = useState(start.time);
  const [running, setRunning] = useState(false);

  const canApply = photos.length > 0 && !running && (mode !== "shift" || !shiftIsZero(amount));
  const dirty = mode === "set" || (mode === "shift" && !shiftIsZero(amount));

  const after =
    firstMs === null
      ? null
      : mode === "shift"
        ? formatUtc(shiftedMs(firstMs, amount, subtract))
        : mode === "set"
          ? (setMs(date, time) !== null ? formatUtc(setMs(date, time)!) : `${date} ${time}`)
          : null;

  const run = async () => {
    if (!canApply) return;
    setRunning(true);
    try {
      const outcomes = await invoke<WriteOutcome[]>("metadata_adjust_datetime", {
        filePaths: photos.map((p) => p.path),
        mode,
        direction: subtract ? "subtract" : "add",
        value: mode === "set" ? setValue(date, time) : mode === "shift" ? shiftValue(amount) : "",
      });
      if (mode === "restore") {
        const r = restoreSummary(outcomes);
        showToast(r.message, r.type);
        if (r.failed.length) console.error("restore capture time: failed:", r.failed);
      } else {
        const r = adjustSummary(outcomes);
        showToast(r.message, r.type);
        const failed = outcomes.filter((o) => !o.ok);
        if (failed.length) console.error("adjust capture time: failed:", failed);
      }
      onDone();
      onClose();
    } catch (err) {
      showToast(`Adjust failed: ${errorText(err)}`, "error");
      setRunning(false);
    }
  };

  return (
    <Modal
      title={titleFor(photos.length)}
      onClose={onClose}
      dirty={dirty && !running}
      onEnter={() => void run()}
      actions={
        <>
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="vyn-primary" disabled={!canApply} onClick={() => void run()}>
            {mode === "restore" ? "Restore" : "Apply"}
          </button>
        </>
      }
    >
      <div className="vyn-choices" role="radiogroup">
        {(
          [
            ["shift", "Shift (offset existing time)"],
            ["set", "Set (absolute)"],
            ["restore", "Restore"],
          ] as [AdjustMode, string][]
        ).map(([m, label]) => (
          <label key={m}>
            <input type="radio" name="capture-mode" checked={mode === m} onChange={() => setMode(m)} /> {label}
          </label>
        ))}
      </div>
      {mode === "shift" && (
        <div>
          <label>
            <input type="radio" name="capture-direction" checked={!subtract} onChange={() => setSubtract(false)} /> Add
          </label>{" "}
          <label>
            <input type="radio" name="capture-direction" checked={subtract} onChange={() => setSubtract(true)} /> Subtract
          </label>
          <div className="vyn-row">
            {FIELDS.map(([key, label]) => (
              <label key={key}>
                {label}{" "}
                <input
                  inputMode="numeric"
                  size={4}
                  value={String(amount[key])}
                  onChange={(e) => setAmount({ ...amount, [key]: clampEntry(e.target.value, SHIFT_MAX[key]) })}
                />
              </label>
            ))}
          </div>
        </div>
      )}
      {mode === "set" && (
        <div className="vyn-row">
          <label>
            Date <input type="date" value={date} onChange={(e) => setDate(e.target.value)} />
          </label>
          <label>
            Time <input type="time" step={1} value={time} onChange={(e) => setTime(e.target.value)} />
          </label>
        </div>
      )}
      {mode === "restore" && (
        <p>
          Puts back the time the camera recorded. Use it when a photo picked up another photo's capture time in a paste,
          or to undo a Shift or Set. Lumora reads the camera's own record of the time, which none of them change.
        </p>
      )}
      {mode !== "restore" && firstMs !== null && after !== null && (
        <div className="vyn-card" aria-label="Example (first photo)">
          <h4>Example (first photo)</h4>
          <span className="vyn-mono">{formatUtc(firstMs)}</span> → <span className="vyn-mono">{after}</span>
        </div>
      )}
      <p className="vyn-muted vyn-small">
        {mode === "restore"
          ? "Restore writes DateTimeOriginal from the camera's CreateDate. For RAW files, the XMP sidecar takes the RAW's own capture time."
          : "Writes DateTimeOriginal and ModifyDate. The camera's own record (CreateDate) stays as it was, so Restore can undo this. For RAW files, changes land in an XMP sidecar."}
      </p>
    </Modal>
  );
}
