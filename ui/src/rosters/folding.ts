// Character folding of names, team names and comparison keys: a few letters
// that NFKD does not take apart are spelled out first, then accents go.
const TABLE: Record<string, string> = {
  "ø": "o",
  "Ø": "O",
  "ł": "l",
  "Ł": "L",
  "đ": "d",
  "Đ": "D",
  "ð": "d",
  "Ð": "D",
  "ß": "ss",
  "æ": "ae",
  "Æ": "AE",
  "œ": "oe",
  "Œ": "OE",
  "þ": "th",
  "Þ": "Th",
  "ı": "i",
  "İ": "I",
  "\u2018": "'",
  "\u2019": "'",
  "\u201C": '"',
  "\u201D": '"',
  "\u2013": "-",
  "\u2014": "-",
  "\u00A0": " ",
};

const TABLE_CHARS = new RegExp(`[${Object.keys(TABLE).join("")}]`, "g");

export function foldChars(text: string): string;
export function foldChars(text: string | null | undefined): string | null | undefined;
export function foldChars(text: string | null | undefined): string | null | undefined {
  if (!text) return text;
  return text
    .replace(TABLE_CHARS, (c) => TABLE[c] ?? c)
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "");
}

// Fold, trim, lower-case: the key two spellings of one value share.
export function comparisonKey(text: string | null | undefined): string {
  return (foldChars(text ?? "") ?? "").trim().toLowerCase();
}

export function splitName(name: string | null | undefined): {
  first: string;
  last: string;
} {
  const t = (name ?? "").trim();
  if (!t) return { first: "", last: "" };
  const space = t.indexOf(" ");
  if (space < 0) return { first: t, last: "" };
  return { first: t.slice(0, space), last: t.slice(space + 1).trim() };
}

export function joinName(first: string | null | undefined, last: string | null | undefined): string {
  return [first ?? "", last ?? ""].filter((p) => p !== "").join(" ");
}
