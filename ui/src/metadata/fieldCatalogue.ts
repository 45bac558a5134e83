// The 68 fields the IPTC editor writes, in form order: the tag each writes,
// the tag read when that one is empty, and how the form edits it.

export type FieldGroup =
  | "core"
  | "origin"
  | "source"
  | "creator"
  | "contact"
  | "rights"
  | "releases"
  | "camera"
  | "media";

export type FieldKind = "text" | "textarea" | "list" | "enum" | "date";

export interface EnumOption {
  value: string;
  label: string;
}

export interface MetadataField {
  id: string;
  tag: string;
  fallbackTag?: string;
  label: string;
  help: string;
  group: FieldGroup;
  kind: FieldKind;
  rows?: number;
  options?: EnumOption[];
  list: boolean;
  slot?: number;
  camera: boolean;
}

export const FIELD_GROUPS: { id: FieldGroup; heading: string }[] = [
  { id: "core", heading: "IPTC Core" },
  { id: "origin", heading: "Origin" },
  { id: "source", heading: "Source" },
  { id: "creator", heading: "Creator" },
  { id: "contact", heading: "Creator contact" },
  { id: "rights", heading: "Rights & licensing" },
  { id: "releases", heading: "Releases" },
  { id: "camera", heading: "Camera (EXIF)" },
  { id: "media", heading: "Media" },
];

const EMPTY: EnumOption = { value: "", label: "—" };
const YES_NO: EnumOption[] = [EMPTY, { value: "Yes", label: "Yes" }, { value: "No", label: "No" }];
const PLUS = "http://ns.useplus.org/ldf/vocab/";
const plus = (codes: [string, string][]): EnumOption[] => [
  EMPTY,
  ...codes.map(([code, label]) => ({ value: PLUS + code, label })),
];

interface Extra {
  fallbackTag?: string;
  rows?: number;
  options?: EnumOption[];
  slot?: number;
  camera?: boolean;
}

function field(
  id: string,
  label: string,
  tag: string,
  group: FieldGroup,
  kind: FieldKind,
  help: string,
  extra: Extra = {},
): MetadataField {
  return {
    id,
    tag,
    ...(extra.fallbackTag ? { fallbackTag: extra.fallbackTag } : {}),
    label,
    help,
    group,
    kind,
    ...(extra.rows ? { rows: extra.rows } : {}),
    ...(extra.options ? { options: extra.options } : {}),
    list: kind === "list",
    ...(extra.slot ? { slot: extra.slot } : {}),
    camera: extra.camera === true,
  };
}

const fb = (fallbackTag: string, more: Extra = {}): Extra => ({ fallbackTag, ...more });
const cam: Extra = { camera: true };
const SUPP = "XMP-photoshop:SupplementalCategories";
const SUPP_IIM = "IPTC:SupplementalCategories";

