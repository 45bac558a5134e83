// The rules behind the catalog's dialogs, kept apart from React: the folder
// chooser's tree and checks, the folders it hands to the runner, the rescaled
// preview estimate, and how the pending list shows its values.
import { formatCount } from "../format";

// ---- Folder chooser ----

export interface ScanDirEntry {
  rel_path: string;
  name: string;
  depth: number;
}

export interface FolderNode {
  path: string;
  name: string;
  depth: number;
  children: FolderNode[];
}

const byName = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

/**
 * The scan's folders as a tree; a folder whose parent is not listed is a top
 * entry. The file system lists folders in no useful order, so each level is
 * shown by name, "Game 2" before "Game 10".
 */
export function buildFolderTree(entries: readonly ScanDirEntry[]): FolderNode[] {
  const nodes = new Map<string, FolderNode>();
  for (const e of entries) {
    if (typeof e?.rel_path !== "string" || e.rel_path === "" || nodes.has(e.rel_path)) continue;
    nodes.set(e.rel_path, {
      path: e.rel_path,
      name: typeof e.name === "string" && e.name !== "" ? e.name : lastPart(e.rel_path),
      depth: Number(e.depth) || 0,
      children: [],
    });
  }
  const top: FolderNode[] = [];
  for (const node of nodes.values()) {
    const cut = node.path.lastIndexOf("/");
    const parent = cut > 0 ? nodes.get(node.path.slice(0, cut)) : undefined;
    if (parent) parent.children.push(node);
    else top.push(node);
  }
  const sort = (list: FolderNode[]) => {
    list.sort((a, b) => byName.compare(a.name, b.name));
    for (const n of list) sort(n.children);
  };
  sort(top);
  return top;
}

/** Every folder of the tree, parents before their children. */
export function allFolders(tree: readonly FolderNode[]): FolderNode[] {
  const out: FolderNode[] = [];
  const walk = (list: readonly FolderNode[]) => {
    for (const n of list) {
      out.push(n);
      walk(n.children);
    }
  };
  walk(tree);
  return out;
}

/** The folders that start open: those directly in the chosen root. */
export function initiallyOpen(tree: readonly FolderNode[]): Set<string> {
  return new Set(allFolders(tree).filter((n) => n.depth === 1).map((n) => n.path));
}

const lastPart = (path: string) => path.slice(path.lastIndexOf("/") + 1);

// Below by path, not by place in the tree: cataloguing a folder takes in
// everything inside it, listed parent or not.
const isBelow = (path: string, parent: string) => path.startsWith(`${parent}/`);

/** A folder inside a checked one: shown checked, and not checkable itself. */
export function coveredByParent(checked: ReadonlySet<string>, path: string): boolean {
  for (const c of checked) if (isBelow(path, c)) return true;
  return false;
}

/** Checking a folder takes the place of every checked folder below it. */
export function checkFolder(checked: ReadonlySet<string>, path: string): Set<string> {
  if (coveredByParent(checked, path)) return new Set(checked);
  const next = new Set([...checked].filter((c) => !isBelow(c, path)));
  next.add(path);
  return next;
}

export function uncheckFolder(checked: ReadonlySet<string>, path: string): Set<string> {
  const next = new Set(checked);
  next.delete(path);
  return next;
}

const sameName = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

export interface SelectAllOffer {
  name: string;
  count: number;
  paths: string[];
}

/**
 * The select-all offer after checking a folder named `name`: every folder of
 * that name, when there are at least two and one of them is not included yet.
 */
export function selectAllOffer(
  folders: readonly FolderNode[],
  checked: ReadonlySet<string>,
  name: string,
): SelectAllOffer | null {
  const named = folders.filter((f) => sameName(f.name, name));
  if (named.length < 2) return null;
  const open = named.some((f) => !checked.has(f.path) && !coveredByParent(checked, f.path));
  return open ? { name, count: named.length, paths: named.map((f) => f.path) } : null;
}

export const selectAllLabel = (o: SelectAllOffer) =>
  `Select all ${formatCount(o.count)} folders named “${o.name}”`;

export function checkAll(checked: ReadonlySet<string>, paths: readonly string[]): Set<string> {
  // Parents first, so a folder inside another of the same name is taken in by it.
  return [...paths]
    .sort((a, b) => a.split("/").length - b.split("/").length)
    .reduce<Set<string>>((acc, p) => checkFolder(acc, p), new Set(checked));
}

