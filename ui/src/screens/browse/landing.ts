// While an ingest writes into a folder, the grid shows only the files that
// were there when it started, those it reported ready, and those already shown.
import { folderOf, type ScannedFile } from "../../photos/scannedFile";

interface Landing {
  depth: number;
  paths: Set<string>;
}

export function createLandingSets(
  listFolder: (folder: string) => Promise<ScannedFile[]>,
) {
  const sets = new Map<string, Landing>();

  return {
    start(folder: string): void {
      const open = sets.get(folder);
      if (open) {
        open.depth++;
        return;
      }
      const landing: Landing = { depth: 1, paths: new Set() };
      sets.set(folder, landing);
      void listFolder(folder).then(
        (rows) => rows.forEach((r) => landing.paths.add(r.file_path)),
        () => {},
      );
    },
    ready(folder: string, paths: readonly string[]): void {
      const landing = sets.get(folder);
      if (landing) for (const p of paths) landing.paths.add(p);
    },
    done(folder: string): void {
      const landing = sets.get(folder);
      if (landing && --landing.depth <= 0) sets.delete(folder);
    },
    landing(folder: string | null): boolean {
      return folder !== null && sets.has(folder);
    },
    filter(rows: ScannedFile[], shown: readonly ScannedFile[]): ScannedFile[] {
      if (sets.size === 0) return rows;
      const showing = new Set(shown.map((f) => f.file_path));
      return rows.filter((r) => {
        const landing = sets.get(folderOf(r.file_path));
        return (
          !landing || landing.paths.has(r.file_path) || showing.has(r.file_path)
        );
      });
    },
  };
}
