import { invoke, listen } from "../core/bridge";
import { setBrowseHooks } from "../screens/browse/browseHooks";
import { gridMemoComponents } from "./GridMemos";
import { createGridMemos } from "./memos";

// The Browse grid's memo marks and sweep button, over one page-wide store.
export function installMemoScreens(): void {
  const store = createGridMemos({ invoke, listen });
  store.attach();
  const { MemoBadges, MemoRunner } = gridMemoComponents(store, () =>
    void invoke("memo_transcribe_cancel").catch(() => {}),
  );
  setBrowseHooks({ MemoBadges, MemoRunner, memoListing: store.show });
}
