// Cloud records for page tests: every key present, absent values null.
import type { CloudFaceMatch, CloudPerson, CloudPhoto } from "../cloud/types";

export function cloudPhoto(fields: Partial<CloudPhoto> = {}): CloudPhoto {
  const base: Record<string, unknown> = {};
  for (const key of [
    "gallery_id", "photo_url", "photo_filename", "original_filename", "display_name", "file_size",
    "width", "height", "approved_people", "persons_shown", "xmp_persons", "face_count",
    "pending_matches", "created_at", "updated_at", "variant_token", "description_caption",
    "headline", "title_object", "keywords", "alt_text", "personality", "event", "location", "city",
    "state", "country", "iso_country_code", "job_id", "creator_photographer", "creator_job_title",
    "credit", "source", "copyright", "copyright_url", "description_writer", "category",
    "supp_cat_1", "supp_cat_2", "supp_cat_3", "iptc_scene", "iptc_subject_code",
    "intellectual_genre", "contact_email", "contact_phone", "capture_datetime",
  ])
    base[key] = null;
  return { ...(base as unknown as CloudPhoto), photo_id: "p1", ...fields };
}

export function person(fields: Partial<CloudPerson> = {}): CloudPerson {
  return {
    person_id: "r1",
    name: "Ann Lee",
    jersey_number: null,
    position: null,
    team_name: null,
    headshot_url: null,
    is_indexed: null,
    ...fields,
  };
}

export function faceMatch(fields: Partial<CloudFaceMatch> = {}): CloudFaceMatch {
  return {
    match_id: "m1",
    photo_id: "p1",
    gallery_id: "g1",
    bounding_box: null,
    person_id: "r1",
    similarity_score: null,
    face_index: null,
    auto_approved: null,
    match_method: null,
    status: "pending",
    face_crop_url: null,
    detected_jersey: null,
    jersey_number: null,
    created_at: null,
    person_name: "Ann Lee",
    person_jersey: null,
    person_position: null,
    person_headshot_url: null,
    variant_token: null,
    ...fields,
  };
}
