// Shared formatting of the catalog screen: sizes, counts and plural endings.

const grouping = new Intl.NumberFormat();

const KB = 1024;
const MB = 1024 ** 2;
const GB = 1024 ** 3;

/** Sizes as the catalog shows them: "3.2 GB", "12.0 MB", "640 KB". */
export function formatCatalogSize(bytes: number): string {
  const b = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  if (b >= GB) return `${(b / GB).toFixed(1)} GB`;
  if (b >= MB) return `${(b / MB).toFixed(1)} MB`;
  return `${Math.round(b / KB)} KB`;
}

/** A count with the locale's digit grouping. */
export const formatCount = (count: number): string =>
  grouping.format(Number.isFinite(count) ? count : 0);

/** The plural ending of a word after a count: "" for exactly 1, else "s". */
export const pluralS = (count: number): string => (count === 1 ? "" : "s");
