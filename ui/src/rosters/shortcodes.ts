// Shortcodes: a team's code joined to a jersey, a coach or staff code or a
// person's initials, and the letters and numbers that keep them unique.
import { foldChars } from "./folding";
import { isFootballLeague, teamArticle } from "./leagues";

export type Structure = "none" | "prefix" | "suffix";

const STAFF_WORDS = ["coach", "coordinator", "instructor", "analyst", "director", "interpreter"];

export function baseCode(
  jersey: string | null | undefined,
  position: string | null | undefined,
  name: string | null | undefined,
  coachCode = "hc",
  staffCode = "ac",
): string {
  const j = (jersey ?? "").trim();
  if (j) return j;
  const pos = (position ?? "").toLowerCase().trim();
  if (pos === "hc" || pos === "manager" || pos === "head coach") return coachCode || "hc";
  if (pos && (STAFF_WORDS.some((w) => pos.includes(w)) || pos === "bullpen catcher"))
    return staffCode || "ac";
  const n = (name ?? "").trim();
  if (!n) return "";
  const parts = n.split(" ");
  let code = (parts[0] ?? "").charAt(0).toLowerCase();
  if (parts.length > 1) code += (parts[parts.length - 1] ?? "").charAt(0).toLowerCase();
  return code;
}

export function combineCode(teamCode: string | null | undefined, base: string, structure: Structure): string {
  const t = (teamCode ?? "").trim();
  const b = base.trim();
  if (structure === "prefix") return t + b;
  if (structure === "suffix") return b + t;
  return b;
}

export function readStructure(value: unknown): Structure {
  return value === "none" || value === "prefix" || value === "suffix" ? value : "prefix";
}

// 0 → a, 25 → z, 26 → aa (bijective base 26).
export function letterSequence(n: number, alphabet = "abcdefghijklmnopqrstuvwxyz"): string {
  let out = "";
  let k = n;
  const size = alphabet.length;
  while (k >= 0) {
    out = alphabet[k % size] + out;
    k = Math.floor(k / size) - 1;
  }
  return out;
}

const NO_SIDE_LETTERS = "abcefghijklmnpqrtuvwxyz";

export type Side = "o" | "d" | "s";

export function sideOfBall(position: string | null | undefined): Side | null {
  const p = (position ?? "").toUpperCase().trim();
  if (!p) return null;
  const first = (p.split("/")[0] ?? "").trim();
  const sq = p.replace(/[^A-Z0-9]/g, "");
  const has = (words: string[]) => words.some((w) => sq.includes(w));
  if (
    ["DL", "DE", "DT", "NT", "EDGE", "LB", "OLB", "ILB", "MLB", "CB", "DB", "S", "FS", "SS",
      "SAF", "ROV", "NB"].includes(first) ||
    sq === "DLINE" ||
    has(["DEFEN", "LINEBACK", "CORNER", "SAFET", "SAFTEY", "NOSE", "SECONDARY"])
  )
    return "d";
  const special = ["K", "PK", "P", "LS", "KR", "PR", "KP"];
  if (special.includes(first) || special.includes(sq) ||
      has(["KICK", "PUNT", "SNAP", "RETURN", "SPECIALTEAM"]))
    return "s";
  if (
    ["QB", "RB", "FB", "WR", "TE", "OL", "T", "OT", "G", "OG", "C", "TB", "HB", "SB", "SL",
      "WO"].includes(first) ||
    sq === "OLINE" ||
    has(["QUARTER", "QUATER", "RUNNING", "TAILBACK", "FULLBACK", "RECEIV", "RECIEV", "TIGHT",
      "OFFENS", "CENTER", "GUARD", "TACKLE", "SLOT"])
  )
    return "o";
  return null;
}

export interface CodeToDedupe {
  code: string;
  position?: string | null;
  locked?: boolean;
}

export interface DedupeResult {
  codes: string[];
  changed: number;
  noSide: number[];
}

function claim(taken: Set<string>, base: string): string {
  let candidate = base;
  for (let n = 2; taken.has(candidate); n++) candidate = base + String(n);
  taken.add(candidate);
  return candidate;
}

export function dedupeShortcodes(rows: CodeToDedupe[], league: string | null | undefined): DedupeResult {
  const codes = rows.map((r) => r.code);
  const groups = new Map<string, number[]>();
  rows.forEach((r, i) => {
    if (!r.code) return;
    const g = groups.get(r.code);
    if (g) g.push(i);
    else groups.set(r.code, [i]);
  });
  const taken = new Set<string>();
  for (const [code, members] of groups) {
    if (members.length === 1 || members.some((i) => rows[i]?.locked)) taken.add(code);
  }
  const football = isFootballLeague(league);
  let changed = 0;
  const noSide: number[] = [];
  for (const [code, members] of groups) {
    if (members.length < 2) continue;
    const free = members.filter((i) => !rows[i]?.locked);
    if (free.length === 0) continue;
    if (football) {
      const buckets: Record<Side, number[]> = { o: [], d: [], s: [] };
      const none: number[] = [];
      for (const i of free) {
        const side = sideOfBall(rows[i]?.position);
        if (side) buckets[side].push(i);
        else none.push(i);
      }
      for (const side of ["o", "d", "s"] as Side[]) {
        buckets[side].forEach((i, k) => {
          codes[i] = claim(taken, code + side + (k === 0 ? "" : String(k + 1)));
          changed++;
        });
      }
      none.forEach((i, k) => {
        codes[i] = claim(taken, code + letterSequence(k, NO_SIDE_LETTERS));
        changed++;
        noSide.push(i);
      });
    } else {
      free.forEach((i, v) => {
        codes[i] = claim(taken, code + letterSequence(v));
        changed++;
      });
    }
  }
  return { codes, changed, noSide };
}

