#pragma once
// The cloud service's face matches on gallery photos and the tags made by
// hand: the match record and its page, the request paths and bodies, and the
// four calls that page through, review, tag and untag. The service owns them
// all; nothing is kept here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "db/pool.hpp"

namespace lumora::cloud {

// CloudMatchesPage {matches, total}; each CloudFaceMatch with all nineteen
// keys (match_id, photo_id, gallery_id, bounding_box, person_id,
// similarity_score, face_index, auto_approved, match_method, status,
// face_crop_url, detected_jersey, jersey_number, created_at, person_name,
// person_jersey, person_position, person_headshot_url, variant_token),
// absent ones as null; a bounding box is null or {top, left, width, height}.
// A key given twice takes its last value.

// 0 asks for 1, anything above 500 for 500.
std::uint32_t clamp_match_limit(std::uint32_t limit);

// "/api/face/matches?gallery_id=…&limit=…&offset=…[&status=…]"; CommandError
// "Invalid gallery id", "Invalid match status filter".
std::string matches_path(std::string_view gallery_id, const std::optional<std::string>& status,
                         std::uint32_t limit, std::uint32_t offset);

// Keys in ascending byte order; CommandError with the command's texts, the
// checks in the order the arguments are listed.
nlohmann::json update_match_body(std::string_view match_id, std::string_view status,
                                 const std::optional<std::string>& person_id);
nlohmann::json manual_tag_body(std::string_view photo_id,
                               const std::optional<std::string>& person_id,
                               const std::optional<std::string>& manual_name);
nlohmann::json remove_tag_body(std::string_view photo_id, std::string_view person_name,
                               const std::optional<std::string>& match_id);

// "Couldn't parse the match list: {}".
json matches_page_from_text(std::string_view text);

json list_matches(db::DbPool& pool, std::string_view gallery_id,
                  const std::optional<std::string>& status, std::uint32_t limit,
                  std::uint32_t offset);
void update_match(db::DbPool& pool, std::string_view match_id, std::string_view status,
                  const std::optional<std::string>& person_id);
void manual_tag(db::DbPool& pool, std::string_view photo_id,
                const std::optional<std::string>& person_id,
                const std::optional<std::string>& manual_name);
void remove_tag(db::DbPool& pool, std::string_view photo_id, std::string_view person_name,
                const std::optional<std::string>& match_id);

} // namespace lumora::cloud
