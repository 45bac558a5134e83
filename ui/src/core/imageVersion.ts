// Per-path image versions: thumbnails add the version to their address, so a
// photo that was turned is fetched again instead of shown from the cache.
const versions = new Map<string, number>();
const watchers = new Set<() => void>();

export function imageVersion(path: string): number {
  return versions.get(path) ?? 0;
}

export function bumpImageVersions(paths: readonly string[]): void {
  if (paths.length === 0) return;
  for (const p of paths) versions.set(p, (versions.get(p) ?? 0) + 1);
  for (const w of [...watchers]) w();
}

export function watchImageVersions(cb: () => void): () => void {
  watchers.add(cb);
  return () => watchers.delete(cb);
}
