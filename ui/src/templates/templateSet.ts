// Stamp template sets as the core stores them: up to four metadata fields,
// each with a template of text and {tokens}.

export type FieldTarget = "UserComment" | "Keywords" | "Caption-Abstract" | "PersonInImage";

export interface FieldTemplate {
  target: FieldTarget;
  template: string;
  enabled: boolean;
}

export interface TemplateSet {
  version: number;
  joiner: string;
  fields: FieldTemplate[];
}

export type TemplateSource = "job" | "organization" | "app_default";

export interface EffectiveTemplateSet {
  source: TemplateSource;
  set: TemplateSet;
}

export interface TemplateIssue {
  field_target: FieldTarget;
  kind: string;
  detail: string;
}

export interface TemplateValidation {
  ok: boolean;
  issues: TemplateIssue[];
}

export const FIELD_TARGETS: { target: FieldTarget; label: string; help: string }[] = [
  {
    target: "UserComment",
    label: "EXIF UserComment",
    help: "Single value. Default field for barcode workflows (GotPhoto).",
  },
  {
    target: "Keywords",
    label: "IPTC Keywords",
    help: "Multi-value. Comma-separated. Searchable in most editors.",
  },
  {
    target: "Caption-Abstract",
    label: "IPTC Caption-Abstract",
    help: "Single value, long-form caption.",
  },
  {
    target: "PersonInImage",
    label: "XMP PersonInImage",
    help: "Multi-value. One entry per subject in the photo.",
  },
];

// The factory set; identical to the one the core seeds.
export function builtInTemplateSet(): TemplateSet {
  return {
    version: 1,
    joiner: "; ",
    fields: [
      { target: "UserComment", template: "{event_id}", enabled: true },
      { target: "Keywords", template: "{person_name}, {team}, {organization}", enabled: true },
      { target: "Caption-Abstract", template: "{person_name} - {team} - {shoot_date}", enabled: false },
      { target: "PersonInImage", template: "{person_name}", enabled: true },
    ],
  };
}

export function copySet(set: TemplateSet): TemplateSet {
  return { ...set, fields: set.fields.map((f) => ({ ...f })) };
}
