// The Browse grid's memo marks and the filter bar's sweep button, over one
// page-wide store of the listed memos' summaries.
import { useSyncExternalStore } from "react";

import { useOptionalMemoTranscribe } from "../runners/MemoTranscribeProvider";
import { memosLeft, waitingForConfirmation, type GridMemos } from "./memos";
import "./memos.css";

function MemoIcon() {
  return (
    <svg width="12" height="12" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      <rect x="5.5" y="1" width="5" height="9" rx="2.5" fill="currentColor" />
      <path d="M3 7.5a5 5 0 0 0 10 0M8 12.5V15M5.5 15h5" fill="none" stroke="currentColor" strokeWidth="1.4" />
    </svg>
  );
}

export function gridMemoComponents(store: GridMemos, cancel: () => void) {
  function MemoBadges({ memo }: { memo: string }) {
    const summary = useSyncExternalStore(store.state.subscribe, () => store.state.get().summaries.get(memo));
    return (
      <span className="photo-memo-badge">
        <span
          role="img"
          aria-label="Has a voice memo"
          title="Voice memo recorded in-camera — open the photo (space) and press Memo to hear it"
        >
          <MemoIcon />
        </span>
        {waitingForConfirmation(summary) && (
          <span
            className="photo-memo-t"
            role="img"
            aria-label="Memo transcript has unconfirmed players"
            title="Memo transcribed — players heard in it are waiting to be confirmed. Open the photo (space) and look under the Tagwise column."
          >
            T
          </span>
        )}
      </span>
    );
  }

  function MemoRunner({ folder }: { folder: string }) {
    const s = useSyncExternalStore(store.state.subscribe, store.state.get);
    const runner = useOptionalMemoTranscribe();
    const running = runner?.isRunning ?? false;
    const left = memosLeft(s);
    if (!runner || !s.engine?.available || (left === 0 && !running)) return null;
    if (running)
      return (
        <button
          type="button"
          data-role="memo-sweep"
          title="Click to stop after the memo currently transcribing"
          onClick={cancel}
        >
          Transcribing memos… ✕
        </button>
      );
    const label = folder.replace(/\/+$/, "").split("/").pop() || folder;
    return (
      <button
        type="button"
        data-role="memo-sweep"
        title="Transcribe this folder's voice memos on this machine and match the players heard against the roster"
        onClick={() => void runner.runFolder(folder, label)}
      >
        Transcribe memos · {left} left
      </button>
    );
  }

  return { MemoBadges, MemoRunner };
}
