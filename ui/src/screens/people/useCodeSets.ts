// The common code sets on offer and the one the viewed category or team uses.
import { useEffect, useState } from "react";
import { invoke } from "../../core/invoke";
import { replaceScopeCodeSets, scopeCodeSets, type CodeScope } from "../../rosters/codeLookup";
import type { ToastStore } from "../../services/toast/toastStore";
import { errorText, type Scope } from "../../people/model";
import type { CodeSet } from "./types";

function codeScopeOf(scope: Scope & { kind: "category" | "subcategory" }): CodeScope {
  return scope.kind === "subcategory"
    ? { kind: "subcategory", id: scope.subcategoryId }
    : { kind: "category", id: scope.categoryId };
}

export function useCodeSets(scope: Scope, showToast: ToastStore["showToast"]) {
  const [codeSets, setCodeSets] = useState<CodeSet[]>([]);
  const [scopeCodeSet, setScopeCodeSet] = useState<number | null>(null);

  useEffect(() => {
    let live = true;
    invoke<CodeSet[]>("code_sets_list").then(
      (l) => live && setCodeSets(Array.isArray(l) ? l : []),
      () => live && setCodeSets([]),
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    let live = true;
    setScopeCodeSet(null);
    if (scope.kind !== "category" && scope.kind !== "subcategory") return;
    void scopeCodeSets(invoke, codeScopeOf(scope)).then((ids) => live && setScopeCodeSet(ids[0] ?? null));
    return () => {
      live = false;
    };
  }, [scope]);

  const chooseCodeSet = async (value: string) => {
    if (scope.kind !== "category" && scope.kind !== "subcategory") return;
    const setId = value === "" ? null : Number(value);
    try {
      await replaceScopeCodeSets(invoke, codeScopeOf(scope), setId);
      setScopeCodeSet(setId);
      showToast(setId === null ? "Common codes cleared" : "Common codes set for this team", "success");
    } catch (err) {
      showToast(`Couldn't save common codes: ${errorText(err)}`, "error");
    }
  };

  return { codeSets, scopeCodeSet, chooseCodeSet };
}
