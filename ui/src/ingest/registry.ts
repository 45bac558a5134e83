// The ingest registry: which sources each open ingest dialog holds, so two
// dialogs never copy the same card. Cards often share a label, so a card is
// told by its volume id and size, not by where it is mounted.

export interface MountedDrive {
  path: string;
  name: string;
  is_camera?: boolean;
  total_bytes: number | null;
}

// A mount as the registry sees it: where, and which card it is when known.
export interface MountedVolume {
  path: string;
  volumeId: string | null;
  size: number | null;
}

export interface HeldSource {
  path: string;
  root: string | null;
  volumeId: string | null;
  volumeSize: number | null;
  left: boolean;
}

export interface RegistryEntry {
  owner: string;
  copyDone: boolean;
  sources: HeldSource[];
}

export function normalisePath(path: string): string {
  const text = path.replace(/\\/g, "/").replace(/\/{2,}/g, "/");
  return text.length > 1 ? text.replace(/\/+$/, "") : text;
}

export function isWithin(path: string, folder: string): boolean {
  if (folder === "/") return path.startsWith("/");
  return path === folder || path.startsWith(folder + "/");
}

// The mount that holds a path: the longest mount path that is a prefix of it.
export function cardRootOf(path: string, mounts: readonly { path: string }[]): string | null {
  const p = normalisePath(path);
  let best: string | null = null;
  for (const m of mounts) {
    const root = normalisePath(m.path);
    if (root === "/" || !isWithin(p, root)) continue;
    if (best === null || root.length > best.length) best = root;
  }
  return best;
}

export function sameCard(
  a: { volumeId: string | null; size: number | null } | undefined,
  b: { volumeId: string | null; size: number | null } | undefined,
): boolean {
  if (!a || !b || !a.volumeId || !b.volumeId || a.volumeId !== b.volumeId) return false;
  return a.size === null || b.size === null || a.size === b.size;
}

function volumeAt(root: string, volumes: readonly MountedVolume[]): MountedVolume | undefined {
  return volumes.find((v) => normalisePath(v.path) === root);
}

function nested(a: string, b: string): boolean {
  return isWithin(a, b) || isWithin(b, a);
}

function relative(path: string, root: string): string {
  return path === root ? "/" : path.slice(root === "/" ? 0 : root.length);
}

export function overlapsSource(
  path: string,
  source: HeldSource,
  volumes: readonly MountedVolume[],
): boolean {
  const p = normalisePath(path);
  const s = normalisePath(source.path);
  const root = cardRootOf(p, volumes);
  const held = { volumeId: source.volumeId, size: source.volumeSize };
  if (root && source.root) {
    const now = volumeAt(root, volumes);
    if (root === source.root) {
      if (now?.volumeId && source.volumeId && !sameCard(now, held)) return false;
    } else if (sameCard(now, held) && !sameCard(volumeAt(source.root, volumes), held)) {
      // The held card came back under another mount name.
      return nested(relative(p, root), relative(s, source.root));
    }
  }
  return nested(p, s);
}

export interface TakeResult {
  ok: boolean;
  // The selected sources that another dialog holds.
  held: string[];
}

export function createIngestRegistry() {
  let entries: RegistryEntry[] = [];
  const watchers = new Set<() => void>();
  const changed = () => {
    for (const w of [...watchers]) w();
  };

  const others = (owner: string) => entries.filter((e) => e.owner !== owner);

  function heldElsewhere(owner: string, path: string, volumes: readonly MountedVolume[]): boolean {
    return others(owner).some((e) => e.sources.some((s) => overlapsSource(path, s, volumes)));
  }

  return {
    entries: (): readonly RegistryEntry[] => entries,
    subscribe(watch: () => void): () => void {
      watchers.add(watch);
      return () => void watchers.delete(watch);
    },
    heldElsewhere,
    // How many other dialogs hold sources: a change asks for a rescan.
    otherOwners: (owner: string): string[] => others(owner).map((e) => e.owner),
    take(
      owner: string,
      selected: readonly string[],
      photoPaths: readonly string[],
      volumes: readonly MountedVolume[],
    ): TakeResult {
      const held = selected.filter((p) => heldElsewhere(owner, p, volumes));
      if (held.length > 0 || photoPaths.some((p) => heldElsewhere(owner, p, volumes)))
        return { ok: false, held };
      if (!entries.some((e) => e.owner === owner)) {
        const sources = selected.map((path): HeldSource => {
          const root = cardRootOf(path, volumes);
          const volume = root ? volumeAt(root, volumes) : undefined;
          return {
            path: normalisePath(path),
            root,
            volumeId: volume?.volumeId ?? null,
            volumeSize: volume?.size ?? null,
            left: false,
          };
        });
        entries = [...entries, { owner, copyDone: false, sources }];
        changed();
      }
      return { ok: true, held: [] };
    },
    // Volume ids by card root, as ingest_volume_ids answered them.
    identify(owner: string, ids: ReadonlyMap<string, string | null>): void {
      entries = entries.map((e) =>
        e.owner !== owner
          ? e
          : {
              ...e,
              sources: e.sources.map((s) =>
                s.root && !s.volumeId && ids.get(s.root) ? { ...s, volumeId: ids.get(s.root)! } : s,
              ),
            },
      );
      changed();
    },
    copyDone(owner: string): void {
      entries = entries.map((e) =>
        e.owner === owner ? { ...e, copyDone: true, sources: e.sources.filter((s) => !s.left) } : e,
      );
      changed();
    },
    cardsLeft(roots: readonly string[]): void {
      const gone = new Set(roots.map(normalisePath));
      entries = entries.map((e) => {
        const sources = e.sources
          .map((s) => (s.root && gone.has(s.root) ? { ...s, left: true } : s))
          .filter((s) => !(e.copyDone && s.left));
        return { ...e, sources };
      });
      changed();
    },
    release(owner: string): void {
      const next = entries.filter((e) => e.owner !== owner);
      if (next.length === entries.length) return;
      entries = next;
      changed();
    },
  };
}

export type IngestRegistry = ReturnType<typeof createIngestRegistry>;

// The one registry of this page, shared by every ingest dialog.
export const ingestRegistry = createIngestRegistry();
