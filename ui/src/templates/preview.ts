// The editor's preview: a template rendered for three sample people with
// values fixed here. Tokens may list alternatives: {nickname|first_name}.
import { TOKEN_NAMES } from "./tokenCatalog";

export type Sample = Record<string, string>;

const shared: Sample = {
  team: "Riverdale Wolves",
  organization: "Riverdale University",
  job_name: "Riverdale Fall Soccer 2026",
  job_id: "RU-FALL26",
  shoot_date: "09/14/2026",
  shoot_date_iso: "2026-09-14",
};

function person(
  first: string,
  last: string,
  jersey: string,
  position: string,
  personId: string,
  file: string,
): Sample {
  const name = `${first} ${last}`;
  return {
    ...shared,
    person_id: personId,
    person_name: name,
    fullname: name,
    first_name: first,
    last_name: last,
    jersey_number: jersey,
    position,
    event_id: `RU-26-${personId.slice(3)}`,
    filename: `${file}.JPG`,
    filename_no_ext: file,
    long: `${name} #${jersey} of the Riverdale Wolves`,
    long2: `${name} #${jersey} of the Riverdale Wolves`,
    tagwise_long: `${name} #${jersey} of Riverdale Wolves`,
  };
}

export const SAMPLE_PEOPLE: Sample[] = [
  person("Tamsin", "Okoro", "9", "Forward", "RU-12345", "IMG_4823"),
  person("Noor", "Ashwell", "4", "Midfielder", "RU-12872", "IMG_4830"),
  person("Pim", "Vardell", "1", "Goalkeeper", "RU-13016", "IMG_4851"),
];

export interface RenderedPreview {
  text: string;
  empty: string[];
  unknown: string[];
}

const TOKEN = /\{([a-z0-9_:|]+)\}/g;

export function renderPreview(template: string, sample: Sample): RenderedPreview {
  const empty: string[] = [];
  const unknown: string[] = [];
  const text = template.replace(TOKEN, (_all, token: string) => {
    const alternatives = token.split("|");
    const value = alternatives.map((a) => sample[a]).find((v) => v !== undefined && v !== "");
    if (!value && !empty.includes(token)) empty.push(token);
    if (
      !(token in sample) &&
      !alternatives.every((a) => TOKEN_NAMES.has(a)) &&
      !unknown.includes(token)
    )
      unknown.push(token);
    return value ?? "";
  });
  return { text, empty, unknown };
}
