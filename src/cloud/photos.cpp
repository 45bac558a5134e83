#include "cloud/photos.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "api/http_text.hpp"
#include "cloud/config.hpp"
#include "cloud/http.hpp"
#include "cloud/progress.hpp"
#include "cloud/records.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "lib/app_state.hpp"

namespace lumora::cloud {
namespace {

using F = FieldRule;
constexpr auto kText = F::Type::kText;
constexpr auto kInt = F::Type::kInt64;
constexpr F kPhotoFields[] = {
    {"photo_id", kText, F::Presence::kRequired},
    {"gallery_id", kText},
    {"photo_url", kText},
    {"photo_filename", kText},
    {"original_filename", kText},
    {"display_name", kText},
    {"file_size", kInt},
    {"width", kInt},
    {"height", kInt},
    {"approved_people", kText},
    {"persons_shown", kText},
    {"xmp_persons", kText},
    {"face_count", kInt},
    {"pending_matches", kInt},
    {"created_at", kText},
    {"updated_at", kText},
    {"variant_token", kText},
    {"description_caption", kText},
    {"headline", kText},
    {"title_object", kText},
    {"keywords", kText},
    {"alt_text", kText},
    {"personality", kText},
    {"event", kText},
    {"location", kText},
    {"city", kText},
    {"state", kText},
    {"country", kText},
    {"iso_country_code", kText},
    {"job_id", kText},
    {"creator_photographer", kText},
    {"creator_job_title", kText},
    {"credit", kText},
    {"source", kText},
    {"copyright", kText},
    {"copyright_url", kText},
    {"description_writer", kText},
    {"category", kText},
    {"supp_cat_1", kText},
    {"supp_cat_2", kText},
    {"supp_cat_3", kText},
    {"iptc_scene", kText},
    {"iptc_subject_code", kText},
    {"intellectual_genre", kText},
    {"contact_email", kText},
    {"contact_phone", kText},
    {"capture_datetime", kText},
};
static_assert(std::size(kPhotoFields) == 47);
constexpr RecordShape kPhoto{"CloudPhoto", kPhotoFields};

constexpr F kPageFields[] = {
    {"photos", F::Type::kRecordList, F::Presence::kListOrEmpty, F::Repeat::kRefuse, &kPhoto},
    {"total", kInt},
    {"named_count", kInt},
    {"limit", kInt},
    {"offset", kInt},
};
constexpr RecordShape kPhotosPage{"CloudPhotosPage", kPageFields};

std::string trimmed(std::string_view text) { return std::string(trim_unicode_white_space(text)); }

} // namespace

const std::array<std::string_view, 30> kEditablePhotoFields = {
    "approved_people",
    "description_caption",
    "headline",
    "title_object",
    "keywords",
    "alt_text",
    "personality",
    "event",
    "location",
    "city",
    "state",
    "country",
    "iso_country_code",
    "job_id",
    "creator_photographer",
    "creator_job_title",
    "credit",
    "source",
    "copyright",
    "copyright_url",
    "description_writer",
    "category",
    "supp_cat_1",
    "supp_cat_2",
    "supp_cat_3",
    "iptc_scene",
    "iptc_subject_code",
    "intellectual_genre",
    "contact_email",
    "contact_phone",
};

std::uint32_t clamp_page_limit(std::uint32_t limit) {
  return std::clamp<std::uint32_t>(limit, 1, 200);
}

std::string photos_path(std::string_view gallery_id, std::uint32_t limit, std::uint32_t offset,
                        const std::optional<std::string>& search) {
  cloud_id_check(gallery_id);
  std::string path = fmt::format("/api/galleries/{}/photos?limit={}&offset={}", gallery_id,
                                 clamp_page_limit(limit), offset);
  if (search) {
    const std::string text = trimmed(*search);
    if (!text.empty()) path += "&search=" + api::cloud_query_encode(text);
  }
  return path;
}

std::string search_photos_path(std::string_view person,
                               const std::optional<std::string>& gallery_id, std::uint32_t limit,
                               std::uint32_t offset) {
  const std::string name = trimmed(person);
  if (name.empty()) throw CommandError("Type a name to search for.");
  std::string path = fmt::format("/api/headshots/search-photos?person={}&limit={}&offset={}",
                                 api::cloud_query_encode(name), clamp_page_limit(limit), offset);
  if (gallery_id && !gallery_id->empty()) {
    cloud_id_check(*gallery_id);
    path += "&gallery_id=" + *gallery_id;
  }
  return path;
}

nlohmann::json photo_update_body(const json& fields) {
  nlohmann::json body = nlohmann::json::object();
  for (const auto& [key, value] : fields.items())
    if (std::find(kEditablePhotoFields.begin(), kEditablePhotoFields.end(), key) !=
        kEditablePhotoFields.end())
      body[key] = nlohmann::json(value);
  if (body.empty()) throw CommandError("Nothing to update.");
  return body;
}

json photos_page_from_text(std::string_view text, std::string_view prefix) {
  try {
    return read_record(text, kPhotosPage);
  } catch (const RecordReadError& e) {
    throw CommandError(fmt::format("{}: {}", prefix, e.what()));
  }
}

json updated_photo_from_text(std::string_view text) {
  std::optional<json> photo;
  try {
    photo = read_member_record(text, "photo", kPhoto);
  } catch (const RecordReadError& e) {
    throw CommandError(fmt::format("Couldn't parse the updated photo: {}", e.what()));
  }
  if (!photo) throw CommandError("Update response missing photo");
  return std::move(*photo);
}

json list_photos(db::DbPool& pool, std::string_view gallery_id, std::uint32_t limit,
                 std::uint32_t offset, const std::optional<std::string>& search) {
  const std::string path = photos_path(gallery_id, limit, offset, search);
  return photos_page_from_text(cloud_get_text(pool, api_base_url(pool), path),
                               "Couldn't parse the photo list");
}

json search_photos(db::DbPool& pool, std::string_view person,
                   const std::optional<std::string>& gallery_id, std::uint32_t limit,
                   std::uint32_t offset) {
  const std::string path = search_photos_path(person, gallery_id, limit, offset);
  return photos_page_from_text(cloud_get_text(pool, api_base_url(pool), path),
                               "Couldn't parse the search results");
}

json update_photo(db::DbPool& pool, std::string_view photo_id, const json& fields) {
  cloud_id_check(photo_id);
  const json body(photo_update_body(fields));
  return updated_photo_from_text(
      cloud_put_text(pool, web_base_url(pool), fmt::format("/api/photos/{}", photo_id), body));
}

json delete_photos(AppState& app, db::DbPool& pool, std::string_view gallery_id,
                   const std::vector<std::string>& photo_ids) {
  cloud_id_check(gallery_id);
  if (photo_ids.empty()) throw CommandError("No photos selected.");
  // Resolved once: a bad address setting fails every photo alike, not the call.
  std::optional<std::string> base;
  std::string base_error;
  try {
    base = api_base_url(pool);
  } catch (const std::exception& e) {
    base_error = e.what();
  }
  std::uint64_t deleted = 0;
  json failed = json::array();
  for (std::size_t i = 0; i < photo_ids.size(); ++i) {
    const std::string& id = photo_ids[i];
    if (!cloud_id_valid(id)) {
      failed.push_back(fmt::format("{}: invalid photo id", id));
    } else if (!base) {
      failed.push_back(fmt::format("{}: {}", id, base_error));
    } else {
      try {
        (void)cloud_delete(pool, *base, fmt::format("/api/galleries/{}/photos/{}", gallery_id, id));
        ++deleted;
      } catch (const std::exception& e) {
        failed.push_back(fmt::format("{}: {}", id, e.what()));
      }
    }
    try {
      emit_transfer_progress(app, kDeleteProgressEvent,
                             TransferProgress{"delete", i + 1, photo_ids.size(), failed.size(), "",
                                              std::nullopt, std::nullopt});
    } catch (const std::exception&) {
      // progress is a courtesy; the deletes go on
    }
  }
  json out = json::object();
  out["deleted"] = deleted;
  out["failed"] = std::move(failed);
  return out;
}

} // namespace lumora::cloud
