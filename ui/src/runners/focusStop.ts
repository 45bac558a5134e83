// The focus-check stop generation: every Stop adds one, and a focus sequence
// (Browse's Check focus or an ingest's chain) notes it at its start and gives
// up once it has changed. One value for the whole window.
let generation = 0;
const listeners = new Set<(generation: number) => void>();

export function focusStopGeneration(): number {
  return generation;
}

export function stopFocusChecks(): number {
  generation += 1;
  for (const listener of listeners) listener(generation);
  return generation;
}

export function focusStoppedSince(noted: number): boolean {
  return generation !== noted;
}

export function onFocusStop(listener: (generation: number) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
