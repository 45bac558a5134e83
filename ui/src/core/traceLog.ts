// The client trace log: recent diagnostic lines of this page, read by the
// Diagnostics screen. Oldest lines go first once it holds 800.

export interface TraceEntry {
  t: number;
  cat: string;
  msg: string;
}

export const TRACE_LIMIT = 800;

const entries: TraceEntry[] = [];

export function trace(cat: string, msg: string): void {
  entries.push({ t: Date.now(), cat, msg });
  if (entries.length > TRACE_LIMIT)
    entries.splice(0, entries.length - TRACE_LIMIT);
}

export function traceEntries(): readonly TraceEntry[] {
  return entries;
}

export function clearTraceForTests(): void {
  entries.length = 0;
}
