// The people of the viewed scope with their reference counts, reloaded on
// demand, and the inline edits that patch the list in place.
import { useCallback, useEffect, useState } from "react";
import { invoke } from "../../core/invoke";
import type { ToastStore } from "../../services/toast/toastStore";
import { errorText, inlineUpdate, type InlineField, type Scope, type Subject } from "../../people/model";

export function useSubjectList({
  viewedOrgId,
  scope,
  showToast,
}: {
  viewedOrgId: number | null;
  scope: Scope;
  showToast: ToastStore["showToast"];
}) {
  const [people, setPeople] = useState<Subject[]>([]);
  const [loading, setLoading] = useState(false);
  const [counts, setCounts] = useState<Map<number, number>>(new Map());
  const [listVersion, setListVersion] = useState(0);

  const reloadList = useCallback(() => setListVersion((v) => v + 1), []);

  // The list of the scope, then the reference counts.
  useEffect(() => {
    let live = true;
    if (viewedOrgId === null) {
      setPeople([]);
      setLoading(false);
      return;
    }
    setLoading(true);
    const call: Promise<Subject[]> =
      scope.kind === "all"
        ? invoke("subjects_list_by_org", { organizationId: viewedOrgId })
        : scope.kind === "uncategorized"
          ? invoke("subjects_list_uncategorized", { organizationId: viewedOrgId })
          : scope.kind === "category"
            ? invoke("subjects_list_by_category", { categoryId: scope.categoryId })
            : invoke("subjects_list_by_subcategory", { subcategoryId: scope.subcategoryId });
    (async () => {
      try {
        const list = await call;
        const refCounts = await invoke<{ subject_id: number; count: number }[]>("processing_subject_embedding_counts");
        if (!live) return;
        setPeople(list);
        setCounts(new Map(refCounts.map((c) => [c.subject_id, c.count])));
      } catch (err) {
        if (live) showToast(`Subjects load failed: ${errorText(err)}`, "error");
      } finally {
        if (live) setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [viewedOrgId, scope, listVersion, showToast]);

  const saveInline = async (s: Subject, field: InlineField, text: string): Promise<boolean> => {
    const payload = inlineUpdate(s, field, text);
    if (!payload) return false;
    try {
      await invoke("subjects_update", { payload });
      setPeople((list) =>
        list.map((p) =>
          p.id === s.id
            ? {
                ...p,
                display_name: payload.display_name,
                jersey_number: payload.jersey_number,
                position: payload.position,
                team_or_group: payload.team_or_group,
              }
            : p,
        ),
      );
      return true;
    } catch {
      return false;
    }
  };

  return { people, loading, counts, reloadList, saveInline };
}