export const addFoldersLabel = (count: number) =>
  count > 0
    ? `Add ${formatCount(count)} folder${count === 1 ? "" : "s"} to Catalog`
    : "Add folders to Catalog";

export interface IngestFolder {
  root: string;
  label: string;
}

/** The ingests of the checked folders, in path order, under the chooser's root. */
export function foldersToIngest(root: string, checked: Iterable<string>): IngestFolder[] {
  // In a path from "/" a backslash is only a character of a name, never a separator.
  const back = !root.startsWith("/") && root.includes("\\");
  const sep = back ? "\\" : "/";
  const base = root.replace(back ? /[/\\]+$/ : /\/+$/, "");
  return [...checked].sort().map((rel) => ({
    root: `${base}${sep}${back ? rel.replace(/\//g, "\\") : rel}`,
    label: rel.split("/").filter(Boolean).slice(-2).join("/"),
  }));
}

// ---- Preview estimate ----

export interface EstimateResult {
  files_seen: number;
  groups: number;
  sampled: number;
  avg_preview_bytes: number;
  avg_thumb_bytes: number;
  est_total_bytes: number;
  preview_dim: number;
  preview_quality: number;
}

export const PREVIEW_DIMS = ["1600", "2048", "2560", "3072"] as const;
export const PREVIEW_QUALITIES = ["75", "80", "85"] as const;

const QUALITY_FACTORS: Record<string, number> = { "75": 0.85, "80": 1, "85": 1.3 };
const qualityFactor = (q: unknown) => QUALITY_FACTORS[String(q)] ?? 1;
const num = (v: unknown) => (Number.isFinite(Number(v)) ? Number(v) : 0);

/**
 * The estimate's size at other chip values without sampling again: only the
 * preview part scales, by the square of the edge and the quality factor.
 */
export function rescaledEstimate(est: EstimateResult, dim: string, quality: string): number {
  const sampledDim = num(est.preview_dim);
  const chosenDim = num(dim);
  // An answer without its own edge cannot be scaled; it is shown as sampled.
  const edge = sampledDim > 0 && chosenDim > 0 ? (chosenDim / sampledDim) ** 2 : 1;
  const preview =
    (num(est.avg_preview_bytes) * edge * qualityFactor(quality)) / qualityFactor(est.preview_quality);
  return Math.round((preview + num(est.avg_thumb_bytes)) * num(est.groups));
}

// ---- Pending edits ----

export interface PendingEdit {
  id: number;
  asset_id: number;
  filename: string;
  field_id: string;
  label: string;
  value: unknown;
  status: string;
  error: string | null;
  source?: string;
  created_at?: string;
}

const asText = (v: unknown): string => (typeof v === "string" ? v : JSON.stringify(v));

/** A queued value (its stored JSON text) as the pending list shows it. */
export function pendingValueText(stored: unknown): string {
  if (stored === null || stored === undefined || stored === "") return "—";
  if (typeof stored !== "string") return asText(stored);
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return stored;
  }
  if (value === null || value === "") return "—";
  if (Array.isArray(value)) {
    // An emptied list is a cleared field.
    const parts = value.filter((v) => v !== null && v !== "").map(asText);
    return parts.length > 0 ? parts.join(", ") : "—";
  }
  return asText(value);
}

export const pendingName = (e: Pick<PendingEdit, "filename" | "asset_id">) =>
  e.filename ? e.filename : `Asset ${e.asset_id}`;

export const pendingLine = (e: Pick<PendingEdit, "label" | "value">) =>
  `${e.label}: ${pendingValueText(e.value)}`;

export interface ConflictCard {
  assetId: number;
  name: string;
  edits: PendingEdit[];
}

/** The edits held on a conflict, one card per asset in first-seen order, and the rest. */
export function splitPending(list: readonly PendingEdit[]): {
  conflicts: ConflictCard[];
  others: PendingEdit[];
} {
  const cards = new Map<number, ConflictCard>();
  const others: PendingEdit[] = [];
  for (const e of list) {
    if (e.status !== "conflict") {
      others.push(e);
      continue;
    }
    let card = cards.get(e.asset_id);
    if (!card) {
      card = { assetId: e.asset_id, name: pendingName(e), edits: [] };
      cards.set(e.asset_id, card);
    }
    card.edits.push(e);
  }
  return { conflicts: [...cards.values()], others };
}

/** The status chip of a line outside the conflicts. */
export const pendingChip = (status: string) =>
  status === "approved" || status === "failed" ? status : "waiting";
