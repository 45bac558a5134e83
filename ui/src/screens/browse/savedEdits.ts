// Which listed photos have a saved crop and saved adjustments, for the cards'
// edit marker; read again for the photos an action or a viewer changed.
import { useCallback, useEffect, useState } from "react";
import { readSavedEdits } from "./browseHooks";

export interface SavedEdits {
  crops: Set<string>;
  adjustments: Set<string>;
}

// The sets with the answer for these paths replacing what was known of them.
export function mergeSavedEdits(prev: SavedEdits, paths: readonly string[], answer: SavedEdits): SavedEdits {
  const crops = new Set(prev.crops);
  const adjustments = new Set(prev.adjustments);
  for (const p of paths) {
    crops.delete(p);
    adjustments.delete(p);
  }
  for (const p of answer.crops) crops.add(p);
  for (const p of answer.adjustments) adjustments.add(p);
  return { crops, adjustments };
}

export function useSavedEdits(paths: readonly string[]) {
  const [edits, setEdits] = useState<SavedEdits>({ crops: new Set(), adjustments: new Set() });
  const refresh = useCallback(async (some: readonly string[]) => {
    if (some.length === 0) return;
    const answer = await readSavedEdits([...some]).catch(() => null);
    if (answer) setEdits((prev) => mergeSavedEdits(prev, some, answer));
  }, []);
  useEffect(() => {
    void refresh(paths);
  }, [paths, refresh]);
  return { edits, refresh };
}
