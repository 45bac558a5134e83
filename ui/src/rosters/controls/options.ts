// The choices the column, caption-style and team-row controls offer.
import { COLUMN_OPTION_LABELS } from "../exportTable";

export const COLUMN_OPTIONS: { value: string; label: string; example: string }[] = [
  { value: "", label: COLUMN_OPTION_LABELS[""]!, example: "" },
  { value: "name", label: "Full Name", example: "Jordan Smith" },
  { value: "firstName", label: "First Name", example: "Jordan" },
  { value: "lastName", label: "Last Name", example: "Smith" },
  { value: "number1", label: "Number → 12", example: "12" },
  { value: "number2", label: "Number → #12", example: "#12" },
  { value: "number3", label: "Number → (12)", example: "(12)" },
  { value: "pos1", label: "Pos. → QB", example: "QB" },
  { value: "pos2", label: "Pos. → quarterback", example: "quarterback" },
  { value: "pos3", label: "Pos. → Quarterback", example: "Quarterback" },
  { value: "team", label: "Team Name", example: "Riverdale Wolves" },
  { value: "conf", label: "Conference", example: "Big Ten" },
  { value: "long1", label: "Long Form 1", example: "Riverdale Wolves Jordan Smith (12)" },
  { value: "long2", label: "Long Form 2", example: "Jordan Smith #12 of the Riverdale Wolves" },
  { value: "long3", label: "Long Form 3", example: "Riverdale Wolves quarterback Jordan Smith" },
  { value: "long4", label: "Long Form 4", example: "Riverdale Wolves quarterback Jordan Smith (12)" },
  { value: "custom", label: "Custom Format...", example: "" },
];

export const CAPTION_STYLES: { value: "long1" | "long2" | "long3" | "long4"; label: string; example: string }[] = [
  { value: "long2", label: "Player of the team", example: "Jordan Smith #12 of the Riverdale Wolves" },
  { value: "long4", label: "Team, position, player (N)", example: "Riverdale Wolves quarterback Jordan Smith (12)" },
  { value: "long3", label: "Team, position, player", example: "Riverdale Wolves quarterback Jordan Smith" },
  { value: "long1", label: "Team, player (N)", example: "Riverdale Wolves Jordan Smith (12)" },
];

export const COACH_FORMATS: { value: string; label: string; example: string }[] = [
  { value: "", label: "Same as the column", example: "" },
  { value: "nameCommaPosOfTeamLower", label: "Name, title, of the team — commas", example: "Pat Lee, head coach of the Riverdale Wolves," },
  { value: "teamPosNameLower", label: "Team, title, name", example: "Riverdale Wolves head coach Pat Lee" },
  { value: "namePosOfTeamLower", label: "Name, title, of the team", example: "Pat Lee head coach of the Riverdale Wolves" },
  { value: "posNameSentence", label: "Title, name — starts the sentence", example: "Head coach Pat Lee" },
  { value: "posNameTitle", label: "Title, name — formal title", example: "Head Coach Pat Lee" },
  { value: "nameCommaPosOfTeamTitle", label: "Name, title, of the team — commas, title case", example: "Pat Lee, Head Coach of the Riverdale Wolves," },
  { value: "teamPosNameTitle", label: "Team, title, name — title case", example: "Riverdale Wolves Head Coach Pat Lee" },
  { value: "namePosOfTeamTitle", label: "Name, title, of the team — title case", example: "Pat Lee Head Coach of the Riverdale Wolves" },
  { value: "posNameLower", label: "Title, name — all lowercase", example: "head coach Pat Lee" },
  { value: "custom", label: "Custom Format...", example: "" },
];

export const PATTERN_TOKENS: { token: string; description: string }[] = [
  { token: "{name}", description: "Full name" },
  { token: "{first}", description: "First name" },
  { token: "{last}", description: "Last name" },
  { token: "{jersey}", description: "Jersey number" },
  { token: "{#}", description: "Jersey with #" },
  { token: "{jersey_hash}", description: "Jersey with #" },
  { token: "{jersey_parens}", description: "Jersey in parens" },
  { token: "{position}", description: "Position abbrev" },
  { token: "{pos}", description: "Position abbrev" },
  { token: "{pos_lower}", description: "Position lowercase" },
  { token: "{pos_title}", description: "Position titlecase" },
  { token: "{team}", description: "Team name" },
  { token: "{of_team}", description: "Article-aware team phrase (league rules applied)" },
  { token: "{conf}", description: "Conference" },
];

// The column editor's token picker leaves the two aliases out.
export const PICKER_TOKENS = PATTERN_TOKENS.filter((t) => t.token !== "{pos}" && t.token !== "{jersey_hash}");

// Inserts a token at the caret (or the end); answers the text and the caret after it.
export function insertToken(
  text: string,
  token: string,
  caret: number | null,
): { text: string; caret: number } {
  const at = caret === null || caret < 0 || caret > text.length ? text.length : caret;
  return { text: text.slice(0, at) + token + text.slice(at), caret: at + token.length };
}

// "Custom Format..." keeps what the column held as the pattern's start.
export function toCustom(rule: { type: "preset" | "custom"; value: string }): { type: "custom"; value: string } {
  return { type: "custom", value: rule.value };
}
