// What the toolbar, the keys, the menu and the card menu do to photos:
// stars, labels, protection, rotation, opening elsewhere, and the dialogs
// that trash, copy, save or send them.
import { useCallback, useEffect, type Dispatch, type MutableRefObject, type SetStateAction } from "react";
import { useNavigate } from "react-router";
import { invoke } from "../../core/bridge";
import { listenWhileMounted } from "../../core/events";
import { storageSet } from "../../core/storage";
import { setColorLabel, setRating } from "../../photos/actions";
import { onPhotosRotated, rotatePhotos } from "../../photos/rotate";
import { RAW_EXTENSIONS, type ScannedFile } from "../../photos/scannedFile";
import type { ToastStore } from "../../services/toast/toastStore";
import type { BrowseDialog } from "./BrowseDialogs";
import { browseHooks, LATER, setBrowseHooks, type DeliverySet } from "./browseHooks";
import { KEY } from "./browsePrefs";
import { cullHistory, noteRatings, protectStep, useCullUndo, type CullStep } from "./cullUndo";
import { openInExternalEditor } from "./externalEditor";
import {
  applyFailures,
  applyWritten,
  EXTERNAL_EDITOR_LIMIT,
  failureNotice,
  filesOf,
  filesOfChoice,
  protectValue,
  protectVerb,
  type PairsChoice,
} from "./operations";
import type { Filters, Rating } from "./ordering";
import type { Card } from "./pairs";
import { EMPTY_SELECTION, type SelectionState } from "./selection";

type ShowToast = ToastStore["showToast"];

export interface LiveView {
  cards: Card[];
  splitPairs: boolean;
  effectivePairs: PairsChoice;
  filters: Filters;
}

const extOf = (p: string) => p.slice(p.lastIndexOf(".") + 1).toLowerCase();

