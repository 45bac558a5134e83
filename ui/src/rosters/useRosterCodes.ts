// The roster code service the caption and metadata fields use: bound to a
// folder (through its binding) or to a roster id.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "../core/invoke";
import { onWindowEvent } from "../core/windowBus";
import type { ColumnInfo } from "./captionCells";
import type { PersonRecord } from "./captionCells";
import { bindingChangeConcerns, emptyCodeMap, expandAll, expandAtCursor, readDelimiter } from "./codeMap";
import { loadBoundCodes, type LoadedCodes } from "./rosterCodes";
import type { Cells } from "./rows";

export const ROSTER_BINDING_CHANGED = "vyn:roster-binding-changed";

export interface RosterCodes {
  delimiter: string;
  lookupMap: Map<string, Cells>;
  commonCodes: Set<string>;
  codeRows: Map<string, Cells>;
  columnInfo: ColumnInfo[];
  personMap: Map<string, PersonRecord>;
  activeRosterId: number | null;
  pinnedVersionId: number | null;
  activeVersionId: number | null;
  loading: boolean;
  expandAtCursor: (text: string, cursor: number) => { text: string; cursor: number } | null;
  expandAll: (text: string) => string;
  reload: () => void;
}

const EMPTY: LoadedCodes = {
  map: emptyCodeMap(),
  columnInfo: [],
  activeRosterId: null,
  pinnedVersionId: null,
  activeVersionId: null,
};

export function useRosterCodes(binding: { folder?: string | null; rosterId?: number | null }): RosterCodes {
  const { folder = null, rosterId = null } = binding;
  const [delimiter, setDelimiter] = useState("\\");
  const [loaded, setLoaded] = useState<LoadedCodes>(EMPTY);
  const [loading, setLoading] = useState(false);
  const [generation, setGeneration] = useState(0);
  const latest = useRef(0);

  useEffect(() => {
    invoke<string | null>("settings_get", { key: "shortcode_delimiter" })
      .then((v) => setDelimiter(readDelimiter(v)))
      .catch(() => setDelimiter("\\"));
  }, []);

  const reload = useCallback(() => setGeneration((g) => g + 1), []);

  useEffect(() => {
    const ticket = ++latest.current;
    setLoading(true);
    void loadBoundCodes(invoke, { folder, rosterId }).then((result) => {
      if (ticket !== latest.current) return;
      setLoaded(result);
      setLoading(false);
    });
  }, [folder, rosterId, generation]);

  useEffect(() => {
    if (!folder) return;
    return onWindowEvent<{ folder?: string } | undefined>(ROSTER_BINDING_CHANGED, (detail) => {
      if (typeof detail?.folder === "string" && bindingChangeConcerns(folder, detail.folder)) reload();
    });
  }, [folder, reload]);

  return useMemo(
    () => ({
      delimiter,
      lookupMap: loaded.map.lookup,
      commonCodes: loaded.map.common,
      codeRows: loaded.map.codeRows,
      columnInfo: loaded.columnInfo,
      personMap: loaded.map.people,
      activeRosterId: loaded.activeRosterId,
      pinnedVersionId: loaded.pinnedVersionId,
      activeVersionId: loaded.activeVersionId,
      loading,
      expandAtCursor: (text: string, cursor: number) => expandAtCursor(text, cursor, delimiter, loaded.map.lookup),
      expandAll: (text: string) => expandAll(text, delimiter, loaded.map.lookup),
      reload,
    }),
    [delimiter, loaded, loading, reload],
  );
}
