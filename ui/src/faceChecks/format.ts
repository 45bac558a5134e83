// How the face checks show their numbers: percentages, colour bands and the
// verdict on a subject's self-match.
export type Tone = "success" | "warning" | "danger";

export function percent1(value: number | null | undefined): string {
  return value === null || value === undefined ? "—" : `${(value * 100).toFixed(1)}%`;
}

export function fixed2(value: number | null | undefined): string {
  return value === null || value === undefined ? "—" : value.toFixed(2);
}

export function selfMatchTone(value: number): Tone {
  if (value >= 0.95) return "success";
  if (value >= 0.75) return "warning";
  return "danger";
}

const VERDICTS: Record<Tone, string> = {
  success:
    "Pipeline is healthy. Encode/decode/transport all good. Low match scores on action photos are a model/dataset issue (sunglasses, motion, angle), not a bug.",
  warning:
    "Scores are lower than expected for self-match. Something is degrading embeddings somewhere — possibly file re-read, image format conversion, or precision loss.",
  danger:
    "Self-match score is at noise-floor levels. Embeddings round-trip is broken — encode/decode, network transport, or storage corruption. This is a code-path bug.",
};

export function selfMatchVerdict(value: number): string {
  return VERDICTS[selfMatchTone(value)];
}

export function statusTone(status: string): Tone {
  if (status === "matched") return "success";
  if (status === "no_face" || status === "missing_path" || status === "file_missing") return "warning";
  return "danger";
}

export function embeddingCountText(count: number): string {
  return `${count} ${count === 1 ? "embedding" : "embeddings"} for this subject`;
}

// The last path component, "—" without a path.
export function fileName(path: string | null): string {
  if (!path) return "—";
  const parts = path.split("/");
  return parts[parts.length - 1] || path;
}

// Photos the web view cannot draw itself; they are shown through the browse thumbnail.
export function needsRenderedThumbnail(path: string): boolean {
  return /\.(tiff?|heic|heif)$/i.test(path);
}

// Stored reference paths that name a job face rather than a file.
export function isFilePath(path: string | null): path is string {
  return !!path && path.startsWith("/");
}