export function usePhotoActions({
  live,
  listRef,
  setList,
  setRatings,
  setSelection,
  setDialog,
  dialog,
  showToast,
}: {
  live: MutableRefObject<LiveView>;
  listRef: MutableRefObject<ScannedFile[]>;
  setList: Dispatch<SetStateAction<ScannedFile[]>>;
  setRatings: Dispatch<SetStateAction<Map<string, Rating>>>;
  setSelection: Dispatch<SetStateAction<SelectionState>>;
  setDialog: Dispatch<SetStateAction<BrowseDialog | null>>;
  dialog: BrowseDialog | null;
  showToast: ShowToast;
}) {
  const navigate = useNavigate();

  const refreshRatings = useCallback(async (paths: string[]) => {
    type Row = { file_path: string; rating: number | null; color_label: string | null };
    const rows = await invoke<Row[]>("ratings_get_batch", { paths }).catch(() => null);
    if (!Array.isArray(rows)) return;
    setRatings((prev) => {
      const next = new Map(prev);
      for (const p of paths) next.delete(p);
      for (const r of rows)
        next.set(r.file_path, { rating: r.rating ?? 0, label: r.color_label ?? null });
      return next;
    });
  }, []);

  const paint = useCallback((paths: string[], change: (r: Rating) => Rating) => {
    setRatings((prev) => {
      const next = new Map(prev);
      for (const p of paths) next.set(p, change(prev.get(p) ?? { rating: 0, label: null }));
      return next;
    });
  }, []);

  const setRatingOf = useCallback(
    async (list: Card[], rating: number) => {
      const paths = list.map((c) => c.file.file_path);
      if (paths.length === 0) return;
      // Painted at once; the re-read afterwards has the last word.
      paint(paths, (r) => ({ ...r, rating }));
      try {
        await cullHistory.record(
          () => noteRatings(invoke, "rating", paths, rating),
          () => setRating(paths, rating),
        );
      } catch (e) {
        showToast((e as Error).message, "error");
      }
      await refreshRatings(paths);
    },
    [refreshRatings, showToast, paint],
  );

  const setColorOf = useCallback(
    async (list: Card[], colorLabel: string | null) => {
      const paths = list.map((c) => c.file.file_path);
      if (paths.length === 0) return;
      paint(paths, (r) => ({ ...r, label: colorLabel }));
      try {
        await cullHistory.record(
          () => noteRatings(invoke, "label", paths, colorLabel),
          () => setColorLabel(paths, colorLabel),
        );
      } catch (e) {
        showToast((e as Error).message, "error");
      }
      await refreshRatings(paths);
    },
    [refreshRatings, showToast, paint],
  );

  const toggleProtect = useCallback(
    async (list: Card[]) => {
      if (list.length === 0) return;
      const value = protectValue(list);
      const verb = protectVerb(value);
      const reps = list.map((c) => c.group.representative.file_path);
      let answer: unknown;
      try {
        answer = await invoke("metadata_apply", {
          filePaths: reps,
          fields: [{ tag: "XMP-photomech:Tagged", value, list: false }],
        });
      } catch (e) {
        showToast(`Couldn't ${verb}: ${String(e)}`, "error");
        return;
      }
      const failures = applyFailures(answer);
      const failed = new Set(failures.map((f) => f.path));
      const written = applyWritten(answer);
      const changed = new Set<string>();
      for (const c of list)
        if (written.has(c.group.representative.file_path))
          for (const f of c.group.files) if (!failed.has(f.file_path)) changed.add(f.file_path);
      if (changed.size > 0) {
        const next = listRef.current.map((f) =>
          changed.has(f.file_path) ? { ...f, protected: value === "Yes" } : f,
        );
        listRef.current = next;
        setList(next);
      }
      cullHistory.push(
        protectStep(
          list
            .filter((c) => written.has(c.group.representative.file_path))
            .map((c) => ({
              path: c.group.representative.file_path,
              members: c.group.files.map((f) => f.file_path).filter((p) => !failed.has(p)),
              wasProtected: c.group.hasProtected,
            })),
          value === "Yes",
        ),
      );
      const notice = failureNotice(`Couldn't ${verb}`, failures);
      if (notice) showToast(notice, "error");
    },
    [showToast],
  );

  // Undo and redo put each photo's value back on screen as they wrote it.
  const cullApplied = useCallback(
    (step: CullStep, side: "before" | "after") => {
      if (step.kind !== "protect") {
        void refreshRatings(step.entries.map((e) => e.path));
        return;
      }
      const flag = new Map<string, boolean>();
      for (const e of step.entries)
        for (const p of e.members ?? [e.path]) flag.set(p, e[side] === true);
      const next = listRef.current.map((f) =>
        flag.has(f.file_path) ? { ...f, protected: flag.get(f.file_path)! } : f,
      );
      listRef.current = next;
      setList(next);
    },
    [refreshRatings],
  );
  useCullUndo({
    invoke: (n, a) => invoke(n, a),
    toast: showToast,
    blocked: () => dialog !== null,
    applied: cullApplied,
  });

  useEffect(() => {
    const deps = { invoke: <T,>(n: string, a: Record<string, unknown>) => invoke<T>(n, a), showToast };
    setBrowseHooks({ rotate: (paths, turn) => rotatePhotos(paths, turn, deps) });
    return listenWhileMounted("photos-rotated", ({ payload }) => void onPhotosRotated(payload, deps));
  }, [showToast]);

  const rotate = useCallback(
    (list: Card[], turn: "left" | "right" | "half") => {
      const run = browseHooks().rotate;
      if (!run) showToast("Rotate: " + LATER, "info");
      else void run(filesOf(list, live.current.splitPairs), turn);
    },
    [showToast],
  );

  const openExternal = useCallback(
    async (list: Card[]) => {
      if (list.length === 0) return;
      if (list.length > EXTERNAL_EDITOR_LIMIT) {
        showToast(
          `That's ${list.length} photos — narrow the selection to 100 or fewer to open them in another app`,
          "info",
        );
        return;
      }
      const answer = await openInExternalEditor(filesOf(list, live.current.splitPairs));
      if (!answer.ok) showToast(answer.reason, "info");
    },
    [showToast],
  );

  const openTrash = useCallback((list: Card[], skip: boolean) => {
    if (list.length === 0) return;
    const paths = filesOf(list, live.current.splitPairs);
    const locked = new Set(
      listRef.current.filter((f) => f.protected).map((f) => f.file_path),
    );
    setDialog({
      kind: "trash",
      photoCount: list.length,
      paths,
      protectedPaths: paths.filter((p) => locked.has(p)),
      skip,
    });
  }, []);

  const dropLeaving = useCallback((paths: string[]) => {
    cullHistory.forget(paths);
    const gone = new Set(paths);
    const shown = live.current.cards;
    const firstGone = shown.findIndex((c) => gone.has(c.file.file_path));
    const nextCard =
      shown.slice(firstGone + 1).find((c) => !gone.has(c.file.file_path)) ??
      [...shown.slice(0, Math.max(0, firstGone))].reverse().find((c) => !gone.has(c.file.file_path));
    const next = listRef.current.filter((f) => !gone.has(f.file_path));
    listRef.current = next;
    setList(next);
    const keep = nextCard?.file.file_path ?? null;
    setSelection(keep ? { selected: new Set([keep]), anchor: keep, base: null } : EMPTY_SELECTION);
  }, []);

  const deliverySet = useCallback((list: Card[]): DeliverySet => {
    const { splitPairs: split, effectivePairs: choice } = live.current;
    return {
      files: filesOfChoice(list, split, choice),
      jpeg: filesOfChoice(list, split, "jpeg").filter((p) => !RAW_EXTENSIONS.has(extOf(p))),
      raw: filesOfChoice(list, split, "raw").filter((p) => RAW_EXTENSIONS.has(extOf(p))),
      pairs: choice,
      byChoice: {
        both: filesOfChoice(list, split, "both"),
        jpeg: filesOfChoice(list, split, "jpeg"),
        raw: filesOfChoice(list, split, "raw"),
      },
      pairCount: split ? 0 : list.filter((c) => c.group.hasRaw && c.group.hasDirect).length,
    };
  }, []);

  const startTransfer = useCallback((list: Card[], mode: "copy" | "move") => {
    if (list.length === 0) return;
    setDialog({ kind: "transfer", mode, cards: list });
  }, []);

  const openSaveAs = useCallback((list: Card[]) => {
    if (list.length === 0) return;
    setDialog({ kind: "save-as", files: filesOfChoice(list, live.current.splitPairs, live.current.effectivePairs) });
  }, []);

  const openSend = useCallback(
    (list: Card[], kind: "ftp" | "zip" | "cloud") => {
      if (list.length === 0) return;
      setDialog({ kind, set: deliverySet(list) });
    },
    [deliverySet],
  );

  const editMetadata = useCallback(
    (list: Card[]) => {
      storageSet(
        KEY + "currentSelection",
        JSON.stringify(list.map((c) => c.group.representative.file_path)),
      );
      navigate("/metadata");
    },
    [navigate],
  );

  return {
    setRatingOf,
    setColorOf,
    toggleProtect,
    rotate,
    openExternal,
    openTrash,
    dropLeaving,
    startTransfer,
    openSaveAs,
    openSend,
    editMetadata,
  };
}

export type PhotoActions = ReturnType<typeof usePhotoActions>;
