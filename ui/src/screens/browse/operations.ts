// What the browse toolbar, keys and context menu do with the cards: targets,
// filter ids, protect, and the texts of their notices.
import { COLOR_LABELS as ACTION_LABELS } from "../../photos/actions";
import { fileNameOf } from "../../photos/scannedFile";
import type { Filters, Rating } from "./ordering";
import type { Card } from "./pairs";

// The labels of the shared photo actions, under the names the grid uses.
export const COLOR_LABELS = ACTION_LABELS.map((l) => ({
  name: l.id as string,
  display: l.name as string,
  color: l.color as string,
}));

export type PairsChoice = "both" | "jpeg" | "raw";

// The selected cards in grid order, or the anchor card when none is selected.
export function targetCards(
  cards: readonly Card[],
  selected: ReadonlySet<string>,
  anchor: string | null,
): Card[] {
  if (selected.size > 0)
    return cards.filter((c) => selected.has(c.file.file_path));
  const a = cards.find((c) => c.file.file_path === anchor);
  return a ? [a] : [];
}

// A right-click on a selected card of a multi-selection acts on the
// selection; anywhere else on that card alone.
export function contextTargets(
  cards: readonly Card[],
  selected: ReadonlySet<string>,
  clicked: string,
): Card[] {
  if (selected.has(clicked) && selected.size > 1)
    return cards.filter((c) => selected.has(c.file.file_path));
  const one = cards.find((c) => c.file.file_path === clicked);
  return one ? [one] : [];
}

// Every file a card stands for: its own alone with split pairs, else its group.
export function filesOf(cards: readonly Card[], splitPairs: boolean): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const c of cards)
    for (const f of splitPairs ? [c.file] : c.group.files)
      if (!seen.has(f.file_path)) {
        seen.add(f.file_path);
        out.push(f.file_path);
      }
  return out;
}

// The files of the pairs choice: a RAW+JPEG group gives one kind or both.
export function filesOfChoice(
  cards: readonly Card[],
  splitPairs: boolean,
  choice: PairsChoice,
): string[] {
  if (splitPairs || choice === "both") return filesOf(cards, splitPairs);
  const out: string[] = [];
  const seen = new Set<string>();
  for (const c of cards) {
    const pair = c.group.hasRaw && c.group.hasDirect;
    const files = pair
      ? c.group.files.filter((f) =>
          choice === "raw" ? f.kind === "raw" : f.kind !== "raw",
        )
      : c.group.files;
    for (const f of files)
      if (!seen.has(f.file_path)) {
        seen.add(f.file_path);
        out.push(f.file_path);
      }
  }
  return out;
}

export function hasRawJpegPair(cards: readonly Card[]): boolean {
  return cards.some((c) => c.group.hasRaw && c.group.hasDirect);
}

// "Pairs:" shows only for a folder with a pair and is disabled with split pairs.
export function pairsControl(
  cards: readonly Card[],
  splitPairs: boolean,
): "hidden" | "disabled" | "enabled" {
  if (!hasRawJpegPair(cards)) return "hidden";
  return splitPairs ? "disabled" : "enabled";
}

// "Yes" when any target's group is unprotected, else "No".
export function protectValue(targets: readonly Card[]): "Yes" | "No" {
  return targets.some((c) => !c.group.hasProtected) ? "Yes" : "No";
}

export interface FileFailure {
  path: string;
  error: string;
}

// One failure names its file, several give the count and the first one.
export function failureNotice(
  lead: string,
  failures: readonly FileFailure[],
): string | null {
  if (failures.length === 0) return null;
  const first = failures[0];
  const name = fileNameOf(first.path);
  if (failures.length === 1) return `${lead} ${name}: ${first.error}`;
  return `${lead} ${failures.length} files (first: ${name}: ${first.error})`;
}

// The toast of a failed XMP mirror write of ratings or colour labels.
export function xmpMirrorNotice(payload: unknown): string | null {
  const p = payload as { failed?: unknown; kind?: unknown } | null;
  if (!p || !Array.isArray(p.failed)) return null;
  const failures = p.failed
    .filter(
      (f): f is { file_path: string; error?: unknown } =>
        !!f && typeof (f as { file_path?: unknown }).file_path === "string",
    )
    .map((f) => ({ path: f.file_path, error: String(f.error ?? "") }));
  const word = p.kind === "color" ? "color label" : "rating";
  return failureNotice(`Couldn't write the ${word} to`, failures);
}

export interface ApplyOutcome {
  file_path?: unknown;
  ok?: unknown;
  error?: unknown;
  sibling_failures?: unknown;
}

// Per-file failures of a metadata apply, pair members included, each path
// once; a failure without text reads "unknown error".
export function applyFailures(answer: unknown): FileFailure[] {
  const out: FileFailure[] = [];
  const seen = new Set<string>();
  const take = (raw: ApplyOutcome) => {
    if (typeof raw?.file_path !== "string" || raw.ok !== false) return;
    if (seen.has(raw.file_path)) return;
    seen.add(raw.file_path);
    const text = typeof raw.error === "string" ? raw.error.trim() : "";
    out.push({ path: raw.file_path, error: text || "unknown error" });
  };
  for (const raw of (Array.isArray(answer) ? answer : []) as ApplyOutcome[]) {
    take(raw);
    if (Array.isArray(raw?.sibling_failures))
      for (const s of raw.sibling_failures as ApplyOutcome[]) take(s);
  }
  return out;
}

