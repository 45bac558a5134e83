// The preview's lines of text built from the catalog's records.
import { formatCount, pluralS } from "../../../catalog/format";
import { captureDate } from "../grid/rules";
import type { CatalogInstanceView } from "../types";

export function dimensionsLine(width: number | null, height: number | null, captureAt: number | null): string {
  const size = width && height ? `${width} × ${height}` : "Dimensions unknown";
  return `${size} · ${captureDate(captureAt)}`;
}

export const pendingLine = (n: number): string =>
  `${formatCount(n)} edit${pluralS(n)} waiting to write back — applies when the drive connects.`;

/** The drive label and the folders above the file, as "SSD › Shoots › Day 1". */
export function folderTrail(instance: CatalogInstanceView): string {
  const folders = instance.rel_path.split("/").slice(0, -1).filter((p) => p !== "");
  return [instance.volume_label, ...folders].join(" › ");
}

/** The save dialog's name for an exported preview: the file's stem, or "photo". */
export function previewExportName(filename: string | undefined): string {
  const name = filename ?? "";
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  return `${stem || "photo"}_preview.jpg`;
}

/** The folder of an absolute file path ("/" for a file at the top). */
export function parentFolder(path: string): string {
  const cut = path.lastIndexOf("/");
  return cut > 0 ? path.slice(0, cut) : "/";
}
