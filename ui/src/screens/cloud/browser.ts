// The gallery browser without its drawing: photo pages, selection, the
// grouping of a selection by gallery, and the texts of its transfers.
import type { CloudPhoto } from "../../cloud/types";
import { alreadyThereNote, didNotFinish, nothingNew, notSentOf, summaryLines, type UploadResult } from "../../cloud/uploadRun";

export const PAGE_SIZE = 100;
export const SEARCH_DELAY_MS = 350;
export const SCROLL_MORE_PX = 600;
export const FRESHNESS_MS = 12 * 60 * 60 * 1000;
export const FRESHNESS_TICK_MS = 30 * 60 * 1000;
export const TILE_WIDTH = 400;

export type SearchScope = "gallery" | "all";

export const UPLOAD_EXTENSIONS = [
  "jpg", "jpeg", "png", "gif", "webp", "heic", "heif", "tif", "tiff",
  "cr2", "cr3", "nef", "arw", "raf", "orf", "rw2", "dng",
];

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

// "All" only searches while there is a text.
export function effectiveScope(scope: SearchScope, search: string): SearchScope {
  return scope === "all" && search.trim() !== "" ? "all" : "gallery";
}

export interface PageRequest {
  command: "cloud_list_photos" | "cloud_search_photos";
  args: Record<string, unknown>;
}

export function pageRequest(galleryId: string, search: string, scope: SearchScope, offset: number): PageRequest {
  const text = search.trim();
  if (effectiveScope(scope, text) === "all")
    return { command: "cloud_search_photos", args: { person: text, galleryId: null, limit: PAGE_SIZE, offset } };
  return {
    command: "cloud_list_photos",
    args: { galleryId, limit: PAGE_SIZE, offset, search: text === "" ? null : text },
  };
}

export function loadedText(loaded: number, total: number, search: string, scope: SearchScope): string {
  const text = search.trim();
  if (text === "") return `${loaded} of ${total} loaded`;
  const across = effectiveScope(scope, text) === "all" ? " across all galleries" : "";
  return `${loaded} of ${total} matching "${text}" loaded${across}`;
}

// The gallery scope's button; none when everything is loaded.
export function loadMoreLabel(loaded: number, total: number): string | null {
  const rest = total - loaded;
  return rest > 0 ? `Load more (${rest} remaining)` : null;
}

export function emptyText(search: string, scope: SearchScope): string {
  const text = search.trim();
  if (text === "") return "This gallery has no photos yet.";
  return `No photos match "${text}"${effectiveScope(scope, text) === "all" ? " in any gallery" : ""}.`;
}

export function photoName(p: CloudPhoto): string {
  return p.display_name || p.photo_filename || p.original_filename || "";
}

// The names on a photo from its three lists, without repeats, sorted.
export function namedPeople(p: CloudPhoto): string[] {
  const seen = new Map<string, string>();
  for (const list of [p.approved_people, p.persons_shown, p.xmp_persons])
    for (const part of (list ?? "").split(",")) {
      const name = part.trim();
      if (name && !seen.has(name.toLowerCase())) seen.set(name.toLowerCase(), name);
    }
  return [...seen.values()].sort((a, b) => a.localeCompare(b));
}

export function peopleLabel(names: string[]): string | null {
  if (names.length === 0) return null;
  return names.length === 1 ? names[0] : `${names.length} named`;
}

export function extensionLabel(p: CloudPhoto): string {
  const name = p.original_filename || p.photo_filename || p.display_name || p.photo_url || "";
  const dot = name.lastIndexOf(".");
  return dot >= 0 && dot < name.length - 1 ? name.slice(dot + 1).toUpperCase() : "";
}

export interface Selection {
  ids: Set<string>;
  anchor: number | null;
}

export interface ClickKeys {
  ctrl: boolean;
  shift: boolean;
}

// A click on the photo at index of the loaded list.
export function clickSelection(sel: Selection, index: number, ids: string[], keys: ClickKeys): Selection {
  const id = ids[index];
  if (keys.shift && sel.anchor !== null) {
    const [from, to] = sel.anchor <= index ? [sel.anchor, index] : [index, sel.anchor];
    const next = keys.ctrl ? new Set(sel.ids) : new Set<string>();
    for (let i = from; i <= to; i++) next.add(ids[i]);
    return { ids: next, anchor: sel.anchor };
  }
  if (keys.ctrl) {
    const next = new Set(sel.ids);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    return { ids: next, anchor: index };
  }
  return { ids: new Set([id]), anchor: index };
}

export function toggleAll(sel: Selection, ids: string[]): Selection {
  const all = ids.length > 0 && ids.every((id) => sel.ids.has(id));
  return all ? { ids: new Set(), anchor: sel.anchor } : { ids: new Set(ids), anchor: sel.anchor };
}

// The photo the viewer opens on: the anchor, else the first selected, else the first.
export function viewerStart(photos: CloudPhoto[], sel: Selection): number {
  if (photos.length === 0) return -1;
  if (sel.anchor !== null && sel.anchor < photos.length) return sel.anchor;
  const first = photos.findIndex((p) => sel.ids.has(p.photo_id));
  return first >= 0 ? first : 0;
}

export interface GalleryGroup {
  galleryId: string;
  photoIds: string[];
}

// The selected photos by gallery, in the order the galleries first appear.
export function groupsByGallery(photos: CloudPhoto[], selected: Set<string>, currentGallery: string): GalleryGroup[] {
  const groups = new Map<string, string[]>();
  for (const p of photos) {
    if (!selected.has(p.photo_id)) continue;
    const g = p.gallery_id || currentGallery;
    const list = groups.get(g) ?? [];
    list.push(p.photo_id);
    groups.set(g, list);
  }
  return [...groups].map(([galleryId, photoIds]) => ({ galleryId, photoIds }));
}

