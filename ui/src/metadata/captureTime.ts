// The capture-time dialog's arithmetic and texts: the shift amount, the set
// value in the form ExifTool takes, and the summary of the outcomes.
import type { WriteOutcome } from "./applyRoutine";

export type AdjustMode = "shift" | "set" | "restore";

export interface ShiftAmount {
  days: number;
  hours: number;
  minutes: number;
  seconds: number;
}

export const SHIFT_MAX: Record<keyof ShiftAmount, number> = {
  days: Number.MAX_SAFE_INTEGER,
  hours: 23,
  minutes: 59,
  seconds: 59,
};

const s = (n: number) => (n === 1 ? "" : "s");
const pad2 = (n: number) => String(n).padStart(2, "0");

// Not a whole number or negative → 0; above the maximum → the maximum.
export function clampEntry(text: string, max: number): number {
  if (!/^\s*\d+\s*$/.test(text)) return 0;
  return Math.min(Number(text), max);
}

export const shiftIsZero = (a: ShiftAmount) => a.days + a.hours + a.minutes + a.seconds === 0;

export function shiftValue(a: ShiftAmount): string {
  return `${String(a.days)} ${pad2(a.hours)}:${pad2(a.minutes)}:${pad2(a.seconds)}`;
}

// Date "YYYY-MM-DD" and time "HH:MM[:SS]" as "YYYY:MM:DD HH:MM:SS".
export function setValue(date: string, time: string): string {
  const t = /^\d{1,2}:\d{2}$/.test(time) ? `${time}:00` : time;
  return `${date.replace(/-/g, ":")} ${t}`;
}

export function utcParts(ms: number): { date: string; time: string } {
  const d = new Date(ms);
  return {
    date: `${d.getUTCFullYear()}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())}`,
    time: `${pad2(d.getUTCHours())}:${pad2(d.getUTCMinutes())}:${pad2(d.getUTCSeconds())}`,
  };
}

export const formatUtc = (ms: number) => {
  const p = utcParts(ms);
  return `${p.date} ${p.time}`;
};

export function shiftedMs(ms: number, a: ShiftAmount, subtract: boolean): number {
  const delta = ((a.days * 24 + a.hours) * 60 + a.minutes) * 60_000 + a.seconds * 1000;
  return subtract ? ms - delta : ms + delta;
}

// A set time typed in UTC, or null when the fields do not make a time.
export function setMs(date: string, time: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  const t = /^(\d{1,2}):(\d{2})(?::(\d{2}))?$/.exec(time);
  if (!m || !t) return null;
  const ms = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(t[1]), Number(t[2]), Number(t[3] ?? 0));
  return Number.isFinite(ms) ? ms : null;
}

export function titleFor(n: number): string {
  return `Adjust capture time on ${n} photo${s(n)}`;
}

export function restoreSummary(outcomes: WriteOutcome[]): { message: string; type: "success" | "error"; failed: WriteOutcome[] } {
  let restored = 0;
  let matched = 0;
  let noTime = 0;
  const failed: WriteOutcome[] = [];
  for (const o of outcomes) {
    const text = o.error ?? "";
    if (o.ok && text === "") restored++;
    else if (o.ok && text.includes("already matches")) matched++;
    else if (o.ok) restored++;
    else if (text.includes("no camera Create Date")) noTime++;
    else failed.push(o);
  }
  const sentences: string[] = [];
  if (restored) sentences.push(`Restored the camera's time on ${restored} photo${s(restored)}.`);
  if (matched) {
    sentences.push(
      `${matched} photo${s(matched)} already matched the camera's own record, so nothing changed.` +
        (restored === 0 ? " A Shift or Set from an earlier version moved that record too." : ""),
    );
  }
  if (noTime) sentences.push(`${noTime} photo${s(noTime)} had no camera time to restore from.`);
  if (failed.length) sentences.push(`${failed.length} failed.`);
  return { message: sentences.join(" "), type: restored > 0 && failed.length === 0 ? "success" : "error", failed };
}

export function adjustSummary(outcomes: WriteOutcome[]): { message: string; type: "success" | "error" } {
  const n = outcomes.length;
  const failed = outcomes.filter((o) => !o.ok).length;
  return failed > 0
    ? { message: `Adjusted ${n - failed} of ${n}. ${failed} failed.`, type: "error" }
    : { message: `Adjusted capture time on ${n} photo${s(n)}`, type: "success" };
}