export const FIELD_CATALOGUE: MetadataField[] = [
  field("title_object_name", "Title / Object Name", "XMP-dc:Title", "core", "text", "A short reference name for the photo.", fb("IPTC:ObjectName")),
  field("headline", "Headline", "XMP-photoshop:Headline", "core", "text", "A brief synopsis of the caption.", fb("IPTC:Headline")),
  field("description", "Description / Caption", "XMP-dc:Description", "core", "textarea", "Who, what, where, when and why.", fb("IPTC:Caption-Abstract", { rows: 5 })),
  field("extended_description", "Extended description", "XMP-iptcCore:ExtDescrAccessibility", "core", "textarea", "A longer description for people who cannot see the photo.", { rows: 3 }),
  field("alt_text", "Alt text", "XMP-iptcCore:AltTextAccessibility", "core", "textarea", "A short text alternative for screen readers.", { rows: 2 }),
  field("keywords", "Keywords", "XMP-dc:Subject", "core", "list", "Search words, separated by commas.", fb("IPTC:Keywords", { rows: 4 })),
  field("subject_codes", "Subject codes", "XMP-iptcCore:SubjectCode", "core", "list", "IPTC subject reference codes, separated by commas.", { rows: 3 }),
  field("persons", "Persons shown", "XMP-iptcExt:PersonInImage", "core", "list", "The names of the people in the photo, separated by commas."),
  field("personality", "Personality", "XMP-getty:Personality", "core", "list", "Well-known people shown, separated by commas."),
  field("iptc_category", "Category", "XMP-photoshop:Category", "core", "text", "The legacy three-letter category code.", fb("IPTC:Category")),
  field("supp_cat_1", "Supp Cat 1", SUPP, "core", "text", "First supplemental category.", fb(SUPP_IIM, { slot: 1 })),
  field("supp_cat_2", "Supp Cat 2", SUPP, "core", "text", "Second supplemental category.", fb(SUPP_IIM, { slot: 2 })),
  field("supp_cat_3", "Supp Cat 3", SUPP, "core", "text", "Third supplemental category.", fb(SUPP_IIM, { slot: 3 })),
  field("scene", "IPTC scene", "XMP-iptcCore:Scene", "core", "text", "IPTC scene code of the setting."),
  field("intellectual_genre", "Intellectual genre", "XMP-iptcCore:IntellectualGenre", "core", "text", "The nature of the content, such as a feature or a profile."),
  field("event", "Event", "XMP-iptcExt:Event", "core", "text", "The name of the event."),
  field("city", "City", "XMP-photoshop:City", "origin", "text", "City where the photo was taken.", fb("IPTC:City")),
  field("state", "State / Province", "XMP-photoshop:State", "origin", "text", "State or province where the photo was taken.", fb("IPTC:Province-State")),
  field("country", "Country", "XMP-photoshop:Country", "origin", "text", "Country where the photo was taken.", fb("IPTC:Country-PrimaryLocationName")),
  field("country_code", "Country code (ISO)", "XMP-iptcCore:CountryCode", "origin", "text", "Two- or three-letter ISO country code.", fb("IPTC:Country-PrimaryLocationCode")),
  field("sublocation", "Sublocation", "XMP-iptcCore:Location", "origin", "text", "Venue or area within the city.", fb("IPTC:Sub-location")),
  field("date_created", "Date created", "XMP-photoshop:DateCreated", "origin", "date", "The date the photo was taken."),
  field("source", "Source", "XMP-photoshop:Source", "source", "text", "Who holds the original.", fb("IPTC:Source")),
  field("credit", "Credit line", "XMP-photoshop:Credit", "source", "text", "How the photo must be credited.", fb("IPTC:Credit")),
  field("job_id", "Job identifier", "XMP-photoshop:TransmissionReference", "source", "text", "Your job or assignment reference.", fb("IPTC:OriginalTransmissionReference")),
  field("instructions", "Special instructions", "XMP-photoshop:Instructions", "source", "textarea", "Embargoes and other instructions for the receiver.", fb("IPTC:SpecialInstructions", { rows: 3 })),
  field("caption_writer", "Caption writer", "XMP-photoshop:CaptionWriter", "source", "text", "Who wrote the caption.", fb("IPTC:Writer-Editor")),
  field("edit_status", "Edit status", "XMP-photomech:EditStatus", "source", "text", "Your own editing status text."),
  field("urgency", "Urgency", "XMP-photoshop:Urgency", "source", "text", "1 (most urgent) to 8 (least).", fb("IPTC:Urgency")),
  field("getty_call_for_image", "Call for image", "XMP-getty:CallForImage", "source", "enum", "Whether an agency asked for this photo.", { options: YES_NO }),
  field("getty_exclusive_coverage", "Exclusive coverage", "XMP-getty:ExclusiveCoverage", "source", "enum", "Whether the coverage is exclusive.", { options: YES_NO }),
  field("getty_routing_destinations", "Routing destinations", "XMP-getty:RoutingDestinations", "source", "list", "Agency routing destinations, separated by commas."),
  field("xmp_create_date", "XMP create date", "XMP-xmp:CreateDate", "source", "text", "The XMP creation date of the file."),
  field("creator", "Creator", "XMP-dc:Creator", "creator", "list", "The photographer.", fb("IPTC:By-line")),
  field("creator_job_title", "Creator's job title", "XMP-photoshop:AuthorsPosition", "creator", "text", "The photographer's job title.", fb("IPTC:By-lineTitle")),
  field("ci_adr_extadr", "Address", "XMP-iptcCore:CreatorAddress", "contact", "textarea", "The photographer's street address.", { rows: 3 }),
  field("ci_adr_city", "City", "XMP-iptcCore:CreatorCity", "contact", "text", "The photographer's city."),
  field("ci_adr_region", "State / Province", "XMP-iptcCore:CreatorRegion", "contact", "text", "The photographer's state or province."),
  field("ci_adr_pcode", "Postal code", "XMP-iptcCore:CreatorPostalCode", "contact", "text", "The photographer's postal code."),
  field("ci_adr_ctry", "Country", "XMP-iptcCore:CreatorCountry", "contact", "text", "The photographer's country."),
  field("ci_tel_work", "Phone", "XMP-iptcCore:CreatorWorkTelephone", "contact", "list", "Work phone numbers, separated by commas."),
  field("ci_email_work", "Email", "XMP-iptcCore:CreatorWorkEmail", "contact", "list", "Work email addresses, separated by commas."),
  field("ci_url_work", "Website", "XMP-iptcCore:CreatorWorkURL", "contact", "list", "Web addresses, separated by commas."),
  field("copyright", "Copyright notice", "XMP-dc:Rights", "rights", "text", "For example © 2026 Your Name.", fb("IPTC:CopyrightNotice")),
  field("rights_marked", "Copyright asserted", "XMP-xmpRights:Marked", "rights", "enum", "Whether the photo is under copyright.", {
    options: [EMPTY, { value: "True", label: "Yes — copyright asserted" }, { value: "False", label: "No — public domain / unmarked" }],
  }),
  field("rights_usage", "Rights usage terms", "XMP-xmpRights:UsageTerms", "rights", "textarea", "How the photo may be used.", { rows: 3 }),
  field("rights_web", "Web statement of rights", "XMP-xmpRights:WebStatement", "rights", "text", "A web page that states the rights."),
  field("licensor_name", "Licensor name", "XMP-plus:LicensorName", "rights", "text", "Who licenses the photo."),
  field("licensor_url", "Licensor URL", "XMP-plus:LicensorURL", "rights", "text", "The licensor's web address."),
  field("supplier_image_id", "Supplier's image ID", "XMP-plus:ImageSupplierImageID", "rights", "text", "The supplier's own id of the photo."),
  field("model_release_status", "Model release status", "XMP-plus:ModelReleaseStatus", "releases", "enum", "Whether the people shown signed releases.", {
    options: plus([["MR-NON", "None"], ["MR-NAP", "Not Applicable"], ["MR-UMR", "Unlimited Model Releases"], ["MR-LMR", "Limited / Incomplete"]]),
  }),
  field("model_release_id", "Model release ID", "XMP-plus:ModelReleaseID", "releases", "list", "Ids of the model releases, separated by commas."),
  field("model_age", "Model ages", "XMP-iptcExt:ModelAge", "releases", "list", "Ages of the people shown, separated by commas."),
  field("additional_model_info", "Additional model info", "XMP-iptcExt:AddlModelInfo", "releases", "text", "Further information about the people shown."),
  field("model_age_disclosure", "Model age disclosure", "XMP-plus:MinorModelAgeDisclosure", "releases", "enum", "The age group of the youngest person shown.", {
    options: plus([["AG-UNK", "Age Unknown"], ["AG-A25", "Age 25 or Over"], ["AG-A24", "Age 24 or Younger Adult"], ["AG-A17", "Age Under 18"]]),
  }),
  field("property_release_status", "Property release status", "XMP-plus:PropertyReleaseStatus", "releases", "enum", "Whether property owners signed releases.", {
    options: plus([["PR-NON", "None"], ["PR-NAP", "Not Applicable"], ["PR-UPR", "Unlimited Property Releases"], ["PR-LPR", "Limited / Incomplete"]]),
  }),
  field("property_release_id", "Property release ID", "XMP-plus:PropertyReleaseID", "releases", "list", "Ids of the property releases, separated by commas."),
  field("make", "Camera make", "IFD0:Make", "camera", "text", "The camera maker.", cam),
  field("model", "Camera model", "IFD0:Model", "camera", "text", "The camera model.", cam),
  field("lens", "Lens model", "ExifIFD:LensModel", "camera", "text", "The lens.", cam),
  field("serial_number", "Camera serial #", "ExifIFD:SerialNumber", "camera", "text", "The camera body's serial number.", cam),
  field("datetime_original", "Date/time original", "ExifIFD:DateTimeOriginal", "camera", "text", "The capture time, YYYY:MM:DD HH:MM:SS.", fb("Composite:DateTimeOriginal", cam)),
  field("iso", "ISO speed", "ExifIFD:ISO", "camera", "text", "The ISO speed.", cam),
  field("gps_lat", "GPS latitude", "GPS:GPSLatitude", "camera", "text", "Latitude in degrees.", cam),
  field("gps_lon", "GPS longitude", "GPS:GPSLongitude", "camera", "text", "Longitude in degrees.", cam),
  field("software", "Software", "IFD0:Software", "camera", "text", "The software that last changed the file.", cam),
  field("user_comment", "User comment", "ExifIFD:UserComment", "camera", "textarea", "A free comment in the EXIF block.", { rows: 3, camera: true }),
  field("pm_tag", "Tag (protect)", "XMP-photomech:Tagged", "media", "enum", "Tagged photos are protected from deletion.", {
    options: [EMPTY, { value: "Yes", label: "Tagged" }, { value: "No", label: "Untagged" }],
  }),
];

const BY_ID = new Map(FIELD_CATALOGUE.map((f) => [f.id, f]));

export function fieldById(id: string): MetadataField | undefined {
  return BY_ID.get(id);
}

export function fieldLabel(id: string): string {
  return BY_ID.get(id)?.label ?? id;
}
