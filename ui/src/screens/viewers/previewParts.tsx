// Pieces of the preview window kept apart from its layout: the saved-edit
// badges, the managed preview, the identification filter and its chips.
import { useCallback, useEffect, useMemo, useState, type ReactNode } from "react";

import { invoke, listen, localFileUrl } from "../../core/bridge";
import { imageVersion } from "../../core/imageVersion";
import type { ScannedFile } from "../../photos/scannedFile";
import {
  filterCounts,
  ID_FILTERS,
  landOnFilter,
  managedPreviewWanted,
  matchClasses,
  matchesFilter,
  type IdFilter,
  type MatchFace,
} from "./previewLogic";

function folderOf(path: string): string {
  const at = path.lastIndexOf("/");
  return at > 0 ? path.slice(0, at) : "/";
}

// Whether the photo has a saved crop and saved adjustments; read again when
// `version` changes (after edits are saved or the photo is turned).
export function useEditBadges(path: string | null, version: number) {
  const [badges, setBadges] = useState({ cropped: false, edited: false });
  const [turned, setTurned] = useState(0);
  useEffect(
    () =>
      listen("photos-rotated", (payload) => {
        const paths = (payload as { paths?: unknown } | null)?.paths;
        if (path && Array.isArray(paths) && paths.includes(path)) setTurned((n) => n + 1);
      }),
    [path],
  );
  useEffect(() => {
    setBadges({ cropped: false, edited: false });
    if (!path) return;
    let live = true;
    const has = (v: unknown) => v !== null && v !== undefined;
    void Promise.all([
      invoke("crops_get", { filePath: path }).then(has, () => false),
      invoke("adjust_get", { filePath: path }).then(has, () => false),
    ]).then(([cropped, edited]) => live && setBadges({ cropped, edited }));
    return () => {
      live = false;
    };
  }, [path, version, turned]);
  return badges;
}

// The managed preview of the current photo, fetched once per photo.
export function useManagedPreview(file: ScannedFile | undefined) {
  const [urls, setUrls] = useState<Map<string, string | null>>(new Map());
  const path = file?.file_path ?? null;
  const wanted = file ? managedPreviewWanted(file) : false;
  useEffect(() => {
    if (!path || !wanted || urls.has(path)) return;
    setUrls((m) => new Map(m).set(path, null));
    void invoke<string | null>("browse_managed_preview", { filePath: path }).then(
      (p) =>
        p &&
        setUrls((m) => new Map(m).set(path, localFileUrl(p) + "?v=" + imageVersion(path))),
      () => {},
    );
  }, [path, wanted, urls]);
  return path ? (urls.get(path) ?? null) : null;
}

// The identification results of the viewed photo's folder: the job made from
// that folder and its faces; no job, or none of these commands, means none.
export function useIdentification(files: readonly ScannedFile[], path: string | null) {
  const folder = path ? folderOf(path) : null;
  const [faces, setFaces] = useState<MatchFace[] | null>(null);
  useEffect(() => {
    setFaces(null);
    if (!folder) return;
    let live = true;
    void invoke<{ id: number }[]>("jobs_for_source_folder", { path: folder })
      .then(async (jobs) => {
        const job = Array.isArray(jobs) ? jobs[0] : undefined;
        if (!job) return;
        const rows = await invoke<MatchFace[]>("processing_list_review_queue", { jobId: job.id });
        if (live) setFaces(Array.isArray(rows) ? rows : []);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [folder]);
  const classes = useMemo(() => matchClasses(faces ?? []), [faces]);
  const [filter, setFilter] = useState<IdFilter>("all");
  const active = faces !== null && faces.length > 0;
  const passes = useCallback(
    (p: string) => !active || matchesFilter(classes, p, filter),
    [active, classes, filter],
  );
  const paths = useMemo(() => files.map((f) => f.file_path), [files]);
  const counts = useMemo(() => filterCounts(classes, paths), [classes, paths]);
  return { active, filter: active ? filter : "all", setFilter, passes, counts, paths, classes };
}

export type Identification = ReturnType<typeof useIdentification>;

// The filter chips; choosing one lands on the first matching photo when the
// current one does not match.
export function IdentificationChips({
  id,
  index,
  onLand,
}: {
  id: Identification;
  index: number;
  onLand: (index: number) => void;
}): ReactNode {
  if (!id.active) return null;
  return (
    <span className="viewer-id-chips" role="group" aria-label="Identification filter">
      {ID_FILTERS.map((f) => (
        <button
          key={f.id}
          type="button"
          data-id-filter={f.id}
          aria-pressed={id.filter === f.id}
          title={f.tooltip}
          onClick={() => {
            id.setFilter(f.id);
            const at = landOnFilter(index, id.paths, (p) => matchesFilter(id.classes, p, f.id));
            if (at !== null && at !== index) onLand(at);
          }}
        >
          {f.label} {id.counts[f.id]}
        </button>
      ))}
    </span>
  );
}
