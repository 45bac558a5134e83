// RAW+JPEG pairs: photos of one folder and stem shown as one card.
import {
  folderOf,
  splitName,
  type ScannedFile,
} from "../../photos/scannedFile";

const PAIRABLE_DIRECT = new Set(["jpg", "jpeg", "jpe", "jfif", "heic", "heif"]);

export interface PairGroup {
  files: ScannedFile[];
  hasRaw: boolean;
  hasDirect: boolean;
  hasProtected: boolean;
  representative: ScannedFile;
}

function pairable(f: ScannedFile): boolean {
  return (
    f.kind === "raw" ||
    (f.kind === "direct" && PAIRABLE_DIRECT.has(f.extension))
  );
}

function group(files: ScannedFile[]): PairGroup {
  return {
    files,
    hasRaw: files.some((f) => f.kind === "raw"),
    hasDirect: files.some((f) => f.kind === "direct"),
    hasProtected: files.some((f) => f.protected),
    representative: files.find((f) => f.kind === "direct") ?? files[0],
  };
}

// Groups in the order of their first member.
export function buildPairGroups(list: readonly ScannedFile[]): PairGroup[] {
  const byKey = new Map<string, ScannedFile[]>();
  const order: (ScannedFile[] | ScannedFile)[] = [];
  for (const f of list) {
    if (!pairable(f)) {
      order.push(f);
      continue;
    }
    const key =
      folderOf(f.file_path) +
      "\u0000" +
      splitName(f.file_name).stem.toLowerCase();
    let members = byKey.get(key);
    if (!members) {
      members = [];
      byKey.set(key, members);
      order.push(members);
    }
    members.push(f);
  }
  const out: PairGroup[] = [];
  for (const entry of order) {
    if (!Array.isArray(entry)) out.push(group([entry]));
    else if (entry.some((f) => f.kind === "raw")) out.push(group(entry));
    else for (const f of entry) out.push(group([f]));
  }
  return out;
}

// A card of the grid: one file, and the group it belongs to.
export interface Card {
  file: ScannedFile;
  group: PairGroup;
}

export function cardsOf(
  groups: readonly PairGroup[],
  splitPairs: boolean,
): Card[] {
  if (!splitPairs)
    return groups.map((g) => ({ file: g.representative, group: g }));
  return groups.flatMap((g) => g.files.map((file) => ({ file, group: g })));
}

const TYPE_NAMES: Record<string, string> = {
  jpeg: "jpg",
  jpe: "jpg",
  jfif: "jpg",
  tiff: "tif",
};
const typeName = (ext: string) => TYPE_NAMES[ext] ?? ext;

// "jpg nef": the representative's type, then the others' sorted.
export function pairTypeKey(card: Card): string {
  const others = card.group.files
    .filter((f) => f !== card.file)
    .map((f) => typeName(f.extension))
    .sort();
  return [typeName(card.file.extension), ...others].join(" ");
}

// The card's badge: "RAW+JPG" for a pair shown as one card.
export function pairLabel(card: Card, splitPairs: boolean): string | null {
  if (splitPairs || card.group.files.length < 2) return null;
  const direct = card.group.files.find((f) => f.kind === "direct");
  return "RAW+" + typeName(direct?.extension ?? "jpg").toUpperCase();
}
