// The metadata editor's field catalogue: every field it can write, in its
// fixed order. The metadata screens, the ingest stamping and find and
// replace all read this one list.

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

export interface CatalogueField {
  id: string;
  label: string;
  tag: string;
  // Read when the main tag is empty.
  fallbackTag?: string;
  group: FieldGroup;
  kind: FieldKind;
  rows?: number;
  options?: readonly EnumOption[];
  // The value is a list joined with ", ".
  list: boolean;
  // Fields sharing one list tag, each filling one position (from 1).
  slot?: number;
  // EXIF fields, shown with an "EXIF" badge.
  camera?: boolean;
}

export const FIELD_GROUPS: readonly { id: FieldGroup; heading: string }[] = [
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
const YESNO_OPTIONS = [EMPTY, { value: "Yes", label: "Yes" }, { value: "No", label: "No" }];
const TRUEFALSE_OPTIONS = [
  EMPTY,
  { value: "True", label: "Yes — copyright asserted" },
  { value: "False", label: "No — public domain / unmarked" },
];
const TAGGED_OPTIONS = [
  EMPTY,
  { value: "Yes", label: "Tagged" },
  { value: "No", label: "Untagged" },
];

const plus = (code: string, label: string): EnumOption => ({
  value: `http://ns.useplus.org/ldf/vocab/${code}`,
  label,
});
const MR_OPTIONS = [
  EMPTY,
  plus("MR-NON", "None"),
  plus("MR-NAP", "Not Applicable"),
  plus("MR-UMR", "Unlimited Model Releases"),
  plus("MR-LMR", "Limited / Incomplete"),
];
const AG_OPTIONS = [
  EMPTY,
  plus("AG-UNK", "Age Unknown"),
  plus("AG-A25", "Age 25 or Over"),
  plus("AG-A24", "Age 24 or Younger Adult"),
  plus("AG-A17", "Age Under 18"),
];
const PR_OPTIONS = [
  EMPTY,
  plus("PR-NON", "None"),
  plus("PR-NAP", "Not Applicable"),
  plus("PR-UPR", "Unlimited Property Releases"),
  plus("PR-LPR", "Limited / Incomplete"),
];

export const FIELD_CATALOGUE: readonly CatalogueField[] = [
  { id: "title_object_name", label: "Title / Object Name", tag: "XMP-dc:Title", fallbackTag: "IPTC:ObjectName", group: "core", kind: "text", list: false },
  { id: "headline", label: "Headline", tag: "XMP-photoshop:Headline", fallbackTag: "IPTC:Headline", group: "core", kind: "text", list: false },
  { id: "description", label: "Description / Caption", tag: "XMP-dc:Description", fallbackTag: "IPTC:Caption-Abstract", group: "core", kind: "textarea", rows: 5, list: false },
  { id: "extended_description", label: "Extended description", tag: "XMP-iptcCore:ExtDescrAccessibility", group: "core", kind: "textarea", rows: 3, list: false },
  { id: "alt_text", label: "Alt text", tag: "XMP-iptcCore:AltTextAccessibility", group: "core", kind: "textarea", rows: 2, list: false },
  { id: "keywords", label: "Keywords", tag: "XMP-dc:Subject", fallbackTag: "IPTC:Keywords", group: "core", kind: "list", rows: 4, list: true },
  { id: "subject_codes", label: "Subject codes", tag: "XMP-iptcCore:SubjectCode", group: "core", kind: "list", rows: 3, list: true },
  { id: "persons", label: "Persons shown", tag: "XMP-iptcExt:PersonInImage", group: "core", kind: "list", list: true },
  { id: "personality", label: "Personality", tag: "XMP-getty:Personality", group: "core", kind: "list", list: true },
  { id: "iptc_category", label: "Category", tag: "XMP-photoshop:Category", fallbackTag: "IPTC:Category", group: "core", kind: "text", list: false },
  { id: "supp_cat_1", label: "Supp Cat 1", tag: "XMP-photoshop:SupplementalCategories", fallbackTag: "IPTC:SupplementalCategories", group: "core", kind: "text", list: false, slot: 1 },
  { id: "supp_cat_2", label: "Supp Cat 2", tag: "XMP-photoshop:SupplementalCategories", fallbackTag: "IPTC:SupplementalCategories", group: "core", kind: "text", list: false, slot: 2 },
  { id: "supp_cat_3", label: "Supp Cat 3", tag: "XMP-photoshop:SupplementalCategories", fallbackTag: "IPTC:SupplementalCategories", group: "core", kind: "text", list: false, slot: 3 },
  { id: "scene", label: "IPTC scene", tag: "XMP-iptcCore:Scene", group: "core", kind: "text", list: false },
  { id: "intellectual_genre", label: "Intellectual genre", tag: "XMP-iptcCore:IntellectualGenre", group: "core", kind: "text", list: false },
  { id: "event", label: "Event", tag: "XMP-iptcExt:Event", group: "core", kind: "text", list: false },
  { id: "city", label: "City", tag: "XMP-photoshop:City", fallbackTag: "IPTC:City", group: "origin", kind: "text", list: false },
  { id: "state", label: "State / Province", tag: "XMP-photoshop:State", fallbackTag: "IPTC:Province-State", group: "origin", kind: "text", list: false },
  { id: "country", label: "Country", tag: "XMP-photoshop:Country", fallbackTag: "IPTC:Country-PrimaryLocationName", group: "origin", kind: "text", list: false },
  { id: "country_code", label: "Country code (ISO)", tag: "XMP-iptcCore:CountryCode", fallbackTag: "IPTC:Country-PrimaryLocationCode", group: "origin", kind: "text", list: false },
  { id: "sublocation", label: "Sublocation", tag: "XMP-iptcCore:Location", fallbackTag: "IPTC:Sub-location", group: "origin", kind: "text", list: false },
  { id: "date_created", label: "Date created", tag: "XMP-photoshop:DateCreated", group: "origin", kind: "date", list: false },
  { id: "source", label: "Source", tag: "XMP-photoshop:Source", fallbackTag: "IPTC:Source", group: "source", kind: "text", list: false },
  { id: "credit", label: "Credit line", tag: "XMP-photoshop:Credit", fallbackTag: "IPTC:Credit", group: "source", kind: "text", list: false },
  { id: "job_id", label: "Job identifier", tag: "XMP-photoshop:TransmissionReference", fallbackTag: "IPTC:OriginalTransmissionReference", group: "source", kind: "text", list: false },
  { id: "instructions", label: "Special instructions", tag: "XMP-photoshop:Instructions", fallbackTag: "IPTC:SpecialInstructions", group: "source", kind: "textarea", rows: 3, list: false },
  { id: "caption_writer", label: "Caption writer", tag: "XMP-photoshop:CaptionWriter", fallbackTag: "IPTC:Writer-Editor", group: "source", kind: "text", list: false },
  { id: "edit_status", label: "Edit status", tag: "XMP-photomech:EditStatus", group: "source", kind: "text", list: false },
  { id: "urgency", label: "Urgency", tag: "XMP-photoshop:Urgency", fallbackTag: "IPTC:Urgency", group: "source", kind: "text", list: false },
  { id: "getty_call_for_image", label: "Call for image", tag: "XMP-getty:CallForImage", group: "source", kind: "enum", options: YESNO_OPTIONS, list: false },
  { id: "getty_exclusive_coverage", label: "Exclusive coverage", tag: "XMP-getty:ExclusiveCoverage", group: "source", kind: "enum", options: YESNO_OPTIONS, list: false },
  { id: "getty_routing_destinations", label: "Routing destinations", tag: "XMP-getty:RoutingDestinations", group: "source", kind: "list", list: true },
  { id: "xmp_create_date", label: "XMP create date", tag: "XMP-xmp:CreateDate", group: "source", kind: "text", list: false },
  { id: "creator", label: "Creator", tag: "XMP-dc:Creator", fallbackTag: "IPTC:By-line", group: "creator", kind: "list", list: true },
  { id: "creator_job_title", label: "Creator's job title", tag: "XMP-photoshop:AuthorsPosition", fallbackTag: "IPTC:By-lineTitle", group: "creator", kind: "text", list: false },
  { id: "ci_adr_extadr", label: "Address", tag: "XMP-iptcCore:CreatorAddress", group: "contact", kind: "textarea", rows: 3, list: false },
  { id: "ci_adr_city", label: "City", tag: "XMP-iptcCore:CreatorCity", group: "contact", kind: "text", list: false },
  { id: "ci_adr_region", label: "State / Province", tag: "XMP-iptcCore:CreatorRegion", group: "contact", kind: "text", list: false },
  { id: "ci_adr_pcode", label: "Postal code", tag: "XMP-iptcCore:CreatorPostalCode", group: "contact", kind: "text", list: false },
  { id: "ci_adr_ctry", label: "Country", tag: "XMP-iptcCore:CreatorCountry", group: "contact", kind: "text", list: false },
  { id: "ci_tel_work", label: "Phone", tag: "XMP-iptcCore:CreatorWorkTelephone", group: "contact", kind: "list", list: true },
  { id: "ci_email_work", label: "Email", tag: "XMP-iptcCore:CreatorWorkEmail", group: "contact", kind: "list", list: true },
  { id: "ci_url_work", label: "Website", tag: "XMP-iptcCore:CreatorWorkURL", group: "contact", kind: "list", list: true },
  { id: "copyright", label: "Copyright notice", tag: "XMP-dc:Rights", fallbackTag: "IPTC:CopyrightNotice", group: "rights", kind: "text", list: false },
  { id: "rights_marked", label: "Copyright asserted", tag: "XMP-xmpRights:Marked", group: "rights", kind: "enum", options: TRUEFALSE_OPTIONS, list: false },
  { id: "rights_usage", label: "Rights usage terms", tag: "XMP-xmpRights:UsageTerms", group: "rights", kind: "textarea", rows: 3, list: false },
  { id: "rights_web", label: "Web statement of rights", tag: "XMP-xmpRights:WebStatement", group: "rights", kind: "text", list: false },
  { id: "licensor_name", label: "Licensor name", tag: "XMP-plus:LicensorName", group: "rights", kind: "text", list: false },
  { id: "licensor_url", label: "Licensor URL", tag: "XMP-plus:LicensorURL", group: "rights", kind: "text", list: false },
  { id: "supplier_image_id", label: "Supplier's image ID", tag: "XMP-plus:ImageSupplierImageID", group: "rights", kind: "text", list: false },
  { id: "model_release_status", label: "Model release status", tag: "XMP-plus:ModelReleaseStatus", group: "releases", kind: "enum", options: MR_OPTIONS, list: false },
  { id: "model_release_id", label: "Model release ID", tag: "XMP-plus:ModelReleaseID", group: "releases", kind: "list", list: true },
  { id: "model_age", label: "Model ages", tag: "XMP-iptcExt:ModelAge", group: "releases", kind: "list", list: true },
  { id: "additional_model_info", label: "Additional model info", tag: "XMP-iptcExt:AddlModelInfo", group: "releases", kind: "text", list: false },
  { id: "model_age_disclosure", label: "Model age disclosure", tag: "XMP-plus:MinorModelAgeDisclosure", group: "releases", kind: "enum", options: AG_OPTIONS, list: false },
  { id: "property_release_status", label: "Property release status", tag: "XMP-plus:PropertyReleaseStatus", group: "releases", kind: "enum", options: PR_OPTIONS, list: false },
  { id: "property_release_id", label: "Property release ID", tag: "XMP-plus:PropertyReleaseID", group: "releases", kind: "list", list: true },
  { id: "make", label: "Camera make", tag: "IFD0:Make", group: "camera", kind: "text", list: false, camera: true },
  { id: "model", label: "Camera model", tag: "IFD0:Model", group: "camera", kind: "text", list: false, camera: true },
  { id: "lens", label: "Lens model", tag: "ExifIFD:LensModel", group: "camera", kind: "text", list: false, camera: true },
  { id: "serial_number", label: "Camera serial #", tag: "ExifIFD:SerialNumber", group: "camera", kind: "text", list: false, camera: true },
  { id: "datetime_original", label: "Date/time original", tag: "ExifIFD:DateTimeOriginal", fallbackTag: "Composite:DateTimeOriginal", group: "camera", kind: "text", list: false, camera: true },
  { id: "iso", label: "ISO speed", tag: "ExifIFD:ISO", group: "camera", kind: "text", list: false, camera: true },
  { id: "gps_lat", label: "GPS latitude", tag: "GPS:GPSLatitude", group: "camera", kind: "text", list: false, camera: true },
  { id: "gps_lon", label: "GPS longitude", tag: "GPS:GPSLongitude", group: "camera", kind: "text", list: false, camera: true },
  { id: "software", label: "Software", tag: "IFD0:Software", group: "camera", kind: "text", list: false, camera: true },
  { id: "user_comment", label: "User comment", tag: "ExifIFD:UserComment", group: "camera", kind: "textarea", rows: 3, list: false, camera: true },
  { id: "pm_tag", label: "Tag (protect)", tag: "XMP-photomech:Tagged", group: "media", kind: "enum", options: TAGGED_OPTIONS, list: false },
];

export function catalogueField(id: string): CatalogueField | undefined {
  return FIELD_CATALOGUE.find((f) => f.id === id);
}
