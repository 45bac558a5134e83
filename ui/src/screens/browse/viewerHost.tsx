// The browse screen's side of the cull view and the preview window: which
// photo they open at, the writes they ask for, and the selection they leave.
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type Dispatch,
  type SetStateAction,
} from "react";

import { invoke, listen } from "../../core/bridge";
import { modalOpen, surfaceOpen } from "../../core/surfaces";
import { onWindowEvent } from "../../core/windowBus";
import { inTextField } from "../viewers/viewerLogic";
import { NOT_YET, setColorLabel, setProtected, setRating } from "../../photos/actions";
import type { ScannedFile } from "../../photos/scannedFile";
import type { ShowToast } from "../../runners/env";
import { EditView } from "../../edit/EditView";
import { CullView } from "../viewers/CullView";
import { PreviewWindow, type PreviewSlots, type PreviewView } from "../viewers/PreviewWindow";
import { PhotoMetadataPanel } from "../../metadata/PhotoMetadataPanel";
import { MemoPanel, MemoTranscribeButton } from "../../memos/MemoPanel";
import { createPhotoMemo, type PhotoMemo } from "../../memos/memos";
import { folderOf } from "../../photos/scannedFile";
import { tagMemoRosterCode } from "../../photos/tagRoutines";
import { browseHooks } from "./browseHooks";
import { cullHistory, noteRatings, protectStep } from "./cullUndo";
import type { FocusStatus } from "./focusStatus";
import type { Rating } from "./ordering";
import type { Card } from "./pairs";
import type { SelectionState } from "./selection";

// The selection and arrows mode are those of the moment the viewer opened, so
// trashing or stepping keeps the walk it started with.
type Open = {
  kind: "cull" | "preview";
  start: number;
  view: PreviewView;
  selected: ReadonlySet<string>;
  arrows: "selection" | "all";
} | null;

interface Deps {
  cards: readonly Card[];
  selection: SelectionState;
  setSelection: Dispatch<SetStateAction<SelectionState>>;
  ratings: ReadonlyMap<string, Rating>;
  setRatings: Dispatch<SetStateAction<Map<string, Rating>>>;
  setList: Dispatch<SetStateAction<ScannedFile[]>>;
  focus: FocusStatus;
  focusRows: ReturnType<FocusStatus["rows"]>;
  showToast: ShowToast;
  // Scrolls the grid to the photo a viewer closed on.
  reveal: (path: string) => void;
  // "selection": with two or more cards selected the viewers walk only those.
  arrows: "selection" | "all";
  // The browse screen's flows for one viewed photo (its card's files).
  actions: ViewerActions;
}

export interface ViewerActions {
  trash: (path: string, confirm: boolean) => void;
  copy: (path: string) => void;
  saveAs: (path: string) => void;
  openExternal: (path: string) => void;
  // A viewer closed: saved crops and adjustments may have changed.
  closed: () => void;
}

// The cards a viewer walks: every shown card, or with the arrows following a
// selection of two or more only the selected ones and the photos the view
// has been on, so the viewed photo stays reachable.
export function walkedCards(
  cards: readonly Card[],
  selected: ReadonlySet<string>,
  arrows: "selection" | "all",
  visited: ReadonlySet<string>,
): readonly Card[] {
  if (arrows !== "selection" || selected.size < 2) return cards;
  return cards.filter((c) => selected.has(c.file.file_path) || visited.has(c.file.file_path));
}

// The card a viewer opens at: the selection's anchor, else its first photo.
export function startCard(cards: readonly Card[], selection: SelectionState): number {
  const paths = cards.map((c) => c.file.file_path);
  if (selection.anchor && selection.selected.has(selection.anchor)) {
    const at = paths.indexOf(selection.anchor);
    if (at >= 0) return at;
  }
  const first = paths.findIndex((p) => selection.selected.has(p));
  return first >= 0 ? first : 0;
}

