// The Cloud's records as the core hands them to the page: every key present,
// an absent value as null.

export interface CloudGallery {
  gallery_id: string;
  gallery_title: string | null;
  event_date: string | null;
  status: string | null;
  visibility: string | null;
  downloads_enabled: boolean | null;
  photo_count: number | null;
  athlete_count: number | null;
  cover_url: string | null;
  folder_id: string | null;
  created_at: string | null;
  photographer_id: string | null;
}

export interface CloudFolder {
  folder_id: string;
  folder_name: string | null;
  parent_folder_id: string | null;
  sort_order: number | null;
}

// A right list the service did not send is null: no restriction. An empty
// list is the opposite: the right holds in no folder.
export interface CloudFolderAccess {
  folders: CloudFolder[];
  manageable_folder_ids: string[] | null;
  folder_admin_folder_ids: string[] | null;
  uploadable_folder_ids: string[] | null;
  managed_folder_ids: string[] | null;
  downloadable_folder_ids: string[] | null;
}

export interface CloudPhoto {
  photo_id: string;
  gallery_id: string | null;
  photo_url: string | null;
  photo_filename: string | null;
  original_filename: string | null;
  display_name: string | null;
  file_size: number | null;
  width: number | null;
  height: number | null;
  approved_people: string | null;
  persons_shown: string | null;
  xmp_persons: string | null;
  face_count: number | null;
  pending_matches: number | null;
  created_at: string | null;
  updated_at: string | null;
  variant_token: string | null;
  description_caption: string | null;
  headline: string | null;
  title_object: string | null;
  keywords: string | null;
  alt_text: string | null;
  personality: string | null;
  event: string | null;
  location: string | null;
  city: string | null;
  state: string | null;
  country: string | null;
  iso_country_code: string | null;
  job_id: string | null;
  creator_photographer: string | null;
  creator_job_title: string | null;
  credit: string | null;
  source: string | null;
  copyright: string | null;
  copyright_url: string | null;
  description_writer: string | null;
  category: string | null;
  supp_cat_1: string | null;
  supp_cat_2: string | null;
  supp_cat_3: string | null;
  iptc_scene: string | null;
  iptc_subject_code: string | null;
  intellectual_genre: string | null;
  contact_email: string | null;
  contact_phone: string | null;
  capture_datetime: string | null;
}

export interface CloudPhotosPage {
  photos: CloudPhoto[];
  total: number | null;
  named_count: number | null;
  limit: number | null;
  offset: number | null;
}

// Fractions of the image.
export interface CloudFaceBox {
  top: number | null;
  left: number | null;
  width: number | null;
  height: number | null;
}

export interface CloudFaceMatch {
  match_id: string;
  photo_id: string;
  gallery_id: string | null;
  bounding_box: CloudFaceBox | null;
  person_id: string | null;
  similarity_score: number | null;
  face_index: number | null;
  auto_approved: boolean | null;
  match_method: string | null;
  status: string | null;
  face_crop_url: string | null;
  detected_jersey: string | null;
  jersey_number: string | null;
  created_at: string | null;
  person_name: string | null;
  person_jersey: string | null;
  person_position: string | null;
  person_headshot_url: string | null;
  variant_token: string | null;
}

export interface CloudMatchesPage {
  matches: CloudFaceMatch[];
  total: number | null;
}

export interface CloudPerson {
  person_id: string;
  name: string | null;
  jersey_number: string | null;
  position: string | null;
  team_name: string | null;
  headshot_url: string | null;
  is_indexed: boolean | null;
}

export interface CloudShareLink {
  share_id: string;
  gallery_id: string | null;
  share_token: string | null;
  visibility: string | null;
  allow_download: boolean | null;
  allowed_resolutions: string[];
  expires_at: string | null;
  view_count: number | null;
  download_count: number | null;
  last_viewed_at: string | null;
  has_password: boolean | null;
  password_plain: string | null;
  created_by_email: string | null;
  created_at: string | null;
}
