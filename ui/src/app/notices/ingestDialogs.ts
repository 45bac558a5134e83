// The list of open ingest dialogs. A new card goes to a dialog that has not
// started yet instead of opening a second one.

export interface IngestDialogEntry {
  key: string;
  initialSource: string | null;
  started: boolean;
  autoStart: boolean;
}

export function openIngest(
  entries: IngestDialogEntry[],
  source: string | null,
  autoStart: boolean,
  newKey: () => string,
): IngestDialogEntry[] {
  const waiting = entries.find((e) => !e.started);
  if (waiting) {
    if (!source) return entries;
    return entries.map((e) =>
      e === waiting ? { ...e, initialSource: source } : e,
    );
  }
  return [
    ...entries,
    { key: newKey(), initialSource: source, started: false, autoStart },
  ];
}

export function ingestAutoOnInsert(value: unknown): boolean {
  return value === "true" || value === "1" || value === "on";
}
