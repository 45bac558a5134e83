// Tagwise decisions recorded as per-photo tags, shared by the review screens,
// the job workspace, the Tagwise panel and the Tag people dialog.
import { invoke } from "../core/bridge";

export interface PhotoIptcTag {
  id: number;
  file_path: string;
  tag_kind: string;
  roster_id: number | null;
  roster_code: string | null;
  subject_id: number | null;
  source: string;
  roster_version_id: number | null;
  frozen_json: string | null;
  hide_number: boolean;
  qualifier: string | null;
}

type Invoke = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;

function listTags(call: Invoke, path: string): Promise<PhotoIptcTag[]> {
  return call<PhotoIptcTag[]>("photo_iptc_tags_list", { filePath: path }).then((l) =>
    Array.isArray(l) ? l : [],
  );
}

export async function recordConfirmedSubject(
  path: string,
  subjectId: number,
  call: Invoke = invoke,
): Promise<void> {
  const tags = await listTags(call, path);
  if (tags.some((t) => t.tag_kind === "tagwise_subject" && t.subject_id === subjectId)) return;
  await call("photo_iptc_tags_add_subject", {
    filePath: path,
    subjectId,
    source: "tagwise_confirm",
  });
}

// Adds every subject neither tagged nor rejected on the photo; answers
// whether it added any.
export async function recordConfirmedSubjects(
  path: string,
  subjectIds: number[],
  call: Invoke = invoke,
): Promise<boolean> {
  const tags = await listTags(call, path);
  const known = new Set(
    tags
      .filter((t) => t.tag_kind === "tagwise_subject" || t.tag_kind === "rejected_subject")
      .map((t) => t.subject_id),
  );
  let added = false;
  for (const subjectId of new Set(subjectIds)) {
    if (known.has(subjectId)) continue;
    await call("photo_iptc_tags_add_subject", {
      filePath: path,
      subjectId,
      source: "tagwise_confirm",
    });
    added = true;
  }
  return added;
}

export function recordRejection(path: string, subjectId: number, call: Invoke = invoke) {
  return call("photo_iptc_tags_reject_subject", { filePath: path, subjectId });
}

export interface CodeRow {
  code: string;
  // The code's five resolved columns.
  columns: string[];
}

// The memo panel's quick code: adds only, answers whether a tag was added.
export async function quickTagCode(
  path: string,
  code: CodeRow,
  opts: { source?: string } = {},
  call: Invoke = invoke,
): Promise<boolean> {
  const tags = await listTags(call, path);
  const lower = code.code.toLowerCase();
  if (tags.some((t) => t.tag_kind === "common_code" && (t.roster_code ?? "").toLowerCase() === lower))
    return false;
  await call("photo_iptc_tags_add_common_code", {
    filePath: path,
    code: code.code,
    source: opts.source ?? "quick_tag",
    frozenJson: JSON.stringify(code.columns.slice(0, 5)),
  });
  return true;
}

export interface QuickRow {
  rosterId: number;
  versionId: number | null;
  shortcode: string;
  name: string;
}

export type QuickTagOutcome =
  | { kind: "added" }
  | { kind: "removed" }
  | { kind: "notice"; text: string; type: "info" | "success" | "error" };

// A roster row clicked or spoken: toggles the tag, or, additively, only adds
// it or updates its hide-number choice.
export async function quickTagRow(
  path: string,
  row: QuickRow,
  opts: { additive?: boolean; source?: string; hideNumber?: boolean } = {},
  call: Invoke = invoke,
): Promise<QuickTagOutcome> {
  const tags = await listTags(call, path);
  const code = row.shortcode.toLowerCase();
  const existing = tags.find(
    (t) =>
      t.tag_kind === "csv_roster" &&
      t.roster_id === row.rosterId &&
      (t.roster_code ?? "").toLowerCase() === code,
  );
  const hide = opts.hideNumber ?? false;
  const add = () =>
    call("photo_iptc_tags_add_csv_row", {
      filePath: path,
      rosterId: row.rosterId,
      rosterCode: row.shortcode,
      source: opts.source ?? "quick_tag",
      rosterVersionId: row.versionId,
      hideNumber: hide,
    });
  if (existing && opts.additive) {
    if (existing.hide_number === hide)
      return { kind: "notice", text: `${row.name} is already tagged`, type: "info" };
    try {
      await add();
    } catch {
      return { kind: "notice", text: "Couldn't update the tag", type: "error" };
    }
    return {
      kind: "notice",
      text: `${row.name} — number ${hide ? "hidden" : "shown"}`,
      type: "success",
    };
  }
  if (existing) {
    try {
      await call("photo_iptc_tags_remove", { id: existing.id });
    } catch {
      return { kind: "notice", text: "Couldn't remove tag", type: "error" };
    }
    return { kind: "removed" };
  }
  await add();
  return { kind: "added" };
}

interface MemoRosterRow {
  shortcode: string;
  full_name?: string | null;
  is_common_code?: boolean | number | null;
}

// A roster code heard in a voice memo: tagged as that player of the folder's
// roster in force (its pinned version's rows when they are not current).
// Answers false when the folder has no roster, the code is a common code or
// is no longer among the rows.
export async function tagMemoRosterCode(
  path: string,
  folder: string,
  code: string,
  call: Invoke = invoke,
): Promise<boolean> {
  const eff = await call<{ roster_id: number | null; version_id: number | null } | null>(
    "roster_effective_for_folder",
    { folderPath: folder },
  );
  const rosterId = eff?.roster_id ?? null;
  if (rosterId === null) return false;
  const pinned = eff?.version_id ?? null;
  let versionRows = false;
  if (pinned !== null) {
    const roster = await call<{ current_version_id?: number | null } | null>("rosters_get", { id: rosterId });
    versionRows = pinned !== (roster?.current_version_id ?? null);
  }
  const rows = versionRows
    ? await call<MemoRosterRow[]>("roster_version_rows_list", { versionId: pinned })
    : await call<MemoRosterRow[]>("roster_rows_list", { rosterId });
  const lower = code.toLowerCase();
  const row = (Array.isArray(rows) ? rows : []).find(
    (r) => r.shortcode.toLowerCase() === lower && !r.is_common_code,
  );
  if (!row) return false;
  const outcome = await quickTagRow(
    path,
    { rosterId, versionId: pinned, shortcode: row.shortcode, name: row.full_name || row.shortcode },
    { additive: true, source: "voice_memo" },
    call,
  );
  return outcome.kind === "added" || (outcome.kind === "notice" && outcome.type !== "error");
}
