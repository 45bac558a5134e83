// Ingest dialogs hidden while their run goes on. File › Ingest from card…
// with no card given brings back the newest of them instead of a new dialog.
const hidden: { key: string; show: () => void }[] = [];

export function offerHiddenRun(key: string, show: () => void): () => void {
  withdrawHiddenRun(key);
  hidden.push({ key, show });
  return () => withdrawHiddenRun(key);
}

export function withdrawHiddenRun(key: string): void {
  const at = hidden.findIndex((h) => h.key === key);
  if (at >= 0) hidden.splice(at, 1);
}

export function showNewestHiddenRun(): boolean {
  const newest = hidden.pop();
  newest?.show();
  return !!newest;
}
