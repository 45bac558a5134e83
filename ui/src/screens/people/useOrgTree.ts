// The left column's local tree: the organizations, the one selected and the
// one viewed with the scope inside it, each organization's categories and
// teams, and which organizations are open.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useLocation } from "react-router";
import { invoke } from "../../core/invoke";
import { storageGet, storageGetJson, storageSet } from "../../core/storage";
import type { ToastStore } from "../../services/toast/toastStore";
import {
  ALL,
  STORAGE_EXPANDED_ORGS,
  STORAGE_SELECTED_ORG,
  errorText,
  isLocal,
  sameScope,
  type Category,
  type Organization,
  type Scope,
  type Subcategory,
} from "../../people/model";
import { stagedTeam } from "./HeadshotStaging";
import type { RailData } from "./SubjectsRail";

function storedId(key: string): number | null {
  const text = storageGet(key);
  if (text === null) return null;
  const n = Number(text);
  return Number.isInteger(n) ? n : null;
}

// The scope a link back to the Subjects screen carries in its state
// ({ subjects: { org, cat?, sub? } }), as the CSV screen's does.
export function subjectsReturn(state: unknown): { organizationId: number; scope: Scope } | null {
  const back = (state as { subjects?: { org?: unknown; cat?: unknown; sub?: unknown } } | null)?.subjects;
  if (!back || typeof back.org !== "number") return null;
  const cat = typeof back.cat === "number" ? back.cat : null;
  const sub = typeof back.sub === "number" ? back.sub : null;
  const scope: Scope =
    cat !== null && sub !== null
      ? { kind: "subcategory", categoryId: cat, subcategoryId: sub }
      : cat !== null
        ? { kind: "category", categoryId: cat }
        : ALL;
  return { organizationId: back.org, scope };
}

function initialExpanded(): Set<number> {
  const stored = storageGetJson<unknown>(STORAGE_EXPANDED_ORGS);
  if (Array.isArray(stored) && stored.every((v) => typeof v === "number")) return new Set(stored as number[]);
  const selected = storedId(STORAGE_SELECTED_ORG);
  return new Set(selected === null ? [] : [selected]);
}

export function useOrgTree(showToast: ToastStore["showToast"]) {
  const [orgs, setOrgs] = useState<Organization[] | null>(null);
  // Coming back from the CSV screen returns to the scope it was opened for;
  // else headshots staged on an earlier visit bring the screen back to their team.
  const location = useLocation();
  const [returnTo] = useState<{ organizationId: number; scope: Scope } | null>(() => {
    const back = subjectsReturn(location.state);
    if (back) return back;
    const team = stagedTeam();
    return team
      ? {
          organizationId: team.organizationId,
          scope: { kind: "subcategory", categoryId: team.categoryId, subcategoryId: team.subcategoryId },
        }
      : null;
  });
  const [selectedOrgId, setSelectedOrgIdState] = useState<number | null>(
    () => returnTo?.organizationId ?? storedId(STORAGE_SELECTED_ORG),
  );
  const [viewedOrgId, setViewedOrgId] = useState<number | null>(
    () => returnTo?.organizationId ?? storedId(STORAGE_SELECTED_ORG),
  );
  const [scope, setScope] = useState<Scope>(() => returnTo?.scope ?? ALL);
  const [rail, setRail] = useState<Map<number, RailData>>(new Map());
  const [expanded, setExpanded] = useState<Set<number>>(initialExpanded);
  const [railVersion, setRailVersion] = useState(0);

  const state = useRef({ selectedOrgId, viewedOrgId });
  state.current = { selectedOrgId, viewedOrgId };

  const reloadRail = useCallback(() => setRailVersion((v) => v + 1), []);

  const setSelectedOrgId = useCallback((id: number | null) => {
    setSelectedOrgIdState(id);
    state.current.selectedOrgId = id;
    if (id !== null) storageSet(STORAGE_SELECTED_ORG, String(id));
  }, []);

  // After a delete: the stored id stays behind, and the next load of the list corrects it.
  const forgetSelectedOrg = () => {
    setSelectedOrgIdState(null);
    state.current.selectedOrgId = null;
  };

  const view = useCallback((id: number | null, next: Scope = ALL) => {
    setViewedOrgId(id);
    state.current.viewedOrgId = id;
    setScope((prev) => (sameScope(prev, next) ? prev : next));
  }, []);

  const loadOrgs = useCallback(async () => {
    let list: Organization[];
    try {
      list = await invoke<Organization[]>("organizations_list");
    } catch (err) {
      showToast(`Org load failed: ${errorText(err)}`, "error");
      return;
    }
    setOrgs(list);
    const local = list.filter(isLocal);
    let { selectedOrgId: selected, viewedOrgId: viewed } = state.current;
    const viewedOrg = list.find((o) => o.id === viewed);
    if (local.length === 1) {
      selected = local[0].id;
      if (!(viewedOrg && !isLocal(viewedOrg))) viewed = local[0].id;
    } else {
      if (!local.some((o) => o.id === selected)) selected = null;
      if (!viewedOrg) viewed = null;
    }
    // A view of an organization that has gone falls back; a Cloud-linked one stays (a Cloud item is chosen).
    if (!list.some((o) => o.id === viewed)) viewed = selected;
    setSelectedOrgId(selected);
    if (viewed !== state.current.viewedOrgId) view(viewed);
  }, [showToast, setSelectedOrgId, view]);

  useEffect(() => {
    void loadOrgs();
  }, [loadOrgs]);

  const localOrgs = useMemo(() => (orgs ?? []).filter(isLocal), [orgs]);

  // Rail data of every local organization, all in parallel.
  useEffect(() => {
    let live = true;
    if (localOrgs.length === 0) {
      setRail(new Map());
      return;
    }
    Promise.all(
      localOrgs.map(async (o): Promise<[number, RailData]> => {
        const [categories, subcategories, uncategorized] = await Promise.all([
          invoke<Category[]>("categories_list", { organizationId: o.id }),
          invoke<Subcategory[]>("subcategories_list_by_org", { organizationId: o.id }),
          invoke<number>("subjects_count_uncategorized", { organizationId: o.id }),
        ]);
        return [o.id, { categories, subcategories, uncategorized }];
      }),
    ).then(
      (entries) => live && setRail(new Map(entries)),
      (err) => live && showToast(`Sidebar load failed: ${errorText(err)}`, "error"),
    );
    return () => {
      live = false;
    };
  }, [localOrgs, viewedOrgId, railVersion, showToast]);

  const viewedOrg = (orgs ?? []).find((o) => o.id === viewedOrgId) ?? null;
  const selectedOrg = (orgs ?? []).find((o) => o.id === selectedOrgId) ?? null;
  const viewedRail = viewedOrgId === null ? undefined : rail.get(viewedOrgId);

  return {
    orgs,
    localOrgs,
    selectedOrgId,
    selectedOrg,
    viewedOrgId,
    viewedOrg,
    viewedRail,
    scope,
    setScope,
    rail,
    expanded,
    setExpanded,
    reloadRail,
    setSelectedOrgId,
    forgetSelectedOrg,
    view,
    loadOrgs,
  };
}
