// What the roster screens share: source labels, team lists, the code-set
// checkboxes and the shapes of the records they list.
import type { RosterRecordFields } from "../../rosters/rows";

export interface RosterSummary extends RosterRecordFields {
  name: string;
  source_kind: string;
  last_fetched_at?: string | null;
  row_count?: number | null;
  archived_at?: string | null;
  source_file?: string | null;
  auto_update?: boolean | null;
}

export interface CodeSetSummary {
  id: number;
  name: string;
  column_count: number;
  row_count?: number | null;
}

export const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));
export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function sourceLabel(kind: string | null | undefined): string {
  switch (kind) {
    case "linecast":
      return "Lumora";
    case "tsv":
      return "Uploaded · TSV";
    case "xlsx":
      return "Uploaded · XLSX";
    case "blank":
      return "Blank";
    default:
      return kind ?? "";
  }
}

export function rosterTeams(teamsJson: string | null | undefined): string[] {
  try {
    const v = JSON.parse(teamsJson ?? "") as unknown;
    return Array.isArray(v) ? v.filter((t): t is string => typeof t === "string") : [];
  } catch {
    return [];
  }
}

export function fetchedDate(value: string): string {
  const d = new Date(value.includes("T") || value.endsWith("Z") ? value : value.replace(" ", "T") + "Z");
  if (Number.isNaN(d.getTime())) return value;
  return d.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

export const bySetName = (a: CodeSetSummary, b: CodeSetSummary) => a.name.localeCompare(b.name);

export function CodeSetChecks(props: {
  sets: CodeSetSummary[];
  chosen: Set<number>;
  onToggle: (id: number) => void;
  format?: (s: CodeSetSummary) => string;
}) {
  const format =
    props.format ?? ((s: CodeSetSummary) => `${plural(s.column_count, "column")} · ${plural(s.row_count ?? 0, "row")}`);
  return (
    <ul className="roster-code-sets">
      {props.sets.map((s) => (
        <li key={s.id}>
          <label>
            <input type="checkbox" checked={props.chosen.has(s.id)} onChange={() => props.onToggle(s.id)} /> {s.name}{" "}
            <span className="vyn-muted">{format(s)}</span>
          </label>
        </li>
      ))}
    </ul>
  );
}

export function toggled(set: Set<number>, id: number): Set<number> {
  const next = new Set(set);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
}
