#pragma once
// The photos of cloud galleries: the photo record (47 keys, 30 of them
// editable) and its page, and the calls that list, search, change and delete
// photos.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/pool.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::cloud {

// The fields a photo update may send, in the record's order.
extern const std::array<std::string_view, 30> kEditablePhotoFields;

inline constexpr std::string_view kDeleteProgressEvent = "cloud-delete-progress";

// 0 asks for 1, anything above 200 for 200.
std::uint32_t clamp_page_limit(std::uint32_t limit);

// The request paths, ids checked ("Invalid gallery id") and texts trimmed and
// percent-encoded; a blank search is not sent. The person comes first:
// "Type a name to search for." even when the gallery id is bad too.
std::string photos_path(std::string_view gallery_id, std::uint32_t limit, std::uint32_t offset,
                        const std::optional<std::string>& search);
std::string search_photos_path(std::string_view person,
                               const std::optional<std::string>& gallery_id, std::uint32_t limit,
                               std::uint32_t offset);

// The editable members of fields, values unchanged, keys in ascending byte
// order at every depth; "Nothing to update." when none is left.
nlohmann::json photo_update_body(const json& fields);

// CloudPhotosPage {photos, total, named_count, limit, offset}, every photo
// with all 47 keys; CommandError "{prefix}: {reader's message}".
json photos_page_from_text(std::string_view text, std::string_view prefix);
// The reply's `photo`: "Update response missing photo", "Couldn't parse the
// updated photo: {}".
json updated_photo_from_text(std::string_view text);

json list_photos(db::DbPool& pool, std::string_view gallery_id, std::uint32_t limit,
                 std::uint32_t offset, const std::optional<std::string>& search);
json search_photos(db::DbPool& pool, std::string_view person,
                   const std::optional<std::string>& gallery_id, std::uint32_t limit,
                   std::uint32_t offset);
json update_photo(db::DbPool& pool, std::string_view photo_id, const json& fields);
// One DELETE at a time, cloud-delete-progress after each id; answers
// {deleted, failed}. Fails as a whole only for the gallery id or no ids.
json delete_photos(AppState& app, db::DbPool& pool, std::string_view gallery_id,
                   const std::vector<std::string>& photo_ids);

} // namespace lumora::cloud
