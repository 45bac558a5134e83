#pragma once
// The share links of cloud galleries: the link record, the body that creates
// one, and the three calls that list, create and revoke links. Nothing about
// a link is kept on this computer, its password least of all.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "db/pool.hpp"

namespace lumora::cloud {

// CloudShareLink, answered with all fourteen keys in this order, absent ones
// as null: share_id, gallery_id, share_token, visibility, allow_download,
// allowed_resolutions, expires_at, view_count, download_count, last_viewed_at,
// has_password, password_plain, created_by_email, created_at. A key given
// twice takes its last value.

struct CreateShareInput {
  std::string gallery_id;
  std::optional<std::string> password;
  bool allow_download = false;
  std::optional<std::string> expires_at;
};

// Keys in ascending byte order; a blank password makes a public link and a
// blank expiry none. CommandError "Invalid gallery id".
nlohmann::json create_share_body(const CreateShareInput& input);

// The replies' readings; CommandError with the command's own texts.
json share_list_from_text(std::string_view text);
json created_share_from_text(std::string_view text);

json list_shares(db::DbPool& pool, std::string_view gallery_id);
json create_share(db::DbPool& pool, const CreateShareInput& input);
void delete_share(db::DbPool& pool, std::string_view share_id);

} // namespace lumora::cloud
