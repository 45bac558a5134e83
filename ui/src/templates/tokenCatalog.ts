// The front end's copy of the token catalogue, in palette order, with the
// flags the editors show. The core's list has the same 81 names.

export type TokenCategory =
  | "subject"
  | "code"
  | "job"
  | "assignment"
  | "photo"
  | "shotmark"
  | "iptc"
  | "columns";

export interface PaletteToken {
  name: string;
  label: string;
  category: TokenCategory;
  example: string;
  hidden: boolean;
  tagwiseOnly: boolean;
}

const HIDDEN = new Set([
  "fullname",
  "tagwise_long",
  "tagwise_long1",
  "tagwise_long2",
  "tagwise_long3",
  "tagwise_long4",
  "imap",
  "today_iso",
  "modified_date_iso",
]);
const TAGWISE_ONLY = new Set(["person_id", "category", "grade", "notes", "reference"]);

const t = (name: string, label: string, category: TokenCategory, example: string): PaletteToken => ({
  name,
  label,
  category,
  example,
  hidden: HIDDEN.has(name),
  tagwiseOnly: TAGWISE_ONLY.has(name),
});

export const TOKEN_PALETTE: PaletteToken[] = [
  t("person_id", "Person ID", "subject", "RU-12345"),
  t("person_name", "Name", "subject", "Tamsin Okoro"),
  t("first_name", "First name", "subject", "Tamsin"),
  t("last_name", "Last name", "subject", "Okoro"),
  t("fullname", "Name (PM alias)", "subject", "Tamsin Okoro"),
  t("jersey_number", "Number", "subject", "9"),
  t("category", "Category", "subject", "Beach Volleyball"),
  t("grade", "Class", "subject", "Senior"),
  t("team", "Team", "subject", "Riverdale Wolves"),
  t("notes", "Subject Notes", "subject", "(free text)"),
  t("position", "Position", "subject", "Forward"),
  t("reference", "Reference", "subject", "REF-4821"),
  t("long", "Long form (caption style)", "subject", "Dario Vennick #12 of the Riverdale Wolves"),
  t("sequence", "Sequence — people and codes in tag order", "subject", "Dario Vennick #12 of the Riverdale Wolves throws to Tamsin Okoro #7 of the Riverdale Wolves"),
  t("long1", "Long form 1 — Team Name (N)", "subject", "Riverdale Wolves Dario Vennick (12)"),
  t("long2", "Long form 2 — Name #N of Team", "subject", "Dario Vennick #12 of the Riverdale Wolves"),
  t("long3", "Long form 3 — Team position Name", "subject", "Riverdale Wolves quarterback Dario Vennick"),
  t("long4", "Long form 4 — Team position Name (N)", "subject", "Riverdale Wolves quarterback Dario Vennick (12)"),
  t("tagwise_long", "Long Form (Tagwise)", "subject", "Dario Vennick #12 of Riverdale Wolves"),
  t("tagwise_long1", "Long 1 (Tagwise) — Team Name (N)", "subject", "Riverdale Wolves Dario Vennick (12)"),
  t("tagwise_long2", "Long 2 (Tagwise) — Name #N of Team", "subject", "Dario Vennick #12 of Riverdale Wolves"),
  t("tagwise_long3", "Long 3 (Tagwise) — Team position Name", "subject", "Riverdale Wolves quarterback Dario Vennick"),
  t("tagwise_long4", "Long 4 (Tagwise) — Team position Name (N)", "subject", "Riverdale Wolves quarterback Dario Vennick (12)"),
  t("col_b", "Column B (raw)", "columns", "(raw column B value)"),
  t("col_c", "Column C (raw)", "columns", "(raw column C value)"),
  t("col_d", "Column D (raw)", "columns", "(raw column D value)"),
  t("col_e", "Column E (raw)", "columns", "(raw column E value)"),
  t("col_f", "Column F (raw)", "columns", "(raw column F value)"),
  t("common_code", "Common Code — Column B", "code", "scores a touchdown"),
  t("common_code_c", "Common Code — Column C", "code", "(raw column C value)"),
  t("common_code_d", "Common Code — Column D", "code", "(raw column D value)"),
  t("common_code_e", "Common Code — Column E", "code", "(raw column E value)"),
  t("common_code_f", "Common Code — Column F", "code", "(raw column F value)"),
  t("job_id", "Job ID", "job", "RU-FALL26"),
  t("job_name", "Job Name", "job", "Riverdale Fall Soccer 2026"),
  t("shoot_date", "Event Date", "job", "09/14/2026"),
  t("shoot_date_iso", "Event Date (ISO)", "job", "2026-09-14"),
  t("organization", "Organization", "job", "Riverdale University"),
  t("event_id", "Person-Event ID", "assignment", "RU-26-12345"),
  t("secondary_code", "Secondary Code", "assignment", "ABCD1234"),
  t("filename", "Filename", "photo", "IMG_4823.JPG"),
  t("filename_no_ext", "Filename (no ext)", "photo", "IMG_4823"),
  t("capture_date", "Capture Date", "photo", "09/14/2026"),
  t("dow", "Day of Week", "photo", "Sunday"),
  t("dow3", "Day of Week (short)", "photo", "Sun"),
  t("month_name", "Month Name", "photo", "September"),
  t("month3", "Month Name (short)", "photo", "Sep"),
  t("month", "Month (MM)", "photo", "09"),
  t("day", "Day of Month", "photo", "14"),
  t("day2", "Day of Month (DD)", "photo", "05"),
  t("yr4", "Year (YYYY)", "photo", "2026"),
  t("yr2", "Year (YY)", "photo", "26"),
  t("capture_date_iso", "Capture Date (ISO)", "photo", "2026-09-14"),
  t("imap", "Month Name (PM alias)", "photo", "September"),
  t("today_iso", "Today (ISO)", "photo", "2026-09-14"),
  t("modified_date_iso", "File Modified Date (ISO)", "photo", "2026-09-14"),
  t("camera_serial", "Camera Serial #", "photo", "3821094"),
  t("exif_b", "Shotmark — Column B", "shotmark", "Ines Halvard"),
  t("exif_c", "Shotmark — Column C", "shotmark", "© 2026 Ines Halvard"),
  t("exif_d", "Shotmark — Column D", "shotmark", "first inning"),
  t("exif_e", "Shotmark — Column E", "shotmark", "(Shotmark column E)"),
  t("exif_f", "Shotmark — Column F", "shotmark", "(Shotmark column F)"),
  t("iptc_persons", "Persons Shown (current)", "iptc", "Dario Vennick"),
  t("iptc_personality", "Personality (current)", "iptc", "Dario Vennick"),
  t("iptc_keywords", "Keywords (current)", "iptc", "soccer, night game"),
  t("iptc_subject_codes", "Subject Codes (current)", "iptc", "15054000"),
  t("iptc_title", "Title (current)", "iptc", "Wolves v Bears"),
  t("iptc_headline", "Headline (current)", "iptc", "Vennick seals it late"),
  t("iptc_description", "Caption (current)", "iptc", "(caption text)"),
  t("iptc_event", "Event (current)", "iptc", "NCAA Championship"),
  t("iptc_city", "City (current)", "iptc", "Berkeley"),
  t("iptc_state", "State (current)", "iptc", "CA"),
  t("iptc_country", "Country (current)", "iptc", "USA"),
  t("iptc_sublocation", "Sublocation (current)", "iptc", "Memorial Stadium"),
  t("iptc_credit", "Credit (current)", "iptc", "Lumora"),
  t("iptc_source", "Source (current)", "iptc", "Ines Halvard Photography"),
  t("iptc_creator", "Creator (current)", "iptc", "Ines Halvard"),
  t("iptc_copyright", "Copyright (current)", "iptc", "© 2026 Ines Halvard"),
  t("iptc_instructions", "Instructions (current)", "iptc", "Mandatory Credit"),
  t("iptc_job_id", "Job ID (current)", "iptc", "RU-FALL26"),
  t("iptc_category", "IPTC Category (current)", "iptc", "SPO"),
];

export const TOKEN_NAMES = new Set(TOKEN_PALETTE.map((e) => e.name));

export const TAGWISE_ONLY_TEXT =
  "Tagwise only: from the person's Tagwise record. A roster has no field for it, so a roster tag leaves it blank.";
export const ROSTER_OR_TAGWISE_TEXT = "Fills from a roster or Tagwise.";

export function tokenExplanation(token: PaletteToken): string {
  return token.tagwiseOnly ? TAGWISE_ONLY_TEXT : ROSTER_OR_TAGWISE_TEXT;
}

export const PALETTE_SECTIONS: { category: TokenCategory; title: string }[] = [
  { category: "subject", title: "Person" },
  { category: "code", title: "Common code" },
  { category: "job", title: "Job" },
  { category: "assignment", title: "Assignment" },
  { category: "photo", title: "Date & camera" },
  { category: "shotmark", title: "Shotmark" },
  { category: "iptc", title: "This photo's IPTC" },
  { category: "columns", title: "Imported columns" },
];
