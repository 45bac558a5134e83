/*
 * Lists, creates and revokes the share links of a gallery. Each call checks its id before anything
 * is sent, goes out to the web base URL and, for listing and creating, passes the reply to a
 * _from_text reader. Those readers look at the outer form of the JSON first, then read it through
 * a record shape and turn a RecordReadError into a CommandError with its own text.
 * create_share_body does the work of settling password, expiry and visibility.
 */
#include "cloud/shares.hpp"

#include <fmt/format.h>

#include "cloud/config.hpp"
#include "cloud/http.hpp"
#include "cloud/records.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace lumora::cloud {
namespace {

using F = FieldRule;
// Replaces the default of FieldRule, which refuses a repeated key, throughout the tables below.
constexpr auto kLast = F::Repeat::kLastWins;
constexpr F kShareFields[] = {
    {"share_id", F::Type::kText, F::Presence::kRequired, kLast},
    {"gallery_id", F::Type::kText, F::Presence::kOptional, kLast},
    {"share_token", F::Type::kText, F::Presence::kOptional, kLast},
    {"visibility", F::Type::kText, F::Presence::kOptional, kLast},
    {"allow_download", F::Type::kBool, F::Presence::kOptional, kLast},
    {"allowed_resolutions", F::Type::kTextList, F::Presence::kOptional, kLast},
    {"expires_at", F::Type::kText, F::Presence::kOptional, kLast},
    {"view_count", F::Type::kInt64, F::Presence::kOptional, kLast},
    {"download_count", F::Type::kInt64, F::Presence::kOptional, kLast},
    {"last_viewed_at", F::Type::kText, F::Presence::kOptional, kLast},
    {"has_password", F::Type::kBool, F::Presence::kOptional, kLast},
    {"password_plain", F::Type::kText, F::Presence::kOptional, kLast},
    {"created_by_email", F::Type::kText, F::Presence::kOptional, kLast},
    {"created_at", F::Type::kText, F::Presence::kOptional, kLast},
};
// Declared before the reply tables, which point to it for the links nested inside them.
constexpr RecordShape kShare{"CloudShareLink", kShareFields};

// The replies around the links, read as records so that a repeated "shares"
// or "share" takes its last value like any key inside a link.
constexpr F kListReplyFields[] = {
    {"shares", F::Type::kRecordList, F::Presence::kListOrEmpty, kLast, &kShare},
};
constexpr RecordShape kListReply{"CloudShareList", kListReplyFields};
constexpr F kCreateReplyFields[] = {
    {"share", F::Type::kRecord, F::Presence::kRequired, kLast, &kShare},
};
constexpr RecordShape kCreateReply{"CloudCreatedShare", kCreateReplyFields};

// The trimmed text, or nothing when nothing is left.
std::optional<std::string> present(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = trim_unicode_white_space(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Whether the reply (known to be JSON) is an object holding key.
bool object_with(std::string_view text, std::string_view key) {
  // The text must be JSON: a syntax error is thrown by json::parse itself and not as a
  // RecordReadError.
  const json value = json::parse(text);
  return value.is_object() && value.contains(key);
}

} // namespace

nlohmann::json create_share_body(const CreateShareInput& input) {
  cloud_id_check(input.gallery_id);
  const std::optional<std::string> password = present(input.password);
  const std::optional<std::string> expires_at = present(input.expires_at);
  // nlohmann::json sorts its object keys, so the ascending order comes from the type and does not
  // depend on the order of the assignments.
  nlohmann::json body = nlohmann::json::object();
  body["allow_download"] = input.allow_download;
  if (expires_at) body["expires_at"] = *expires_at;
  body["gallery_id"] = input.gallery_id;
  if (password) body["password"] = *password;
  // Visibility follows the trimmed password. " abc " is sent as "abc" with "password", while "  "
  // sends no password key and "public".
  body["visibility"] = password ? "password" : "public";
  return body;
}

json share_list_from_text(std::string_view text) {
  // A reply that is valid JSON but no object, such as an array, counts as an empty list. An object
  // without "shares" also gives an empty list through kListOrEmpty, but a null "shares" is
  // refused.
  if (!json::parse(text).is_object()) return json::array();
  try {
    return read_record(text, kListReply)["shares"];
  } catch (const RecordReadError& e) {
    throw CommandError(fmt::format("Couldn't parse the share links: {}", e.what()));
  }
}

json created_share_from_text(std::string_view text) {
  // Separates a reply without the key from one whose link is malformed, as the two have different
  // messages. A null "share" passes this test and is left to the reader.
  if (!object_with(text, "share")) throw CommandError("Create-share response missing share");
  try {
    return read_record(text, kCreateReply)["share"];
  } catch (const RecordReadError& e) {
    throw CommandError(fmt::format("Couldn't parse the created share link: {}", e.what()));
  }
}

json list_shares(db::DbPool& pool, std::string_view gallery_id) {
  cloud_id_check(gallery_id);
  return share_list_from_text(cloud_get_text(
      pool, web_base_url(pool),
      fmt::format("/api/gallery-shares?gallery_id={}&include_password=true", gallery_id)));
}

json create_share(db::DbPool& pool, const CreateShareInput& input) {
  // Converted from the sorted object to the json type that the post call is given.
  const json body(create_share_body(input));
  return created_share_from_text(
      cloud_post_text(pool, web_base_url(pool), "/api/gallery-shares", body));
}

void delete_share(db::DbPool& pool, std::string_view share_id) {
  // The id becomes part of the URL path unencoded, so it has to be checked before the path is
  // built.
  cloud_id_check(share_id);
  (void)cloud_delete(pool, web_base_url(pool), fmt::format("/api/gallery-shares/{}", share_id));
}

} // namespace lumora::cloud