// The Info view's metadata panel for the shown photo; a view-only file's is read-only.
function previewSlots(files: readonly ScannedFile[], memo: PhotoMemo): PreviewSlots {
  const viewOnly = new Set(files.filter((f) => f.kind === "view").map((f) => f.file_path));
  return {
    memoHeader: (file) =>
      file.voice_memo && <MemoTranscribeButton memo={memo} memoPath={file.voice_memo} />,
    memo: (file, afterTag) =>
      file.voice_memo && (
        <MemoPanel
          memo={memo}
          memoPath={file.voice_memo}
          tag={async (code) => {
            const tagged = await tagMemoRosterCode(file.file_path, folderOf(file.file_path), code);
            if (tagged) afterTag();
            return tagged;
          }}
        />
      ),
    metadata: (path, register, focusField) => (
      <PhotoMetadataPanel
        key={path}
        ref={register}
        filePath={path}
        regions="iptc"
        focusField={focusField}
        readOnly={viewOnly.has(path)}
      />
    ),
  };
}

export function useViewerHost(d: Deps) {
  const [open, setOpen] = useState<Open>(null);
  const [viewed, setViewed] = useState<string | null>(null);
  // Photos outside the walked selection that a viewer opened at or stepped to.
  const [visited, setVisited] = useState<ReadonlySet<string>>(new Set());
  const depsRef = useRef(d);
  depsRef.current = d;

  const openViewer = useCallback((kind: "cull" | "preview", view: PreviewView = "tag", at?: string) => {
    const { cards, selection, arrows } = depsRef.current;
    if (cards.length === 0) return;
    let start = startCard(cards, selection);
    if (at) {
      const i = cards.findIndex((c) => c.file.file_path === at);
      if (i >= 0) start = i;
    }
    const path = cards[start].file.file_path;
    const seen = new Set([path]);
    const walked = walkedCards(cards, selection.selected, arrows, seen);
    setVisited(seen);
    setOpen({
      kind,
      start: Math.max(0, walked.findIndex((c) => c.file.file_path === path)),
      view,
      selected: selection.selected,
      arrows,
    });
  }, []);

  const openRef = useRef(open);
  openRef.current = open;
  useEffect(
    () =>
      onWindowEvent("vyn:cull-toggle", () => {
        if (!openRef.current) openViewer("cull");
      }),
    [openViewer],
  );
  useEffect(
    () =>
      onWindowEvent("vyn:preview-toggle", () => {
        if (!openRef.current) openViewer("preview");
      }),
    [openViewer],
  );

  // Space would scroll the grid, so the page never hands it back to the menu's
  // Full Screen: the grid opens the views itself.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return;
      if (openRef.current || surfaceOpen() || modalOpen() || inTextField(e.target)) return;
      const key = e.key.toLowerCase();
      if (key !== " " && key !== "f" && key !== "enter" && key !== "i") return;
      if (depsRef.current.cards.length === 0) return;
      e.preventDefault();
      openViewer(key === " " || key === "f" ? "cull" : "preview");
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [openViewer]);

  const reread = useCallback(async (path: string) => {
    type Row = { file_path: string; rating: number | null; color_label: string | null };
    const rows = await invoke<Row[]>("ratings_get_batch", { paths: [path] }).catch(() => []);
    depsRef.current.setRatings((prev) => {
      const next = new Map(prev);
      for (const r of rows ?? [])
        next.set(r.file_path, { rating: r.rating ?? 0, label: r.color_label ?? null });
      return next;
    });
  }, []);

  const callbacks = {
    onRate: async (path: string, n: number) => {
      try {
        await cullHistory.record(
          () => noteRatings(invoke, "rating", [path], n),
          () => setRating([path], n),
        );
      } catch (err) {
        depsRef.current.showToast(String((err as Error).message ?? err), "error");
        return;
      }
      depsRef.current.setRatings((prev) => {
        const next = new Map(prev);
        next.set(path, { rating: n, label: prev.get(path)?.label ?? null });
        return next;
      });
      void reread(path);
    },
    onLabel: async (path: string, label: string | null) => {
      try {
        await cullHistory.record(
          () => noteRatings(invoke, "label", [path], label),
          () => setColorLabel([path], label),
        );
      } catch (err) {
        depsRef.current.showToast(String((err as Error).message ?? err), "error");
        return;
      }
      depsRef.current.setRatings((prev) => {
        const next = new Map(prev);
        next.set(path, { rating: prev.get(path)?.rating ?? 0, label });
        return next;
      });
      void reread(path);
    },
    onToggleProtect: async (path: string) => {
      const card = depsRef.current.cards.find((c) => c.file.file_path === path);
      const on = card ? !card.group.hasProtected : true;
      try {
        await setProtected([path], on);
      } catch (err) {
        depsRef.current.showToast(String((err as Error).message ?? err), "error");
        return;
      }
      // The pair's other files took the flag too.
      const members = new Set((card?.group.files ?? []).map((f) => f.file_path).concat(path));
      cullHistory.push(protectStep([{ path, members: [...members], wasProtected: !on }], on));
      depsRef.current.setList((prev) =>
        prev.map((f) => (members.has(f.file_path) ? { ...f, protected: on } : f)),
      );
    },
    onBlurStatus: (path: string, status: "hidden" | "kept") =>
      void depsRef.current.focus.setStatus([path], status),
    onCurrent: (path: string) => setViewed(path),
    onNotice: (text: string) => depsRef.current.showToast(text, "info"),
    onRotate: (path: string, turn: "left" | "right" | "half") => {
      const run = browseHooks().rotate;
      if (run) void run([path], turn);
      else depsRef.current.showToast(NOT_YET, "info");
    },
    // The neighbouring frame of the grid's shown list, walked or not.
    onNeighbor: (path: string, delta: number) => {
      const paths = depsRef.current.cards.map((c) => c.file.file_path);
      const at = paths.indexOf(path);
      const to = at < 0 ? null : (paths[at + delta] ?? null);
      if (to) setVisited((prev) => (prev.has(to) ? prev : new Set(prev).add(to)));
      return to;
    },
    onTrash: (path: string, confirm: boolean) => depsRef.current.actions.trash(path, confirm),
    onOpenExternal: (path: string) => depsRef.current.actions.openExternal(path),
  };

  const closeWith = (last: string | null, keepMulti: boolean) => {
    setOpen(null);
    setViewed(null);
    depsRef.current.actions.closed();
    if (!last) return;
    depsRef.current.reveal(last);
    depsRef.current.setSelection((prev) =>
      keepMulti && prev.selected.has(last)
        ? { ...prev, anchor: last }
        : { selected: new Set([last]), anchor: last, base: null },
    );
  };

  const walkSelected = open?.selected;
  const walkArrows = open?.arrows ?? "all";
  const walked = useMemo(
    () => walkedCards(d.cards, walkSelected ?? new Set(), walkArrows, visited),
    [d.cards, walkSelected, walkArrows, visited],
  );
  const files = useMemo(() => walked.map((c) => c.file), [walked]);
  const editSlots = useMemo(
    () => ({
      edit: (
        file: ScannedFile,
        register: Parameters<typeof EditView>[0]["register"],
        view: { mode: "crop" | "edit"; setMode: (m: "crop" | "edit") => void },
      ) => (
        <EditView
          key={file.file_path}
          file={file}
          register={register}
          mode={view.mode}
          setMode={view.setMode}
          notify={(text, kind) => depsRef.current.showToast(text, kind)}
        />
      ),
    }),
    [],
  );
  // One memo state per opened preview window: its engine status is asked once.
  const previewing = open?.kind === "preview";
  const memo = useMemo(
    () =>
      createPhotoMemo({
        invoke,
        listen,
        toast: (text, kind) => depsRef.current.showToast(text, kind),
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [previewing],
  );
  const slots = useMemo(() => ({ ...previewSlots(files, memo), ...editSlots }), [files, memo, editSlots]);
  const element =
    open?.kind === "cull" ? (
      <CullView
        files={files}
        startIndex={open.start}
        ratings={d.ratings}
        focus={d.focusRows}
        {...callbacks}
        onClose={(last) => closeWith(last, false)}
        onOpenPreview={(path, view) => {
          const i = files.findIndex((f) => f.file_path === path);
          setOpen((o) => o && { ...o, kind: "preview", start: Math.max(i, 0), view });
        }}
      />
    ) : open?.kind === "preview" ? (
      <PreviewWindow
        files={files}
        startIndex={open.start}
        startView={open.view}
        ratings={d.ratings}
        slots={slots}
        {...callbacks}
        onClose={(last) => closeWith(last, true)}
        onCopy={(path) => d.actions.copy(path)}
        onSaveAs={(path) => d.actions.saveAs(path)}
        onFullScreen={(path) => {
          const i = files.findIndex((f) => f.file_path === path);
          setOpen((o) => o && { ...o, kind: "cull", start: Math.max(i, 0), view: "tag" });
        }}
      />
    ) : null;

  return { element, open: open !== null, viewed, openViewer };
}
