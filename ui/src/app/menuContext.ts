// Reports what the page shows to the core (`menu_set_context`), so the native
// menu can enable its items. Browse reports are coalesced over 60 ms; surface
// and route changes report at once; only a changed context is sent.

export interface BrowseReport {
  folderOpen: boolean;
  selection: number;
  tabs: number;
}

export interface MenuContext {
  browse: boolean;
  folder_open: boolean;
  selection: number;
  tabs: number;
  surface_open: boolean;
  edit_rail_open: boolean;
}

export interface MenuContextDeps {
  path(): string;
  surfaceOpen(): boolean;
  editRailOpen(): boolean;
  // seq counts up with every context sent: calls may reach the menu out of
  // order, and the core drops one older than the last it applied.
  send(ctx: MenuContext, seq: number): Promise<unknown>;
}

export const BROWSE_REPORT_DELAY_MS = 60;

// One count for the page, so a reporter made again (a remount) goes on from
// where the last one stopped.
let seq = 0;

export function createMenuContextReporter(deps: MenuContextDeps) {
  let last: BrowseReport = { folderOpen: false, selection: 0, tabs: 0 };
  let lastSent: string | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  function build(): MenuContext {
    const browse = deps.path().startsWith("/browse");
    return {
      browse,
      folder_open: browse && last.folderOpen,
      selection: browse ? last.selection : 0,
      tabs: browse ? last.tabs : 0,
      surface_open: deps.surfaceOpen(),
      edit_rail_open: deps.editRailOpen(),
    };
  }

  function report(): void {
    const ctx = build();
    const text = JSON.stringify(ctx);
    if (text === lastSent) return;
    lastSent = text;
    deps.send(ctx, ++seq).catch(() => {});
  }

  return {
    browseReported(detail: Partial<BrowseReport> | null | undefined): void {
      last = {
        folderOpen: Boolean(detail?.folderOpen),
        selection: Math.max(0, Math.floor(Number(detail?.selection) || 0)),
        tabs: Math.max(0, Math.floor(Number(detail?.tabs) || 0)),
      };
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        report();
      }, BROWSE_REPORT_DELAY_MS);
    },
    reportNow: report,
    dispose(): void {
      if (timer !== null) clearTimeout(timer);
    },
  };
}
