// The rules of the per-photo metadata panel: which edits are unsaved, what a
// save writes, and how a re-read after a caption write keeps typed edits.
import { FIELD_CATALOGUE } from "./fieldCatalogue";
import { resolveValue, type ApplyFieldInput, type TokenContext } from "./resolve";
import type { PhotoIptcTag } from "../photos/tagRoutines";

// The fields the panel edits: everything a photographer types, not the camera's own record.
export const PANEL_FIELDS = FIELD_CATALOGUE.filter((f) => !f.camera || f.id === "user_comment");

export const dirtyIds = (values: Record<string, string>, baseline: Record<string, string>): string[] =>
  PANEL_FIELDS.filter((f) => (values[f.id] ?? "") !== (baseline[f.id] ?? "")).map((f) => f.id);

// A save writes each edited field, its photo tokens filled; slot fields
// write their shared tag with every slot's current text.
export function saveFields(
  values: Record<string, string>,
  baseline: Record<string, string>,
  ctx: TokenContext,
): ApplyFieldInput[] {
  const edited = new Set(dirtyIds(values, baseline));
  const out = new Map<string, ApplyFieldInput>();
  for (const f of PANEL_FIELDS) {
    if (f.slot) continue;
    if (edited.has(f.id)) out.set(f.tag, { tag: f.tag, value: resolveValue(f.id, values[f.id] ?? "", ctx), list: f.list });
  }
  const slotTags = new Set(PANEL_FIELDS.filter((f) => f.slot && edited.has(f.id)).map((f) => f.tag));
  for (const tag of slotTags) {
    const slots = PANEL_FIELDS.filter((f) => f.tag === tag && f.slot).sort((a, b) => a.slot! - b.slot!);
    const value = slots
      .map((f) => (values[f.id] ?? "").trim())
      .filter((v) => v !== "")
      .join(", ");
    out.set(tag, { tag, value, list: true });
  }
  return [...out.values()];
}

// Fresh values from the file, except where the user has typed and not saved.
export function mergeReread(
  values: Record<string, string>,
  baseline: Record<string, string>,
  fresh: Record<string, string>,
): { values: Record<string, string>; baseline: Record<string, string> } {
  const edited = new Set(dirtyIds(values, baseline));
  const next: Record<string, string> = {};
  for (const f of PANEL_FIELDS) next[f.id] = edited.has(f.id) ? values[f.id] ?? "" : fresh[f.id] ?? "";
  return { values: next, baseline: { ...fresh } };
}

// The command a code toggle sends: removal of the held tag, else an add with
// the code's five columns frozen.
export function codeToggleCall(
  tags: readonly PhotoIptcTag[],
  filePath: string,
  code: string,
  columns: readonly string[] | undefined,
  source = "quick_tag",
): { name: string; args: Record<string, unknown> } {
  const lower = code.trim().toLowerCase();
  const held = tags.find((t) => t.tag_kind === "common_code" && (t.roster_code ?? "").toLowerCase() === lower);
  if (held) return { name: "photo_iptc_tags_remove", args: { id: held.id } };
  const cols = [0, 1, 2, 3, 4].map((i) => columns?.[i] ?? "");
  return {
    name: "photo_iptc_tags_add_common_code",
    args: { filePath, code: lower, source, frozenJson: JSON.stringify(cols) },
  };
}

export type ClearOutcome = { text: string; type: "success" | "error" }[];

// What Clear fields reports once the purge answered (or failed) and the tags were listed again.
export function clearReport(removed: number | Error, after: readonly PhotoIptcTag[]): ClearOutcome {
  if (removed instanceof Error)
    return [
      {
        text: `Tag purge unavailable — the app needs a restart to pick up the new backend (${removed.message})`,
        type: "error",
      },
    ];
  const survived = after.filter((t) => t.tag_kind !== "rejected_subject").length;
  if (survived > 0)
    return [{ text: `${survived} tag ${survived === 1 ? "row" : "rows"} survived the purge`, type: "error" }];
  return [
    { text: `Tags cleared (v3): ${removed} removed`, type: "success" },
    { text: "Fields cleared — Save to write", type: "success" },
  ];
}
