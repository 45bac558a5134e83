#pragma once
// The galleries and folders of the cloud account: their records, the request
// bodies that change them, and the six calls that list, create, change and
// delete them. No local state: every call is one request.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "db/pool.hpp"

namespace lumora::cloud {

// Answered as JSON with every key in this order, absent values as null:
// CloudGallery {gallery_id, gallery_title, event_date, status, visibility,
// downloads_enabled, photo_count, athlete_count, cover_url, folder_id,
// created_at, photographer_id}; CloudFolder {folder_id, folder_name,
// parent_folder_id, sort_order}; CloudFolderAccess {folders, and the five
// rights lists, where null is unrestricted and [] is nowhere}.

struct CreateGalleryInput {
  std::string title;
  std::optional<std::string> event_date;
  std::optional<std::string> folder_id;
};

// Only what is given is sent; folder_id counts only with set_folder.
struct UpdateGalleryInput {
  std::optional<std::string> title;
  std::optional<std::string> event_date;
  std::optional<std::string> visibility;
  std::optional<bool> downloads_enabled;
  std::optional<std::string> folder_id;
  bool set_folder = false;
};

struct CreateFolderInput {
  std::string name;
  std::optional<std::string> parent_folder_id;
};

// Keys in ascending byte order. Throw CommandError with the user's text
// ("Give the gallery a title.", "Invalid gallery id", "Nothing to update.", …).
nlohmann::json create_gallery_body(const CreateGalleryInput& input);
nlohmann::json update_gallery_body(const UpdateGalleryInput& input);
nlohmann::json create_folder_body(const CreateFolderInput& input);

// The replies' readings; CommandError with the command's own texts.
json gallery_list_from_text(std::string_view text);
json created_gallery_from_text(std::string_view text);
json updated_gallery_from_text(std::string_view text);
json folder_access_from_text(std::string_view text);
json created_folder_from_text(std::string_view text);

json list_galleries(db::DbPool& pool);
json create_gallery(db::DbPool& pool, const CreateGalleryInput& input);
json update_gallery(db::DbPool& pool, std::string_view gallery_id, const UpdateGalleryInput& input);
void delete_gallery(db::DbPool& pool, std::string_view gallery_id);
json list_folders(db::DbPool& pool);
json create_folder(db::DbPool& pool, const CreateFolderInput& input);

} // namespace lumora::cloud