export const photoCount = (groups: readonly GalleryGroup[]) => groups.reduce((n, g) => n + g.photoIds.length, 0);

export interface DownloadResult {
  downloaded: number;
  failed: string[];
  dest_dir: string;
}

export type Notice = { text: string; error: boolean };

export function downloadAllNotice(r: DownloadResult): Notice {
  if (r.failed.length > 0)
    return { text: `Downloaded ${r.downloaded} — ${r.failed.length} failed (first: ${r.failed[0]})`, error: true };
  return { text: `Downloaded ${plural(r.downloaded, "photo")} to ${r.dest_dir}`, error: false };
}

// A selection over several galleries goes one gallery at a time; a gallery
// whose call fails stops it there, and the notice keeps what was done before.
export interface GroupsStopped {
  error: string;
  // The photos of every group, done or not.
  total: number;
}

export function downloadSelectionNotice(results: DownloadResult[], stopped: GroupsStopped | null = null): Notice {
  const downloaded = results.reduce((n, r) => n + (r.downloaded || 0), 0);
  const failed = results.flatMap((r) => r.failed ?? []);
  const dest = results.length > 0 ? results[results.length - 1].dest_dir : "";
  if (stopped) {
    if (downloaded === 0 && failed.length === 0) return { text: `Download failed: ${stopped.error}`, error: true };
    const also = failed.length > 0 ? ` (${failed.length} more failed)` : "";
    return {
      text: `Downloaded ${downloaded} of ${plural(stopped.total, "photo")} to ${dest}${also}, then the download failed: ${stopped.error}`,
      error: true,
    };
  }
  if (failed.length > 0) return { text: `Downloaded ${downloaded} — ${failed.length} failed`, error: true };
  return { text: `Downloaded ${plural(downloaded, "photo")} to ${dest}`, error: false };
}

export function singleDownloadNotice(r: DownloadResult): Notice {
  if (r.downloaded === 1 && r.failed.length === 0) return { text: `Saved to ${r.dest_dir}`, error: false };
  return { text: `Download failed: ${r.failed[0] ?? "unknown error"}`, error: true };
}

// A failure text starts with the photo's id; the person is shown the reason.
export function withoutLeadingId(text: string): string {
  return text.replace(/^[0-9a-fA-F-]{32,36}: /, "");
}

export function deleteNotice(deleted: number, failed: string[], stopped: GroupsStopped | null = null): Notice {
  if (stopped) {
    if (deleted === 0 && failed.length === 0) return { text: `Delete failed: ${stopped.error}`, error: true };
    const also = failed.length > 0 ? ` (${failed.length} more failed: ${withoutLeadingId(failed[0])})` : "";
    return {
      text: `Deleted ${deleted} of ${plural(stopped.total, "photo")}${also}, then the delete failed: ${stopped.error}`,
      error: true,
    };
  }
  if (failed.length > 0)
    return { text: `Deleted ${deleted} — ${failed.length} failed: ${withoutLeadingId(failed[0])}`, error: true };
  return { text: `Deleted ${plural(deleted, "photo")}`, error: false };
}

export type DeleteTarget = { kind: "photos"; count: number } | { kind: "gallery"; title: string };

export function deleteBody(target: DeleteTarget): string {
  const what =
    target.kind === "photos"
      ? plural(target.count, "photo")
      : `the gallery "${target.title}" and ALL its photos`;
  return `This permanently deletes ${what} from Lumora Cloud, including face-match data. This cannot be undone.`;
}

export function confirmsDelete(typed: string): boolean {
  return typed.trim().toLowerCase() === "delete";
}

export interface TransferProgress {
  kind?: string;
  done?: number;
  total?: number;
  failed?: number;
  filename?: string;
  note?: string;
}

export function progressToastText(kind: "download" | "delete", p: TransferProgress): string {
  let text = p.note
    ? `${p.note}…`
    : `${kind === "download" ? "Downloading" : "Deleting"} ${p.done ?? 0}/${p.total ?? 0}`;
  if ((p.failed ?? 0) > 0) text += ` (${p.failed} failed)`;
  if (p.filename) text += ` — ${p.filename}`;
  return text;
}

// The screen's word on an upload that answered.
export function uploadNotice(r: UploadResult, total: number, title: string, tagwise: boolean): Notice {
  if (didNotFinish(r)) {
    let text = `${r.stopped ? "Upload stopped." : "Upload didn't finish."} ${summaryLines(r, total, title).join(" ")}`;
    if (notSentOf(r, total) > 0) text += " Upload them again when you're ready. Photos already in the gallery are skipped.";
    return { text, error: (r.unsaved || 0) > 0 || r.failed.length > 0 };
  }
  const note = alreadyThereNote(r.already_there);
  if (r.failed.length > 0)
    return {
      text: `Uploaded ${r.uploaded} of ${total} — ${r.failed.length} failed (first: ${r.failed[0]})${note}`,
      error: true,
    };
  if (nothingNew(r))
    return {
      text: `Nothing was uploaded: "${title}" already has ${total === 1 ? "that photo" : `all ${total} photos`}.`,
      error: false,
    };
  return {
    text: `Uploaded ${plural(r.uploaded, "photo")}${tagwise ? " — Tagwise is processing them now" : ""}${note}`,
    error: false,
  };
}

// "Download photo" / "Delete 3 photos…" of the context menu.
export function menuCountLabel(verb: string, count: number, ellipsis: boolean): string {
  return `${verb} ${count === 1 ? "photo" : `${count} photos`}${ellipsis ? "…" : ""}`;
}
