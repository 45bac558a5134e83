// Where the card-insert watcher reaches the ingest code: its registry of
// inserted cards and the per-file transfer status it remembers. The ingest
// dialog installs both; until then the watcher tells nobody.

export interface IngestCardRegistry {
  cardsLeft(paths: string[]): void;
}

let registry: IngestCardRegistry | null = null;
let forgetTransfer: ((paths: string[]) => void) | null = null;

export function setIngestCardRegistry(r: IngestCardRegistry | null): void {
  registry = r;
}

export function setTransferStatusForget(
  forget: ((underPaths: string[]) => void) | null,
): void {
  forgetTransfer = forget;
}

export function tellCardsLeft(paths: string[]): void {
  registry?.cardsLeft(paths);
}

export function forgetTransferStatusUnder(paths: string[]): void {
  forgetTransfer?.(paths);
}
