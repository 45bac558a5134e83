// The side beside the grid: the search panel on a search tab, else the
// folder navigator, which also holds the catalog's list.
import type { Dispatch, SetStateAction } from "react";
import { raise } from "../../core/windowBus";
import { Navigator } from "./Navigator";
import { SearchPanel } from "./SearchPanel";
import type { CatalogScope } from "./catalog/types";
import {
  closeTabsUnder,
  rebaseTabs,
  updateTab,
  type activeTab,
  type TabsState,
} from "./tabs";

type Tab = NonNullable<ReturnType<typeof activeTab>>;

export function BrowseSide({
  tab,
  folder,
  panelShown,
  dropRow,
  setTabs,
  openFolder,
  openCatalog,
}: {
  tab: Tab | null;
  folder: string | null;
  panelShown: boolean;
  dropRow: string | null;
  setTabs: Dispatch<SetStateAction<TabsState>>;
  openFolder: (path: string) => void;
  openCatalog: (scope: CatalogScope) => void;
}) {
  const searchTab = tab?.kind === "search" ? tab : null;
  return (
    <aside className="browse-side">
      {searchTab ? (
        panelShown ? (
          <SearchPanel
            key={searchTab.id}
            tabId={searchTab.id}
            query={searchTab.query}
            onQuery={(query) =>
              setTabs((prev) =>
                updateTab(prev, searchTab.id, (t) =>
                  t.kind === "search" ? { ...t, query } : t,
                ),
              )
            }
            onResults={(results) =>
              setTabs((prev) =>
                updateTab(prev, searchTab.id, (t) =>
                  t.kind === "search" ? { ...t, results } : t,
                ),
              )
            }
            onClose={() =>
              setTabs((prev) =>
                updateTab(prev, searchTab.id, (t) =>
                  t.kind === "search" ? { ...t, panelOpen: false } : t,
                ),
              )
            }
          />
        ) : null
      ) : (
        <Navigator
          current={folder}
          externalDropPath={dropRow}
          catalogScope={tab?.kind === "catalog" ? tab : null}
          onOpenCatalog={openCatalog}
          onSelectFolder={(p) => openFolder(p)}
          onFolderDeleted={(p) =>
            setTabs((prev) => closeTabsUnder(prev, p))
          }
          onBindRosters={(p) => raise("vyn:bind-rosters-open", p)}
          onFolderRenamed={(from, to) => {
            let taken = false;
            setTabs((prev) => {
              const next = rebaseTabs(prev, from, to);
              taken = next !== prev;
              return next;
            });
            return taken;
          }}
        />
      )}
    </aside>
  );
}
