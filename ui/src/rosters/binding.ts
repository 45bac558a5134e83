// Folder roster bindings as the front end sees them: the change event between
// components, the effective-roster badge's text, and the ingest's automatic binding.
import { onWindowEvent, raise } from "../core/windowBus";
import { bindingChangeConcerns } from "./codeMap";

export const ROSTER_BINDING_CHANGED = "vyn:roster-binding-changed";
export const BIND_ROSTERS_OPEN = "vyn:bind-rosters-open";

type Invoke = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;

export interface FolderRosterBinding {
  folder_path: string;
  roster_id: number;
  cascade: boolean;
  version_id: number | null;
  league: string | null;
  home_team: string | null;
  template_id: number | null;
  created_at?: string;
  updated_at?: string;
}

export interface EffectiveRoster {
  roster_id: number | null;
  version_id: number | null;
  inherited_from: string | null;
  league: string | null;
  home_team: string | null;
  template_id: number | null;
}

export function raiseRosterBindingChanged(folder: string): void {
  raise(ROSTER_BINDING_CHANGED, { folder });
}

// Reacts to changes of the folder itself or of any of its ancestors.
export function onRosterBindingChanged(folder: string, handler: () => void): () => void {
  return onWindowEvent<{ folder?: unknown } | null>(ROSTER_BINDING_CHANGED, (detail) => {
    if (typeof detail?.folder === "string" && bindingChangeConcerns(folder, detail.folder)) handler();
  });
}

export function folderName(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, "");
  const cut = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  return trimmed.slice(cut + 1) || path;
}

export const rowsText = (n: number) => `${n} row${n === 1 ? "" : "s"}`;

export interface BadgeRoster {
  id: number;
  name: string;
  league?: string | null;
  row_count?: number | null;
}

export interface BadgeView {
  label: string;
  dimmed: boolean;
  tooltip: string;
  // Where a click goes: the roster's page, or the roster library for none.
  target: string;
}

const CLICK_LINE = "\n\nClick to open Settings → Rosters.";

export function badgeView(effective: EffectiveRoster, roster: BadgeRoster | null): BadgeView {
  if (effective.roster_id !== null && roster) {
    const inherited = effective.inherited_from !== null;
    const lines = [`Active roster: ${roster.name}`];
    if (roster.league) lines.push(`League: ${roster.league}`);
    lines.push(rowsText(roster.row_count ?? 0));
    if (inherited) lines.push(`Inherited from: ${effective.inherited_from}`);
    return {
      label: `Roster · ${roster.name}${inherited ? " (inherited)" : ""}`,
      dimmed: false,
      tooltip: lines.join("\n") + CLICK_LINE,
      target: `/rosters/${roster.id}`,
    };
  }
  // Settings has no Rosters tab: the roster library is where that line leads.
  if (effective.inherited_from !== null && effective.roster_id === null) {
    return {
      label: "Roster · none (vetoed)",
      dimmed: false,
      tooltip: `No roster applies — inheritance vetoed by ${folderName(effective.inherited_from)}.` + CLICK_LINE,
      target: "/rosters",
    };
  }
  return { label: "Roster · none", dimmed: true, tooltip: "No roster bound to this folder." + CLICK_LINE, target: "/rosters" };
}

// The planned destination folder that holds a landed file's folder, else that folder.
export function targetFolder(landedFolder: string, planned: string[]): string {
  const n = landedFolder.replace(/\/+$/, "");
  const holder = planned
    .map((p) => p.replace(/\/+$/, ""))
    .filter((p) => n === p || n.startsWith(p + "/"))
    .sort((a, b) => b.length - a.length)[0];
  return holder ?? landedFolder;
}

export interface IngestRosterBinderOptions {
  invoke: Invoke;
  log: (line: string) => void;
  toast: (text: string, kind: "success" | "error") => void;
  roster: { id: number; name?: string | null } | null;
  plannedFolders: string[];
  // The Shotmark binding of a folder, when the ingest binds one, runs first.
  beforeBind?: (folder: string) => Promise<void>;
}

// The ingest dialog's automatic binding: each target folder once per run, as its first file lands.
export function createIngestRosterBinder(o: IngestRosterBinderOptions) {
  const handled = new Set<string>();
  let toasted = false;
  let tail: Promise<void> = Promise.resolve();
  if (o.roster) o.log(`roster ${o.roster.id} binds to each folder as its first file lands`);
  else o.log("roster bind skipped — none selected");
  const bind = async (folder: string, roster: { id: number; name?: string | null }) => {
    try {
      if (o.beforeBind) await o.beforeBind(folder).catch(() => undefined);
      const answer = await o.invoke<string>("roster_binding_ensure", { folderPath: folder, rosterId: roster.id, cascade: true });
      o.log(`roster bind ${roster.id} → ${folder} (${answer})`);
      raiseRosterBindingChanged(folder);
      if (answer !== "unchanged" && !toasted) {
        toasted = true;
        o.toast(`${roster.name || "Roster"} set for this folder`, "success");
      }
    } catch (err) {
      const text = err instanceof Error ? err.message : String(err);
      o.log(`roster bind FAILED: ${text}`);
      if (!toasted) {
        toasted = true;
        o.toast(`Roster not set: ${text}`, "error");
      }
    }
  };
  return {
    landed(folder: string): Promise<void> {
      const roster = o.roster;
      if (!roster) return tail;
      const target = targetFolder(folder, o.plannedFolders);
      if (handled.has(target)) return tail;
      handled.add(target);
      tail = tail.then(() => bind(target, roster));
      return tail;
    },
    idle: () => tail,
  };
}

// The ingest dialog's warning when the destination already carries another roster.
export async function replacementWarning(
  invoke: Invoke,
  folder: string,
  rosterId: number,
  rosters: { id: number; name: string }[],
): Promise<string | null> {
  try {
    const own = await invoke<FolderRosterBinding | null>("roster_binding_get", { folderPath: folder });
    if (!own || own.roster_id === rosterId) return null;
    const name = rosters.find((r) => r.id === own.roster_id)?.name ?? `roster #${own.roster_id}`;
    return `Replaces "${name}" on that folder`;
  } catch {
    return null;
  }
}

// The ingest dialog's roster picker.
export function ingestRosterLabel(r: { name: string; row_count?: number | null }): string {
  return r.row_count ? `${r.name} (${r.row_count})` : r.name;
}

export function ingestRosterHelp(picked: boolean): string {
  return picked ? "Set on the destination folder after the copy." : "Tags from a roster in the destination folder.";
}