// Paths the apply wrote: the outcomes that did not fail, and their pair
// members that did not fail either.
export function applyWritten(answer: unknown): Set<string> {
  const out = new Set<string>();
  for (const raw of (Array.isArray(answer) ? answer : []) as ApplyOutcome[])
    if (typeof raw?.file_path === "string" && raw.ok === true)
      out.add(raw.file_path);
  return out;
}

export function protectVerb(value: "Yes" | "No"): string {
  return value === "Yes" ? "protect" : "unprotect";
}

// Applies a filter id of the menu and the toolbar to the filters; "deselect"
// and "selected" touch the selection or view mode only.
export function applyFilterId(f: Filters, id: string): Filters | null {
  const toggle = <T>(set: ReadonlySet<T>, v: T) => {
    const next = new Set(set);
    if (next.has(v)) next.delete(v);
    else next.add(v);
    return next;
  };
  switch (id) {
    case "all":
      return {
        viewMode: "all",
        kindFilter: "all",
        protectedFilter: "all",
        ratingFilters: new Set(),
        colorFilters: new Set(),
        blurFilter: "off",
      };
    case "selected":
      return { ...f, viewMode: "selected" };
    case "protected":
    case "unprotected":
      return {
        ...f,
        protectedFilter: f.protectedFilter === id ? "all" : id,
      };
    case "jpg":
      return { ...f, kindFilter: f.kindFilter === "direct" ? "all" : "direct" };
    case "raw":
      return { ...f, kindFilter: f.kindFilter === "raw" ? "all" : "raw" };
    case "rating_all":
      return { ...f, ratingFilters: new Set() };
    case "color_all":
      return { ...f, colorFilters: new Set() };
  }
  const rating = /^rating_([0-5])$/.exec(id);
  if (rating)
    return { ...f, ratingFilters: toggle(f.ratingFilters, Number(rating[1])) };
  const color = /^color_(.+)$/.exec(id);
  if (
    color &&
    (color[1] === "none" || COLOR_LABELS.some((l) => l.name === color[1]))
  )
    return { ...f, colorFilters: toggle(f.colorFilters, color[1]) };
  return null;
}

// What a toolbar filter button matches, for Alt-click selection.
export type FilterButton =
  | { kind: "direct" | "raw" }
  | { kind: "protected" | "unprotected" }
  | { kind: "rating"; value: number }
  | { kind: "color"; value: string };

export function matchesButton(
  card: Card,
  b: FilterButton,
  ratings: ReadonlyMap<string, Rating>,
): boolean {
  const r = ratings.get(card.file.file_path);
  switch (b.kind) {
    case "direct":
      return card.group.hasDirect;
    case "raw":
      return card.group.hasRaw;
    case "protected":
      return card.group.hasProtected;
    case "unprotected":
      return !card.group.hasProtected;
    case "rating":
      return (r?.rating ?? 0) === b.value;
    case "color":
      return (r?.label ?? "none") === b.value;
  }
}

// Alt-click: select the matching shown cards instead of filtering; with
// Ctrl or Shift they join the selection.
export function altSelect(
  shown: readonly Card[],
  b: FilterButton,
  ratings: ReadonlyMap<string, Rating>,
  current: ReadonlySet<string>,
  additive: boolean,
): Set<string> {
  const out = new Set(additive ? current : []);
  for (const c of shown)
    if (matchesButton(c, b, ratings)) out.add(c.file.file_path);
  return out;
}

export function groupCounts(cards: readonly Card[]) {
  let prot = 0;
  const groups = new Set(cards.map((c) => c.group));
  for (const g of groups) if (g.hasProtected) prot += 1;
  return {
    all: groups.size,
    protected: prot,
    unprotected: groups.size - prot,
  };
}

// Sizes of the footer: 1 KB = 1,024 bytes.
export function footerSize(bytes: number): string {
  const kb = bytes / 1024;
  if (kb < 1) return "0 KB";
  if (kb < 1024) return `${Math.floor(kb)} KB`;
  const mb = kb / 1024;
  if (mb < 1024) return `${Math.floor(mb)} MB`;
  return `${(mb / 1024).toFixed(1)} GB`;
}

// Sizes on a card: B, KB without decimals, MB with one.
export function cardSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

export function bytesOfCards(cards: readonly Card[], splitPairs: boolean) {
  let total = 0;
  for (const c of cards)
    for (const f of splitPairs ? [c.file] : c.group.files) total += f.file_size;
  return total;
}

// The footer path: the home folder dropped, long paths cut to
// first/.../last two.
export function shortFolder(path: string, home: string | null): string {
  let p = path;
  const h = home ? home.replace(/\/+$/, "") + "/" : null;
  if (h && p.startsWith(h)) p = p.slice(h.length);
  const parts = p.split("/").filter((x) => x !== "");
  const lead = p.startsWith("/") ? "/" : "";
  if (parts.length <= 4) return lead + parts.join("/");
  return lead + [parts[0], "...", ...parts.slice(-2)].join("/");
}

export function countWord(n: number, one: string, many = one + "s"): string {
  return `${n} ${n === 1 ? one : many}`;
}

// ⌘E refuses more than this many photos.
export const EXTERNAL_EDITOR_LIMIT = 100;
