// The card-insert watcher: polls the mounted volumes and mount points and
// tells the page when cards or drives come and go.
import type { Invoke } from "../../runners/env";
import { forgetTransferStatusUnder, tellCardsLeft } from "./ingestHooks";

export const CARD_POLL_MS = 2500;

interface Volume {
  path: string;
}

export function createCardWatcher(
  invoke: Invoke,
  raise: (name: string, detail?: unknown) => void,
) {
  let known: Set<string> | null = null;
  let mounts: string[] = [];
  let mountText = "";
  let inRound = false;

  async function round(): Promise<void> {
    if (inRound) return;
    inRound = true;
    try {
      await compare();
    } finally {
      inRound = false;
    }
  }

  async function compare(): Promise<void> {
    let volumes: Volume[];
    let mountList: string[] | null;
    try {
      [volumes, mountList] = await Promise.all([
        invoke<Volume[]>("browse_list_volumes"),
        invoke<string[]>("browse_mount_points").catch(() => null),
      ]);
    } catch {
      return;
    }
    if (!Array.isArray(volumes)) return;
    if (!Array.isArray(mountList)) mountList = null;
    const paths = volumes.map((v) => v.path);

    if (known === null) {
      known = new Set(paths);
      if (mountList) {
        mounts = mountList;
        mountText = mountList.join("\n");
      }
      raise("vyn:volumes-changed", volumes);
      return;
    }

    const before = known;
    const now = new Set(paths);
    const newVolumes = volumes.filter((v) => !before.has(v.path));
    const left = [...before].filter((p) => !now.has(p));
    const added = newVolumes.map((v) => v.path);
    const setChanged = newVolumes.length > 0 || left.length > 0;
    if (setChanged) {
      tellCardsLeft(left);
      raise("vyn:volumes-changed", volumes);
      known = now;
    }

    // An unreadable mount list is unknown, not empty: it is compared next round.
    let mountsChanged = false;
    if (mountList) {
      const text = mountList.join("\n");
      if (text !== mountText) {
        mountsChanged = true;
        const previous = new Set(mounts);
        for (const m of mountList)
          if (!previous.has(m) && !added.includes(m)) added.push(m);
        mounts = mountList;
        mountText = text;
      }
    }

    if (added.length > 0) forgetTransferStatusUnder(added);
    if (setChanged || mountsChanged) raise("vyn:mounts-changed", { added });
    if (newVolumes.length > 0)
      raise("vyn:ingest-open", { source: newVolumes[0].path });
  }

  return { round };
}
