// What a league changes about a caption: its position names, the article
// before a team name and the team names it spells its own way.
import { foldChars } from "./folding";

const FOOTBALL_POSITIONS: Record<string, string> = {
  QB: "quarterback", RB: "running back", FB: "fullback", WR: "wide receiver",
  TE: "tight end", OL: "offensive lineman", T: "tackle", OT: "offensive tackle",
  G: "guard", OG: "offensive guard", C: "center", DL: "defensive lineman",
  DE: "defensive end", DT: "defensive tackle", NT: "nose tackle", EDGE: "edge rusher",
  LB: "linebacker", OLB: "outside linebacker", ILB: "inside linebacker",
  MLB: "middle linebacker", CB: "cornerback", DB: "defensive back", S: "safety",
  FS: "free safety", SS: "strong safety", K: "kicker", PK: "placekicker", P: "punter",
  KR: "kick returner", LS: "long snapper", ATH: "athlete",
};
const BASKETBALL_POSITIONS: Record<string, string> = {
  G: "guard", PG: "point guard", SG: "shooting guard", F: "forward",
  SF: "small forward", PF: "power forward", C: "center", ATH: "athlete",
};
const HOCKEY_POSITIONS: Record<string, string> = {
  C: "center", LW: "left wing", RW: "right wing", W: "wing", D: "defenseman",
  G: "goaltender", F: "forward",
};
const SOCCER_POSITIONS: Record<string, string> = {
  GK: "goalkeeper", G: "goalkeeper", D: "defender", FB: "fullback", WB: "wingback",
  M: "midfielder", DM: "defensive midfielder", AM: "attacking midfielder", W: "winger",
  F: "forward", ST: "striker",
};
const BASEBALL_POSITIONS: Record<string, string> = {
  P: "pitcher", SP: "starting pitcher", RP: "relief pitcher", CL: "closer", CP: "closer",
  LHP: "left-handed pitcher", RHP: "right-handed pitcher", C: "catcher",
  "1B": "first baseman", "2B": "second baseman", "3B": "third baseman", SS: "shortstop",
  LF: "left fielder", CF: "center fielder", RF: "right fielder", OF: "outfielder",
  DH: "designated hitter", IF: "infielder", UT: "utility", PH: "pinch hitter",
  PR: "pinch runner",
};

// The league upper-cased down to letters and digits names football when it
// says so, is one of the pro leagues, or is an NCAA football division.
export function isFootballLeague(league: string | null | undefined): boolean {
  const l = (league ?? "").toUpperCase().replace(/[^A-Z0-9]/g, "");
  if (l.includes("FOOTBALL")) return true;
  if (["NFL", "CFL", "UFL", "XFL"].includes(l)) return true;
  return l.startsWith("NCAA") && (l.endsWith("FB") || l.endsWith("FBS") || l.endsWith("FCS"));
}

function isNcaaFootball(league: string): boolean {
  const l = league.toUpperCase().replace(/[^A-Z0-9]/g, "");
  return l.startsWith("NCAA") && (l.endsWith("FB") || l.endsWith("FBS") || l.endsWith("FCS"));
}

export function positionDictionary(league: string | null | undefined): Record<string, string> | null {
  const l = league ?? "";
  if (l === "NFL" || l === "NCAA FBS" || isNcaaFootball(l)) return FOOTBALL_POSITIONS;
  if (["NBA", "NCAA MBB", "NCAA WBB", "WNBA"].includes(l)) return BASKETBALL_POSITIONS;
  if (l === "NHL") return HOCKEY_POSITIONS;
  if (["MLS", "NWSL", "FIFA World Cup 26", "Liga MX", "Leagues Cup 26"].includes(l))
    return SOCCER_POSITIONS;
  if (l === "MLB") return BASEBALL_POSITIONS;
  return null;
}

// In table order: a title that starts with an entry takes its abbreviation.
const COACH_ABBREVIATIONS: [string, string][] = [
  ["manager", "MGR"], ["head coach", "HC"], ["bench coach", "BC"],
  ["pitching coach", "PC"], ["hitting coach", "HIT"], ["first base coach", "1B Coach"],
  ["third base coach", "3B Coach"], ["bullpen coach", "BP Coach"],
  ["bullpen catcher", "BP Catcher"], ["quality control coach", "QC"],
  ["assistant coach", "ASST"], ["associate head coach", "Assoc HC"],
  ["assistant pitching coach", "Asst PC"], ["assistant hitting coach", "Asst HIT"],
  ["defensive coordinator", "DC"], ["offensive coordinator", "OC"],
  ["special teams coordinator", "ST Coord"], ["goalkeeping coach", "GK Coach"],
  ["field coordinator", "FC"],
];

export function coachAbbreviation(title: string): string | null {
  const t = title.toLowerCase().trim();
  const exact = COACH_ABBREVIATIONS.find(([k]) => k === t);
  if (exact) return exact[1];
  const start = COACH_ABBREVIATIONS.find(([k]) => t.startsWith(k));
  if (start) return start[1];
  if (t.includes("coach")) return "COACH";
  if (t.includes("coordinator")) return "COORD";
  return null;
}

// Accents off, lower case, trimmed: how the league tables compare names.
function tableKey(name: string): string {
  return (foldChars(name) ?? "").toLowerCase().trim();
}

const LIGA_MX_NO_ARTICLE = new Set([
  "america", "club america", "atlante", "atlas", "atletico de san luis", "cruz azul",
  "fc juarez", "guadalajara", "leon", "mazatlan fc", "monterrey", "necaxa", "pachuca",
  "puebla", "pumas unam", "queretaro", "santos", "tigres uanl", "tijuana", "toluca",
  "santos laguna",
]);
const WORLD_CUP_THE = new Set([
  "netherlands", "gambia", "bahamas", "philippines", "maldives", "comoros",
]);

// "the " or nothing before a team's name.
export function teamArticle(team: string | null | undefined, league: string | null | undefined): string {
  const name = team ?? "";
  if (!name) return "";
  if ((league ?? "") === "FIFA World Cup 26") return WORLD_CUP_THE.has(tableKey(name)) ? "the " : "";
  if (LIGA_MX_NO_ARTICLE.has(tableKey(name))) return "";
  if (/(^|\s)(FC|SC|CF|CITY SC)(\s|$)/i.test(name)) return "";
  if (/^(FC|CF|Real|Sporting|Inter)(\s|$)/i.test(name)) return "";
  if (/(^|\s)United(\s|$)/i.test(name)) return "";
  if (name === "LAFC" || name === "D.C. United") return "";
  return "the ";
}

const ALIASES: Record<string, Record<string, string>> = {
  "Liga MX": { santos: "Santos Laguna", america: "Club América" },
  "Leagues Cup 26": { santos: "Santos Laguna", america: "Club América" },
  "FIFA World Cup 26": { turkiye: "Turkey", "united states": "USA" },
};

export function teamAlias(team: string | null | undefined, league: string | null | undefined): string {
  const name = team ?? "";
  if (!name) return "";
  return ALIASES[league ?? ""]?.[tableKey(name)] ?? name;
}
