// Turns the id of a native menu choice ("menu-event") into a screen action.

export interface MenuEnv {
  // state: the history entry's state the screen reads on arrival.
  navigate(path: string, state?: unknown): void;
  raise(name: string, detail?: unknown): void;
  storageSet(key: string, value: string): void;
  nextTick(fn: () => void): void;
  // Raises the confirm-leave dialog when an editor is dirty (see guard.ts).
  guardedNavigate(proceed: () => void): boolean;
  helpFindRegistered(): boolean;
  surfaceOpen(): boolean;
  modalOpen(): boolean;
  closeTopSurface(): void;
}

const NAVIGATING = new Set([
  "view_dashboard",
  "view_browse",
  "view_organizations",
  "view_subjects",
  "view_jobs",
  "view_verify",
  "view_archive",
  "view_rosters",
  "view_reports",
  "view_catalog",
  "view_cloud",
  "view_search",
  "view_search_alt",
  "view_advanced_search",
  "view_find_in_folder",
  "edit_find_in_folder",
  "edit_find_replace",
  "open_settings",
  "image_edit_metadata",
  "file_open_folder",
  "file_pair_phone",
  "help_diagnostics",
]);

const GO: Record<string, string> = {
  view_dashboard: "/dashboard",
  view_browse: "/browse",
  view_jobs: "/browse",
  view_verify: "/browse",
  view_archive: "/browse",
  view_organizations: "/subjects",
  view_subjects: "/subjects",
  view_rosters: "/rosters",
  view_reports: "/reports",
  view_catalog: "/catalog",
  view_cloud: "/cloud",
  open_settings: "/settings",
  image_edit_metadata: "/metadata",
  help_diagnostics: "/diagnostics",
};

// Menu ids that only raise a window event.
const RAISE: Record<string, string> = {
  view_toggle_navigator: "vyn:toggle-navigator",
  view_toggle_tagwise: "vyn:toggle-tagwise",
  view_toggle_separate_pairs: "vyn:toggle-separate-pairs",
  image_preview: "vyn:preview-toggle",
  image_full_screen: "vyn:cull-toggle",
  image_reveal_in_finder: "vyn:reveal-in-finder",
  image_send_to_subjects: "vyn:send-to-subjects",
  image_toggle_protect: "vyn:toggle-protect",
  file_ingest: "vyn:ingest-open",
  file_rename: "vyn:rename",
  file_send_to_ftp: "vyn:send-to-ftp",
  file_send_to_cloud: "vyn:send-to-cloud",
  file_export_zip: "vyn:export-zip",
  image_copy_to_folder: "vyn:copy-to-folder",
  image_save_as: "vyn:save-as",
  image_adjust_capture_time: "vyn:adjust-capture-time",
  image_move_to_folder: "vyn:move-to-folder",
  help_open: "vyn:help-open",
  // The Edit menu's Undo and Redo outside text fields: the screen's own history.
  edit_undo: "vyn:undo",
  edit_redo: "vyn:redo",
};

// Browse actions that must survive Browse mounting: a flag for the mount,
// then the event for a Browse that is already there.
const BROWSE_ON_MOUNT: Record<string, [key: string, event: string]> = {
  file_open_folder: ["vyn-local.browse.pickFolderOnMount", "vyn:open-folder"],
  view_search: [
    "vyn-local.browse.createSearchTabOnMount",
    "vyn:new-search-tab",
  ],
  view_search_alt: [
    "vyn-local.browse.createSearchTabOnMount",
    "vyn:new-search-tab",
  ],
  view_advanced_search: [
    "vyn-local.browse.createSearchTabOnMount",
    "vyn:new-search-tab",
  ],
  view_find_in_folder: ["vyn-local.browse.openFindBarOnMount", "vyn:find-open"],
  edit_find_in_folder: ["vyn-local.browse.openFindBarOnMount", "vyn:find-open"],
  edit_find_replace: [
    "vyn-local.browse.openFindReplaceOnMount",
    "vyn:find-replace-open",
  ],
};

const COLORS = new Set([
  "green",
  "red",
  "orange",
  "yellow",
  "purple",
  "cyan",
  "blue",
  "trash",
]);
const ROTATIONS: Record<string, string> = {
  left: "left",
  right: "right",
  "180": "half",
};

export function dispatchMenuId(
  id: string,
  env: MenuEnv,
  skipGuard = false,
): void {
  if (id === "view_search" && env.helpFindRegistered()) {
    env.raise("vyn:help-find");
    return;
  }
  if (!skipGuard && (NAVIGATING.has(id) || id.startsWith("view_filter_"))) {
    if (env.guardedNavigate(() => dispatchMenuId(id, env, true))) return;
  }

  const path = GO[id];
  if (path) {
    env.navigate(path);
    return;
  }
  const onMount = BROWSE_ON_MOUNT[id];
  if (onMount) {
    env.storageSet(onMount[0], "1");
    env.navigate("/browse");
    env.nextTick(() => env.raise(onMount[1]));
    return;
  }
  const event = RAISE[id];
  if (event) {
    env.raise(event);
    return;
  }

  switch (id) {
    case "file_pair_phone":
      // The Catalog screen opens its pairing dialog on arrival.
      env.navigate("/catalog", { openPairing: true });
      return;
    case "image_apply_metadata":
      if (!env.surfaceOpen()) env.raise("vyn:apply-metadata");
      return;
    case "window_close_tab":
      if (env.surfaceOpen()) {
        if (!env.modalOpen()) env.closeTopSurface();
      } else {
        env.raise("vyn:close-tab");
      }
      return;
    case "window_next_tab":
      if (!env.surfaceOpen()) env.raise("vyn:next-tab");
      return;
    case "window_prev_tab":
      if (!env.surfaceOpen()) env.raise("vyn:prev-tab");
      return;
    case "help_shortcuts":
      env.raise("vyn:help-open", "shortcuts");
      return;
  }

  if (id.startsWith("view_filter_")) {
    const name = id.slice("view_filter_".length);
    if (!name) return;
    env.storageSet("vyn-local.browse.applyFilterOnMount", name);
    env.navigate("/browse");
    env.nextTick(() => env.raise("vyn:apply-filter"));
    return;
  }
  let m = /^image_rate_([0-5])$/.exec(id);
  if (m) {
    env.raise("vyn:set-rating", Number(m[1]));
    return;
  }
  m = /^image_color_([a-z]+)$/.exec(id);
  if (m && (COLORS.has(m[1]) || m[1] === "none")) {
    env.raise("vyn:set-color", m[1] === "none" ? null : m[1]);
    return;
  }
  m = /^image_rotate_(left|right|180)$/.exec(id);
  if (m) {
    env.raise("vyn:rotate", ROTATIONS[m[1]]);
    return;
  }
  // Anything else is ignored.
}
