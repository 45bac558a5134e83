#include "cloud/matches.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cloud/config.hpp"
#include "cloud/http.hpp"
#include "cloud/records.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace lumora::cloud {
namespace {

using F = FieldRule;
constexpr auto kOpt = F::Presence::kOptional;
constexpr auto kLast = F::Repeat::kLastWins;

constexpr F kBoxFields[] = {
    {"top", F::Type::kFloat64, kOpt, kLast},
    {"left", F::Type::kFloat64, kOpt, kLast},
    {"width", F::Type::kFloat64, kOpt, kLast},
    {"height", F::Type::kFloat64, kOpt, kLast},
};
constexpr RecordShape kBox{"CloudFaceBox", kBoxFields};

constexpr F kMatchFields[] = {
    {"match_id", F::Type::kText, F::Presence::kRequired, kLast},
    {"photo_id", F::Type::kText, F::Presence::kRequired, kLast},
    {"gallery_id", F::Type::kText, kOpt, kLast},
    {"bounding_box", F::Type::kRecord, kOpt, kLast, &kBox},
    {"person_id", F::Type::kText, kOpt, kLast},
    {"similarity_score", F::Type::kFloat64, kOpt, kLast},
    {"face_index", F::Type::kInt64, kOpt, kLast},
    {"auto_approved", F::Type::kBool, kOpt, kLast},
    {"match_method", F::Type::kText, kOpt, kLast},
    {"status", F::Type::kText, kOpt, kLast},
    {"face_crop_url", F::Type::kText, kOpt, kLast},
    {"detected_jersey", F::Type::kText, kOpt, kLast},
    {"jersey_number", F::Type::kText, kOpt, kLast},
    {"created_at", F::Type::kText, kOpt, kLast},
    {"person_name", F::Type::kText, kOpt, kLast},
    {"person_jersey", F::Type::kText, kOpt, kLast},
    {"person_position", F::Type::kText, kOpt, kLast},
    {"person_headshot_url", F::Type::kText, kOpt, kLast},
    {"variant_token", F::Type::kText, kOpt, kLast},
};
constexpr RecordShape kMatch{"CloudFaceMatch", kMatchFields};

constexpr F kPageFields[] = {
    {"matches", F::Type::kRecordList, F::Presence::kListOrEmpty, kLast, &kMatch},
    {"total", F::Type::kInt64, kOpt, kLast},
};
constexpr RecordShape kPage{"CloudMatchesPage", kPageFields};

constexpr std::string_view kListStatuses[] = {"auto_approved", "approved", "rejected", "pending"};

// Given and not empty: the optional ids count only then.
bool given(const std::optional<std::string>& text) { return text && !text->empty(); }

} // namespace

std::uint32_t clamp_match_limit(std::uint32_t limit) {
  return std::clamp<std::uint32_t>(limit, 1, 500);
}

std::string matches_path(std::string_view gallery_id, const std::optional<std::string>& status,
                         std::uint32_t limit, std::uint32_t offset) {
  cloud_id_check(gallery_id);
  std::string path = fmt::format("/api/face/matches?gallery_id={}&limit={}&offset={}", gallery_id,
                                 clamp_match_limit(limit), offset);
  if (status) {
    if (std::find(std::begin(kListStatuses), std::end(kListStatuses), *status) ==
        std::end(kListStatuses))
      throw CommandError("Invalid match status filter");
    path += "&status=" + *status;
  }
  return path;
}

nlohmann::json update_match_body(std::string_view match_id, std::string_view status,
                                 const std::optional<std::string>& person_id) {
  cloud_id_check(match_id);
  if (status != "approved" && status != "rejected")
    throw CommandError("Status must be approved or rejected");
  nlohmann::json body = nlohmann::json::object();
  if (given(person_id)) {
    cloud_id_check(*person_id);
    body["personId"] = *person_id;
  }
  body["status"] = std::string(status);
  body["tagwise"] = std::string(match_id);
  return body;
}

nlohmann::json manual_tag_body(std::string_view photo_id,
                               const std::optional<std::string>& person_id,
                               const std::optional<std::string>& manual_name) {
  cloud_id_check(photo_id);
  nlohmann::json body = nlohmann::json::object();
  body["photo_id"] = std::string(photo_id);
  if (given(person_id)) {
    cloud_id_check(*person_id);
    body["person_id"] = *person_id;
    return body;
  }
  const std::string_view name =
      manual_name ? trim_unicode_white_space(*manual_name) : std::string_view();
  if (name.empty()) throw CommandError("Pick a person or type a name.");
  body["manual_name"] = std::string(name);
  return body;
}

nlohmann::json remove_tag_body(std::string_view photo_id, std::string_view person_name,
                               const std::optional<std::string>& match_id) {
  cloud_id_check(photo_id);
  const std::string_view name = trim_unicode_white_space(person_name);
  if (name.empty()) throw CommandError("person_name required");
  nlohmann::json body = nlohmann::json::object();
  if (given(match_id)) {
    cloud_id_check(*match_id);
    body["match_id"] = *match_id;
  }
  body["person_name"] = std::string(name);
  body["photo_id"] = std::string(photo_id);
  return body;
}

json matches_page_from_text(std::string_view text) {
  try {
    return read_record(text, kPage);
  } catch (const RecordReadError& e) {
    throw CommandError(fmt::format("Couldn't parse the match list: {}", e.what()));
  }
}

json list_matches(db::DbPool& pool, std::string_view gallery_id,
                  const std::optional<std::string>& status, std::uint32_t limit,
                  std::uint32_t offset) {
  const std::string path = matches_path(gallery_id, status, limit, offset);
  return matches_page_from_text(cloud_get_text(pool, api_base_url(pool), path));
}

void update_match(db::DbPool& pool, std::string_view match_id, std::string_view status,
                  const std::optional<std::string>& person_id) {
  const json body(update_match_body(match_id, status, person_id));
  (void)cloud_post_text(pool, api_base_url(pool), "/api/face/match", body);
}

void manual_tag(db::DbPool& pool, std::string_view photo_id,
                const std::optional<std::string>& person_id,
                const std::optional<std::string>& manual_name) {
  const json body(manual_tag_body(photo_id, person_id, manual_name));
  (void)cloud_post_text(pool, api_base_url(pool), "/api/face/manual-tag", body);
}

void remove_tag(db::DbPool& pool, std::string_view photo_id, std::string_view person_name,
                const std::optional<std::string>& match_id) {
  const json body(remove_tag_body(photo_id, person_name, match_id));
  (void)cloud_post_text(pool, api_base_url(pool), "/api/face/remove-tag", body);
}

} // namespace lumora::cloud
