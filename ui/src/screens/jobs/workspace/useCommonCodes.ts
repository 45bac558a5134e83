// Common codes: the folder's saved selection, else the team scope's binding;
// the set bound to the team, each code's phrase, and toggling one on the photo.
import { useCallback, useEffect, useState, type RefObject } from "react";
import { invoke } from "../../../core/invoke";
import { storageGetJson } from "../../../core/storage";
import type { JobPhoto, JobRecord } from "../../../jobs/model";
import {
  savedSelectionFor,
  selectionTeamSlots,
  type SavedFolderSelection,
  type TeamScope,
} from "../../../jobs/workspace/rules";
import type { PhotoMetadataHandle } from "../../../metadata/PhotoMetadataPanel";
import { codeLookupMap, codeSetsInUse, replaceScopeCodeSets } from "../../../rosters/codeLookup";
import { errorText, type ShowToast } from "../../../runners/env";

export function useCommonCodes({
  job,
  scope,
  showToast,
  current,
  panel,
  loadPhotoState,
}: {
  job: JobRecord | null;
  scope: TeamScope;
  showToast: ShowToast;
  current: JobPhoto | null;
  panel: RefObject<PhotoMetadataHandle | null>;
  loadPhotoState: (photo: JobPhoto | null) => Promise<void>;
}) {
  const [boundSetIds, setBoundSetIds] = useState<number[]>([]);
  const [phrases, setPhrases] = useState<Map<string, string>>(() => new Map());
  const [codeColumns, setCodeColumns] = useState<Map<string, string[]>>(() => new Map());

  const sourceFolder = job?.source_folder ?? null;
  const reloadCodes = useCallback(async () => {
    const selection = savedSelectionFor(sourceFolder, (key) => storageGetJson<SavedFolderSelection>(key));
    const ids = await codeSetsInUse(invoke, selection as { codeSetIds?: number[] } | null, scope);
    setBoundSetIds(ids);
    const map = await codeLookupMap(invoke, ids, { slots: selectionTeamSlots(selection), league: null });
    setCodeColumns(new Map([...map].map(([code, cells]) => [code, [...cells]])));
    setPhrases(new Map([...map].map(([code, cells]) => [code, cells.find((c) => c && c.trim() !== "") ?? ""])));
  }, [sourceFolder, scope]);
  useEffect(() => {
    if (job) void reloadCodes();
  }, [job, reloadCodes]);

  const chooseCodeSet = async (value: string) => {
    if (!scope) return;
    try {
      await replaceScopeCodeSets(invoke, scope, value === "" ? null : Number(value));
      await reloadCodes();
    } catch (err) {
      showToast(`Couldn't save code set: ${errorText(err)}`, "error");
    }
  };

  const toggleCode = async (code: string) => {
    if (!current || !panel.current) return;
    await panel.current.toggleCommonCode(code);
    await loadPhotoState(current);
  };

  return { boundSetIds, phrases, codeColumns, chooseCodeSet, toggleCode };
}
