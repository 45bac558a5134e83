// The "Tokens" side panel of the naming fields: one button per token that
// inserts it where the cursor stands.
import { CAMERA_TOKENS, SUB_SECOND_TOKENS, TOKEN_TAGS } from "./pattern";
import "./naming.css";

export interface PanelToken {
  label: string;
  description: string;
}

const FILE_AND_DATE: [string, string][] = [
  ["{date}", "Capture date — YYYY-MM-DD (falls back to file mtime)."],
  ["{datetime}", "Capture date+time — YYYYMMDD_HHMMSS."],
  ["{year4}", "4-digit year of capture (2026). {year} and {iptcyear4} do the same."],
  ["{year2}", "2-digit year of capture (26). {iptcyear2} does the same."],
  ["{month}", "2-digit month (01–12). {iptcmonth0} does the same."],
  ["{day}", "2-digit day of month. {iptcday0} does the same."],
  ["{month_name}", "Month name in full. {imap} does the same."],
  ["{month3}", "Month name, first three letters."],
  ["{dow}", "Day of the week in full."],
  ["{dow3}", "Day of the week, first three letters."],
  [
    "{capture_date}",
    "Capture date, US order. Dashes here, not slashes — a slash would split one folder into three.",
  ],
  ["{time}", "Capture time — HHMMSS, 24-hour."],
  [
    "{timems}",
    "Capture time with milliseconds — HHMMSSmmm. Separates frames in a burst. Ends in 000 if the camera didn't record sub-seconds.",
  ],
  ["{hour}", "2-digit hour of capture, 24-hour (00–23)."],
  ["{minute}", "2-digit minute of capture. {minutes} works too."],
  ["{second}", "2-digit second of capture. {seconds} works too."],
  [
    "{ms}",
    "3-digit milliseconds of capture. {milliseconds} works too. Empty if the camera didn't record sub-seconds.",
  ],
  [
    "{seq} / {seq:N}",
    "Sequence number across the batch. Use {seq:3} for 001, {seq:4} for 0001, etc.",
  ],
  ["{todayyear4}", "Today's year, the day you deliver (not the capture date)."],
  ["{todaymonth0}", "Today's month, two digits."],
  ["{todayday0}", "Today's day of the month, two digits."],
  ["{name}", "Original filename without extension."],
  ["{ext}", "File extension in lowercase. Auto-appended if not present in the pattern."],
  ["{rating}", "Photo rating 0–9 (0 if unrated)."],
  ["{color}", "Color label name, or `none` if unlabeled."],
  ["{folder}", "Basename of the source folder."],
];

const DESCRIPTIONS: Record<string, string> = {
  headline: "Headline of the photo.",
  title: "Title / object name.",
  description: "Caption / description.",
  credit: "Credit line.",
  writer: "Caption writer.",
  source: "Source.",
  copyright: "Copyright notice.",
  creator: "Creator (photographer).",
  instructions: "Special instructions.",
  jobid: "Job identifier (transmission reference).",
  city: "City where the photo was taken.",
  state: "State / province.",
  country: "Country.",
  persons:
    "The people tagged in the photo (Persons Shown). Names joined with a comma and space, spaces inside a name become _, up to three people then a count. Settings can change the separators. Empty when nobody is tagged.",
  camera: "Camera make + model, de-duplicated (Canon + Canon EOS R5 reads as one).",
  make: "Camera make.",
  model: "Camera model.",
  lens: "Lens model.",
  iso: "ISO speed.",
  shutter: "Shutter speed. The `/` in 1/1000 becomes `-` in a name.",
  aperture: "Aperture (f-number).",
  focal: "Focal length.",
  serial: "Camera serial number.",
};

const tagged = (names: string[]): PanelToken[] =>
  names.map((n) => ({ label: `{${n}}`, description: DESCRIPTIONS[n] }));

export const TOKEN_GROUPS: readonly { title: string; tokens: PanelToken[] }[] = [
  {
    title: "File & date",
    tokens: FILE_AND_DATE.map(([label, description]) => ({ label, description })),
  },
  {
    title: "IPTC",
    tokens: tagged(
      Object.keys(TOKEN_TAGS).filter(
        (t) => !CAMERA_TOKENS.includes(t) && !SUB_SECOND_TOKENS.has(t),
      ),
    ),
  },
  { title: "Camera", tokens: tagged([...CAMERA_TOKENS]) },
];

// The text a token button inserts: the first form when the label names two.
export function insertionOf(label: string): string {
  const cut = label.indexOf(" / ");
  return cut < 0 ? label : label.slice(0, cut);
}

// Puts text in place of the selection; the cursor lands after it.
export function insertAtCursor(
  value: string,
  start: number | null,
  end: number | null,
  text: string,
): { value: string; cursor: number } {
  const from = Math.min(start ?? value.length, value.length);
  const to = Math.max(from, Math.min(end ?? from, value.length));
  return {
    value: value.slice(0, from) + text + value.slice(to),
    cursor: from + text.length,
  };
}

// Inserts into a text field, keeps React's value in step and the cursor after
// the insertion.
export function insertIntoField(
  field: HTMLInputElement | null,
  value: string,
  text: string,
  setValue: (v: string) => void,
): void {
  const next = insertAtCursor(
    value,
    field?.selectionStart ?? null,
    field?.selectionEnd ?? null,
    text,
  );
  setValue(next.value);
  if (field)
    requestAnimationFrame(() => {
      field.focus();
      field.setSelectionRange(next.cursor, next.cursor);
    });
}

export function TokenPanel(props: {
  onInsert: (text: string) => void;
  target?: string;
}) {
  return (
    <aside className="naming-token-panel" aria-label="Tokens">
      <h3>
        Tokens <span className="vyn-muted">· click to insert</span>
      </h3>
      {props.target && <p className="vyn-muted">Inserts into: {props.target}</p>}
      {TOKEN_GROUPS.map((g) => (
        <section key={g.title}>
          <h4>{g.title}</h4>
          {g.tokens.map((t) => (
            <button
              key={t.label}
              type="button"
              className="naming-token"
              title={t.description}
              // Keeps the field's selection while the button is pressed.
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => props.onInsert(insertionOf(t.label))}
            >
              <code>{t.label}</code>
              <span className="naming-token-help">{t.description}</span>
            </button>
          ))}
        </section>
      ))}
    </aside>
  );
}
