// The More menu's re-indexing runs: faces from the saved headshots of one
// organization or of all of them, and jersey numbers read again.
import { useEffect, useState } from "react";
import { listenWhileMounted } from "../../core/events";
import { invoke } from "../../core/invoke";
import { confirmDialog } from "../../core/nativeDialogs";
import type { ToastStore } from "../../services/toast/toastStore";
import {
  allOrgsQuestion,
  allOrgsToast,
  enrollSavedToast,
  errorText,
  reindexToast,
  type AllOrgsSum,
  type IndexHeadshotsProgress,
  type IndexHeadshotsResult,
  type Organization,
  type ReindexJerseyResult,
} from "../../people/model";
import type { IndexRun } from "./types";

const enrollOrg = (organizationId: number) =>
  invoke<IndexHeadshotsResult>("processing_enroll_existing_thumbnails", { organizationId });

export function useReindexing({
  viewedOrgId,
  localOrgs,
  showToast,
  reloadList,
}: {
  viewedOrgId: number | null;
  localOrgs: Organization[];
  showToast: ToastStore["showToast"];
  reloadList: () => void;
}) {
  const [indexRun, setIndexRun] = useState<IndexRun | null>(null);
  const [rereading, setRereading] = useState(false);

  useEffect(
    () =>
      listenWhileMounted<IndexHeadshotsProgress>("index-headshots-progress", ({ payload }) =>
        setIndexRun((run) => (run ? { ...run, progress: payload } : run)),
      ),
    [],
  );

  const indexFromSaved = async () => {
    if (viewedOrgId === null) return;
    setIndexRun({ allOrgs: false, progress: null });
    try {
      const [message, kind] = enrollSavedToast(await enrollOrg(viewedOrgId));
      showToast(message, kind);
      reloadList();
    } catch (err) {
      showToast(`Bulk enroll failed: ${errorText(err)}`, "error");
    } finally {
      setIndexRun(null);
    }
  };

  const indexFromSavedAllOrgs = async () => {
    const list = localOrgs;
    if (list.length === 0 || !(await confirmDialog(allOrgsQuestion(list.length)))) return;
    setIndexRun({ allOrgs: true, progress: null });
    const sum: AllOrgsSum = { created: 0, total: 0, no_face: 0, errored: 0, done: 0, failed: 0 };
    for (const o of list) {
      try {
        const r = await enrollOrg(o.id);
        sum.created += r.created;
        sum.total += r.total;
        sum.no_face += r.no_face;
        sum.errored += r.errored;
        sum.done += 1;
      } catch (err) {
        sum.failed += 1;
        showToast(`${o.name}: ${errorText(err)}`, "error");
      }
    }
    setIndexRun(null);
    const [message, kind] = allOrgsToast(sum, list.length);
    showToast(message, kind);
    reloadList();
  };

  const rereadJerseyNumbers = async () => {
    if (viewedOrgId === null) return;
    setRereading(true);
    try {
      const [message, kind] = reindexToast(
        await invoke<ReindexJerseyResult>("processing_reindex_jersey_numbers", { organizationId: viewedOrgId }),
      );
      showToast(message, kind);
      reloadList();
    } catch (err) {
      showToast(`Reindex failed: ${errorText(err)}`, "error");
    } finally {
      setRereading(false);
    }
  };

  return { indexRun, rereading, indexFromSaved, indexFromSavedAllOrgs, rereadJerseyNumbers };
}
