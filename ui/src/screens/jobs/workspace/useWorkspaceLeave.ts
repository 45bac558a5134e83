// Leaving the workspace for where it was opened from: "← Back", the close
// button and Escape ask first when the panel holds edits, and so does the
// app's own navigation through the dirty-editor guard.
import { useEffect, useState, type RefObject } from "react";
import type { NavigateFunction } from "react-router";
import { OPEN_FOLDER_KEY } from "../../../app/notices/openWith";
import { registerDirtyEditor } from "../../../core/guard";
import { storageSet } from "../../../core/storage";
import { leaveTarget, type Origin } from "../../../jobs/workspace/rules";
import type { PhotoMetadataHandle } from "../../../metadata/PhotoMetadataPanel";

export function useWorkspaceLeave({
  origin,
  jobId,
  sourceFolder,
  navigate,
  panel,
}: {
  origin: Origin;
  jobId: number;
  sourceFolder: string | null;
  navigate: NavigateFunction;
  panel: RefObject<PhotoMetadataHandle | null>;
}) {
  const [leaving, setLeaving] = useState(false);

  const leaveNow = () => {
    const target = leaveTarget(origin, jobId, sourceFolder);
    if (target.kind === "history") navigate(-1);
    else if (target.kind === "gallery") {
      if (target.folder) storageSet(OPEN_FOLDER_KEY, target.folder);
      navigate("/browse");
    } else navigate(target.path);
  };

  const leave = () => {
    if (panel.current?.isDirty()) setLeaving(true);
    else leaveNow();
  };

  useEffect(
    () =>
      registerDirtyEditor({
        isDirty: () => panel.current?.isDirty() ?? false,
        label: "Tagwise review",
        prompt: {
          title: "Unsaved changes",
          body: "This photo has edits that haven't been written to the file yet.",
          stayLabel: "Cancel",
          leaveLabel: "Discard",
        },
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  const stay = () => setLeaving(false);
  const discard = () => {
    setLeaving(false);
    leaveNow();
  };
  const saveAndClose = () => {
    void (async () => {
      const ok = (await panel.current?.saveNow()) ?? true;
      setLeaving(false);
      if (ok) leaveNow();
    })();
  };

  return { leaving, leave, stay, discard, saveAndClose };
}
