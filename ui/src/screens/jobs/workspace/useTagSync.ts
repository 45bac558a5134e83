// The sync records the decided names as the photos' tags; writing them into
// the files is the photographer's call after opening (asked once, here or
// left to Embed), and after Reprocess goes through the same template
// stamping as Embed.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { invoke } from "../../../core/invoke";
import type { JobPhoto } from "../../../jobs/model";
import {
  photosToWrite,
  stampFieldsText,
  stampPhotos,
  tagSync,
  type ActionEnv,
  type StampTemplateField,
  type WriteAsk,
} from "../../../jobs/workspace/actions";
import type { Detection } from "../../../jobs/workspace/rules";
import type { PhotoMetadataHandle } from "../../../metadata/PhotoMetadataPanel";
import type { ShowToast } from "../../../runners/env";

export function useTagSync({
  env,
  showToast,
  jobId,
  photos,
  dets,
  loadPhotos,
  panel,
}: {
  env: ActionEnv;
  showToast: ShowToast;
  jobId: number;
  photos: readonly JobPhoto[];
  dets: readonly Detection[];
  loadPhotos: () => Promise<unknown>;
  panel: RefObject<PhotoMetadataHandle | null>;
}) {
  const [writeAsk, setWriteAsk] = useState<WriteAsk | null>(null);
  const synced = useRef(false);

  const runSync = useCallback(
    async (ps: readonly JobPhoto[], ds: readonly Detection[], failPrefix: string, ask: boolean) => {
      const result = await tagSync(env, ps, ds);
      if (result.failed !== null) showToast(`${failPrefix}: ${result.failed}`, "error");
      const ids = photosToWrite(ps, result.added);
      if (ids.length === 0) return;
      if (ask) {
        const effective = await invoke<{ set?: { fields?: StampTemplateField[] } }>("templates_effective_for_job", {
          jobId,
        }).catch(() => null);
        setWriteAsk({ photoIds: ids, fields: stampFieldsText(effective?.set?.fields ?? null) });
        return;
      }
      await stampPhotos(env, jobId, ids);
      await loadPhotos();
    },
    [env, showToast, jobId, loadPhotos],
  );

  // The first time both lists are filled, the decided names become tags.
  useEffect(() => {
    if (synced.current || photos.length === 0 || dets.length === 0) return;
    synced.current = true;
    void runSync(photos, dets, "Tag sync failed", true);
  }, [photos, dets, runSync]);

  const answerWriteAsk = async (write: boolean) => {
    const ask = writeAsk;
    setWriteAsk(null);
    if (!ask || !write) return;
    await stampPhotos(env, jobId, ask.photoIds);
    await Promise.all([loadPhotos(), panel.current?.refreshTags()]);
  };

  return { writeAsk, runSync, answerWriteAsk };
}
