// The native menu's window events, acted on while nothing covers the grid.
import { useEffect, type Dispatch, type MutableRefObject, type SetStateAction } from "react";
import { useNavigate } from "react-router";
import { invoke } from "../../core/bridge";
import { storageGet, storageRemove } from "../../core/storage";
import { onWindowEvent, raise } from "../../core/windowBus";
import type { ToastStore } from "../../services/toast/toastStore";
import type { BrowseDialog } from "./BrowseDialogs";
import { TOOLBAR_HANDOFF_KEYS } from "./handoffs";
import { COLOR_LABELS } from "./operations";
import type { Card } from "./pairs";
import type { SelectionState } from "./selection";
import { cycleTab } from "./tabMemory";
import { closeTab, type TabsState } from "./tabs";
import type { PhotoActions, LiveView } from "./usePhotoActions";
import type { WalkSource } from "./listLoader";

export function useMenuEvents({
  blocked,
  live,
  targetsRef,
  selection,
  setSideShown,
  setTagwiseOpen,
  setSplitPairs,
  setTabs,
  setDialog,
  setFindOpen,
  applyFilter,
  reload,
  actions,
  showToast,
}: {
  blocked: () => boolean;
  live: MutableRefObject<LiveView>;
  targetsRef: MutableRefObject<Card[]>;
  selection: SelectionState;
  setSideShown: Dispatch<SetStateAction<boolean>>;
  setTagwiseOpen: Dispatch<SetStateAction<boolean>>;
  setSplitPairs: Dispatch<SetStateAction<boolean>>;
  setTabs: Dispatch<SetStateAction<TabsState>>;
  setDialog: Dispatch<SetStateAction<BrowseDialog | null>>;
  setFindOpen: Dispatch<SetStateAction<boolean>>;
  applyFilter: (id: string) => void;
  reload: (source: WalkSource, quiet: boolean) => Promise<void>;
  actions: PhotoActions;
  showToast: ToastStore["showToast"];
}) {
  const navigate = useNavigate();
  const { setRatingOf, setColorOf, rotate, toggleProtect, openSend, startTransfer, openSaveAs } =
    actions;

  const revealAnchor = () => {
    const path = selection.anchor ?? live.current.cards[0]?.file.file_path;
    if (!path) return;
    void invoke("shell_reveal_in_finder", { path }).catch((e) =>
      showToast("Reveal failed: " + String(e), "error"),
    );
  };

  useEffect(() => {
    const when =
      <T,>(fn: (d: T) => void) =>
      (d: T) => {
        if (!blocked()) fn(d);
      };
    const t = () => targetsRef.current;
    const offs = [
      onWindowEvent("vyn:toggle-navigator", when(() => setSideShown((v) => !v))),
      onWindowEvent("vyn:toggle-tagwise", when(() => setTagwiseOpen((v) => !v))),
      onWindowEvent("vyn:toggle-separate-pairs", when(() => setSplitPairs((v) => !v))),
      onWindowEvent<unknown>(
        "vyn:set-rating",
        when((d) => {
          const n = Number(d);
          if (Number.isInteger(n) && n >= 0 && n <= 5) void setRatingOf(t(), n);
        }),
      ),
      onWindowEvent<unknown>(
        "vyn:set-color",
        when((d) => {
          if (d === null || COLOR_LABELS.some((l) => l.name === d))
            void setColorOf(t(), d as string | null);
        }),
      ),
      onWindowEvent<unknown>(
        "vyn:rotate",
        when((d) => {
          if (d === "left" || d === "right" || d === "half") rotate(t(), d);
        }),
      ),
      onWindowEvent("vyn:toggle-protect", when(() => void toggleProtect(t()))),
      onWindowEvent("vyn:reveal-in-finder", when(revealAnchor)),
      onWindowEvent(
        "vyn:send-to-subjects",
        when(() =>
          navigate("/subjects", {
            state: { sendHeadshots: t().map((c) => c.group.representative.file_path) },
          }),
        ),
      ),
      onWindowEvent("vyn:close-tab", when(() => setTabs((prev) => (prev.active ? closeTab(prev, prev.active) : prev)))),
      onWindowEvent("vyn:next-tab", when(() => setTabs((prev) => cycleTab(prev, 1)))),
      onWindowEvent("vyn:prev-tab", when(() => setTabs((prev) => cycleTab(prev, -1)))),
      onWindowEvent(
        "vyn:rename",
        when(() => {
          if (t().length > 0)
            setDialog({ kind: "rename", photos: t().flatMap((c) => c.group.files) });
        }),
      ),
      onWindowEvent("vyn:send-to-ftp", when(() => openSend(t(), "ftp"))),
      onWindowEvent("vyn:send-to-cloud", when(() => openSend(t(), "cloud"))),
      onWindowEvent("vyn:export-zip", when(() => openSend(t(), "zip"))),
      onWindowEvent("vyn:copy-to-folder", when(() => startTransfer(t(), "copy"))),
      onWindowEvent("vyn:move-to-folder", when(() => startTransfer(t(), "move"))),
      onWindowEvent("vyn:save-as", when(() => openSaveAs(t()))),
      onWindowEvent<{ photos?: unknown } | null>(
        "vyn:adjust-capture-time",
        when((d) => {
          // The frame's dialog takes the event once it carries the photos.
          if (d && Array.isArray(d.photos)) return;
          const photos = t()
            .flatMap((c) => c.group.files)
            .map((f) => ({
              path: f.file_path,
              captureMs: f.capture_at === null ? null : f.capture_at * 1000,
              modifiedMs: f.modified_at * 1000,
            }));
          if (photos.length > 0) raise("vyn:adjust-capture-time", { photos });
        }),
      ),
      onWindowEvent("vyn:capture-times-changed", () => void reload("reload", false)),
      onWindowEvent<unknown>(
        "vyn:apply-filter",
        when((d) => {
          const stored = storageGet(TOOLBAR_HANDOFF_KEYS.filter);
          storageRemove(TOOLBAR_HANDOFF_KEYS.filter);
          const id = typeof d === "string" ? d : stored;
          if (id) applyFilter(id);
        }),
      ),
      onWindowEvent("vyn:find-open", when(() => setFindOpen(true))),
      onWindowEvent(
        "vyn:find-replace-open",
        when(() =>
          setDialog({
            kind: "find-replace",
            selection: t().map((c) => c.file),
          }),
        ),
      ),
    ];
    return () => offs.forEach((off) => off());
  });
}
