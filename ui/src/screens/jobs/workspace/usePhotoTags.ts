// The photo on screen: the subjects tagged on it and its file's tags, read
// again whenever another photo comes up.
import { useCallback, useEffect, useState } from "react";
import { invoke } from "../../../core/invoke";
import type { JobPhoto, PhotoSubjectRow } from "../../../jobs/model";
import type { IptcTag } from "../../../jobs/workspace/actions";

export function usePhotoTags(current: JobPhoto | null, setHovered: (id: number | null) => void) {
  const [photoSubjects, setPhotoSubjects] = useState<PhotoSubjectRow[]>([]);
  const [photoTags, setPhotoTags] = useState<IptcTag[]>([]);

  const loadPhotoState = useCallback(async (photo: JobPhoto | null) => {
    if (!photo) {
      setPhotoSubjects([]);
      setPhotoTags([]);
      return;
    }
    const [subs, tags] = await Promise.all([
      invoke<PhotoSubjectRow[]>("processing_list_photo_subjects", { photoId: photo.id }).catch(() => []),
      invoke<IptcTag[]>("photo_iptc_tags_list", { filePath: photo.file_path }).catch(() => []),
    ]);
    setPhotoSubjects(subs ?? []);
    setPhotoTags(tags ?? []);
  }, []);

  const currentId = current?.id ?? null;
  useEffect(() => {
    setHovered(null);
    void loadPhotoState(current);
    // Only a change of photo reloads its state.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [currentId]);

  return { photoSubjects, photoTags, setPhotoTags, loadPhotoState };
}
