// A code added from the photo panel: checked, kept in the roster's own
// quick-code set (made on first use and assigned to the roster), then tagged.
import type { Invoke } from "../shotmark/matching";
import { errorText } from "../runners/env";

export interface QuickCodeRoster {
  id: number;
  name: string | null | undefined;
}

interface CodeSetRecord {
  id: number;
  name: string;
}

interface CodeSetRowRecord {
  code: string;
  col_b?: string | null;
  col_c?: string | null;
  col_d?: string | null;
  col_e?: string | null;
  col_f?: string | null;
}

export type QuickCodeOutcome =
  | { ok: true; code: string; setName: string; columns: string[] }
  | { ok: false; error: string };

export const quickCodeSetName = (roster: QuickCodeRoster) => `Quick codes · ${roster.name?.trim() || "roster"}`;

// The checks, in the order the photographer meets them; null when the code may be added.
export function quickCodeProblem(
  roster: QuickCodeRoster | null,
  code: string,
  phrase: string,
  taken: (code: string) => boolean,
): string | null {
  if (!roster) return "Bind a roster to this folder first";
  const c = code.trim().toLowerCase();
  if (c === "" || /\s/.test(c)) return "A code is one word, no spaces — e.g. hnd";
  if (phrase.trim() === "") return "Enter the phrase the code writes";
  if (taken(c)) return `"${c}" is already a code or a player on this roster`;
  return null;
}

export async function addQuickCode(
  invoke: Invoke,
  roster: QuickCodeRoster | null,
  typedCode: string,
  typedPhrase: string,
  taken: (code: string) => boolean,
): Promise<QuickCodeOutcome> {
  const problem = quickCodeProblem(roster, typedCode, typedPhrase, taken);
  if (problem || !roster) return { ok: false, error: problem ?? "" };
  const code = typedCode.trim().toLowerCase();
  const phrase = typedPhrase.trim();
  const setName = quickCodeSetName(roster);
  try {
    const sets = (await invoke<CodeSetRecord[]>("code_sets_list")) ?? [];
    let setId = sets.find((s) => s.name === setName)?.id;
    if (setId === undefined) {
      setId = await invoke<number>("code_sets_create", {
        input: { name: setName, column_count: 2, description: "Codes added from the photo panel", source: "local" },
      });
    }
    const assigned = (await invoke<number[]>("roster_code_set_assignments_for_roster", { rosterId: roster.id })) ?? [];
    if (!assigned.includes(setId))
      await invoke("roster_code_set_assignments_replace_for_roster", { rosterId: roster.id, setIds: [...assigned, setId] });
    const rows = (await invoke<CodeSetRowRecord[]>("code_set_rows_list", { setId })) ?? [];
    if (rows.some((r) => r.code.toLowerCase() === code)) return { ok: false, error: `"${code}" is already a code or a player on this roster` };
    const kept = rows.map((r, i) => ({
      code: r.code,
      col_b: r.col_b ?? null,
      col_c: r.col_c ?? null,
      col_d: r.col_d ?? null,
      col_e: r.col_e ?? null,
      col_f: r.col_f ?? null,
      sort_index: i,
    }));
    await invoke("code_set_rows_replace", {
      setId,
      rows: [...kept, { code, col_b: phrase, col_c: null, col_d: null, col_e: null, col_f: null, sort_index: kept.length }],
    });
  } catch (err) {
    return { ok: false, error: `Couldn't add the code: ${errorText(err)}` };
  }
  return { ok: true, code, setName, columns: [phrase, "", "", "", ""] };
}