// Codes held by two or more rows; saving is blocked while there are any.
export function shortcodeCollisions(codes: (string | null | undefined)[]): string[] {
  const count = new Map<string, number>();
  for (const c of codes) if (c) count.set(c, (count.get(c) ?? 0) + 1);
  return [...count].filter(([, n]) => n > 1).map(([c]) => c);
}

export function claimTeamCode(taken: Set<string>, code: string): string {
  if (!code) return code;
  if (!taken.has(code)) {
    taken.add(code);
    return code;
  }
  for (let n = 0; ; n++) {
    const candidate = code + letterSequence(n);
    if (!taken.has(candidate)) {
      taken.add(candidate);
      return candidate;
    }
  }
}

export type TeamRowKind = "blank" | "players_of" | "team_players" | "custom";

export interface TeamRowColC {
  kind: TeamRowKind;
  text: string;
}

export interface TeamRowSetting {
  enabled: boolean;
  col_c: TeamRowColC;
}

export const DEFAULT_TEAM_ROW_SETTING: TeamRowSetting = {
  enabled: true,
  col_c: { kind: "blank", text: "" },
};

function readColC(value: unknown): TeamRowColC {
  if (!value || typeof value !== "object") return { kind: "blank", text: "" };
  const v = value as Record<string, unknown>;
  const kinds: TeamRowKind[] = ["blank", "players_of", "team_players", "custom"];
  if (!kinds.includes(v.kind as TeamRowKind)) return { kind: "blank", text: "" };
  const kind = v.kind as TeamRowKind;
  return { kind, text: kind === "custom" && typeof v.text === "string" ? v.text : "" };
}

// The template's `team_rows_json`; anything unreadable gives the defaults.
export function readTeamRowSetting(text: string | null | undefined): TeamRowSetting {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text ?? "");
  } catch {
    return structuredClone(DEFAULT_TEAM_ROW_SETTING);
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed))
    return structuredClone(DEFAULT_TEAM_ROW_SETTING);
  const v = parsed as Record<string, unknown>;
  return {
    enabled: typeof v.enabled === "boolean" ? v.enabled : true,
    col_c: readColC(v.col_c),
  };
}

export function writeTeamRowSetting(setting: TeamRowSetting): string {
  return JSON.stringify({
    enabled: setting.enabled,
    col_c: {
      kind: setting.col_c.kind,
      text: setting.col_c.kind === "custom" ? setting.col_c.text : "",
    },
  });
}

export function teamRowColumnC(colC: TeamRowColC, team: string, league: string | null | undefined): string {
  const article = teamArticle(team, league);
  const folded = foldChars(team) ?? "";
  switch (colC.kind) {
    case "players_of":
      return "Players of " + article + folded;
    case "team_players":
      return folded + " players";
    case "custom":
      return colC.text.split("{team_the}").join(article + folded).split("{team}").join(folded);
    default:
      return "";
  }
}

export interface RosterRowInput {
  shortcode: string;
  first_name: string | null;
  last_name: string | null;
  full_name: string;
  jersey: string | null;
  position: string | null;
  team: string | null;
  conf: string | null;
  league: string | null;
  prefix: string;
  suffix: string;
  custom_json: string | null;
  sort_index: number;
  is_common_code?: boolean;
  feed_json?: string | null;
  locked_fields?: string | null;
}

export function teamRow(
  team: string,
  claimedCode: string,
  teamCode: string,
  structure: Structure,
  colC: TeamRowColC,
  league: string | null | undefined,
  sortIndex: number,
): RosterRowInput {
  const folded = foldChars(team) ?? "";
  return {
    shortcode: claimedCode,
    first_name: null,
    last_name: null,
    full_name: folded,
    jersey: null,
    position: null,
    team: team || null,
    conf: null,
    league: league || null,
    prefix: structure === "prefix" ? teamCode : "",
    suffix: structure === "suffix" ? teamCode : "",
    custom_json: JSON.stringify({
      cols: [folded, teamRowColumnC(colC, team, league), "", "", ""],
      team_row: { col_c: { kind: colC.kind, text: colC.kind === "custom" ? colC.text : "" } },
    }),
    sort_index: sortIndex,
  };
}

// The team-row setting of a row, when it is a team row.
export function teamRowSettingOf(customJson: string | null | undefined): TeamRowSetting | null {
  if (!customJson) return null;
  try {
    const v = JSON.parse(customJson) as Record<string, unknown> | null;
    if (!v || typeof v !== "object" || !v.team_row || typeof v.team_row !== "object") return null;
    return { enabled: true, col_c: readColC((v.team_row as Record<string, unknown>).col_c) };
  } catch {
    return null;
  }
}
