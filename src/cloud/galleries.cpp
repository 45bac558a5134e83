/*
 * Turns gallery and folder inputs into request bodies, sends them and reads the replies into
 * records with a fixed set of keys. Ids and inputs are checked while the body is built, before a
 * request goes out, so a bad input costs no network call. The replies arrive as text and are read
 * against the field tables, and a reading error is reworded for the command that asked. Gallery
 * calls go to the API base, folder calls to the web base.
 */
#include "cloud/galleries.hpp"

#include <fmt/format.h>

#include "cloud/config.hpp"
#include "cloud/http.hpp"
#include "cloud/records.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace lumora::cloud {
namespace {

using F = FieldRule;
// Only gallery_id is marked required. The rows stand in the key order the header gives for
// CloudGallery, so a field added or moved here has to be changed there too.
constexpr F kGalleryFields[] = {
    {"gallery_id", F::Type::kText, F::Presence::kRequired},
    {"gallery_title", F::Type::kText},
    {"event_date", F::Type::kText},
    {"status", F::Type::kText},
    {"visibility", F::Type::kText},
    {"downloads_enabled", F::Type::kBool},
    {"photo_count", F::Type::kInt64},
    {"athlete_count", F::Type::kInt64},
    {"cover_url", F::Type::kText},
    {"folder_id", F::Type::kText},
    {"created_at", F::Type::kText},
    {"photographer_id", F::Type::kText},
};
constexpr RecordShape kGallery{"CloudGallery", kGalleryFields};

constexpr F kFolderFields[] = {
    {"folder_id", F::Type::kText, F::Presence::kRequired},
    {"folder_name", F::Type::kText},
    {"parent_folder_id", F::Type::kText},
    {"sort_order", F::Type::kInt64},
};
constexpr RecordShape kFolder{"CloudFolder", kFolderFields};

// folders is read with kListOrEmpty, the five rights lists are not: for them null means
// unrestricted and [] means nowhere. Giving them kListOrEmpty as well would turn full rights into
// none.
constexpr F kFolderAccessFields[] = {
    {"folders", F::Type::kRecordList, F::Presence::kListOrEmpty, F::Repeat::kRefuse, &kFolder},
    {"manageable_folder_ids", F::Type::kTextList},
    {"folder_admin_folder_ids", F::Type::kTextList},
    {"uploadable_folder_ids", F::Type::kTextList},
    {"managed_folder_ids", F::Type::kTextList},
    {"downloadable_folder_ids", F::Type::kTextList},
};
constexpr RecordShape kFolderAccess{"CloudFolderAccess", kFolderAccessFields};

std::string trimmed(std::string_view text) { return std::string(trim_unicode_white_space(text)); }

// The member `key` of the reply as one record: missing_text when the reply is
// no object or lacks it, "{prefix}: {reader's message}" when it does not read.
json member_record(std::string_view text, std::string_view key, const RecordShape& shape,
                   std::string_view missing_text, std::string_view prefix) {
  // Empty after the reading means the member was not there, which gets missing_text. A member that
  // is there but does not read leaves through the catch instead, so the two cases keep different
  // texts.
  std::optional<json> record;
  try {
    record = read_member_record(text, key, shape);
  } catch (const RecordReadError& e) {
    throw CommandError(fmt::format("{}: {}", prefix, e.what()));
  }
  if (!record) throw CommandError(std::string(missing_text));
  return std::move(*record);
}

} // namespace

// Optional values that come to nothing are left out, not sent as null: title " Cup " with
// event_date " " gives {"gallery_title":"Cup"}. nlohmann::json sorts its object keys, so the order
// of the assignments does not show in the body.
nlohmann::json create_gallery_body(const CreateGalleryInput& input) {
  const std::string title = trimmed(input.title);
  if (title.empty()) throw CommandError("Give the gallery a title.");
  nlohmann::json body = nlohmann::json::object();
  body["gallery_title"] = title;
  if (input.event_date) {
    const std::string date = trimmed(*input.event_date);
    if (!date.empty()) body["event_date"] = date;
  }
  // An empty id means no folder was chosen. Any other id is checked as it stands, untrimmed, so
  // one with a space in it throws.
  if (input.folder_id && !input.folder_id->empty()) {
    cloud_id_check(*input.folder_id);
    body["folder_id"] = *input.folder_id;
  }
  return body;
}

// An absent key and a null say different things here: absent leaves the field out of the update,
// null clears it. An event_date of "" together with set_folder and no folder_id gives
// {"event_date":null,"folder_id":null}.
nlohmann::json update_gallery_body(const UpdateGalleryInput& input) {
  nlohmann::json body = nlohmann::json::object();
  if (input.title) {
    const std::string title = trimmed(*input.title);
    if (title.empty()) throw CommandError("Gallery title can't be empty.");
    body["gallery_title"] = title;
  }
  if (input.event_date) {
    // A blank date clears the gallery's date.
    const std::string date = trimmed(*input.event_date);
    body["event_date"] = date.empty() ? nlohmann::json(nullptr) : nlohmann::json(date);
  }
  if (input.visibility) {
    // Compared exactly, without trimming or case folding: "Public" is refused.
    const std::string& v = *input.visibility;
    if (v != "public" && v != "private" && v != "password")
      throw CommandError("Invalid visibility value");
    body["visibility"] = v;
  }
  if (input.downloads_enabled) body["downloads_enabled"] = *input.downloads_enabled;
  // The flag is needed because an empty folder_id alone could mean either "leave the folder" or
  // "move to the top level". Without the flag a given folder_id is ignored and not even checked.
  if (input.set_folder) {
    if (input.folder_id && !input.folder_id->empty()) {
      cloud_id_check(*input.folder_id);
      body["folder_id"] = *input.folder_id;
    } else {
      body["folder_id"] = nullptr; // the top level
    }
  }
  // Nulls count as members, so an update that only clears the date passes this test.
  if (body.empty()) throw CommandError("Nothing to update.");
  return body;
}

nlohmann::json create_folder_body(const CreateFolderInput& input) {
  const std::string name = trimmed(input.name);
  if (name.empty()) throw CommandError("Give the folder a name.");
  nlohmann::json body = nlohmann::json::object();
  body["folder_name"] = name;
  if (input.parent_folder_id && !input.parent_folder_id->empty()) {
    cloud_id_check(*input.parent_folder_id);
    body["parent_folder_id"] = *input.parent_folder_id;
  }
  return body;
}

// A reply without the list reads as no galleries, where the single-record readings below throw for
// a missing member.
json gallery_list_from_text(std::string_view text) {
  try {
    auto list = read_member_record_list(text, "galleries", kGallery);
    return list ? std::move(*list) : json::array();
  } catch (const RecordReadError& e) {
    throw CommandError(fmt::format("Couldn't parse the gallery list: {}", e.what()));
  }
}

json created_gallery_from_text(std::string_view text) {
  return member_record(text, "gallery", kGallery, "Create-gallery response missing gallery",
                       "Couldn't parse the created gallery");
}

json updated_gallery_from_text(std::string_view text) {
  return member_record(text, "gallery", kGallery, "Update response missing gallery",
                       "Couldn't parse the updated gallery");
}

// Here the whole reply is the record, with folders and rights side by side, so no member is looked
// up first.
json folder_access_from_text(std::string_view text) {
  try {
    return read_record(text, kFolderAccess);
  } catch (const RecordReadError& e) {
    throw CommandError(fmt::format("Couldn't parse the folder list: {}", e.what()));
  }
}

json created_folder_from_text(std::string_view text) {
  return member_record(text, "folder", kFolder, "Create-folder response missing folder",
                       "Couldn't parse the created folder");
}

json list_galleries(db::DbPool& pool) {
  return gallery_list_from_text(cloud_get_text(pool, api_base_url(pool), "/api/galleries"));
}

json create_gallery(db::DbPool& pool, const CreateGalleryInput& input) {
  // Built in a statement of its own, so a refused input throws before anything is sent. The
  // parentheses matter: with braces, nlohmann's json can take the value as the single element of
  // an array.
  const json body(create_gallery_body(input));
  return created_gallery_from_text(
      cloud_post_text(pool, api_base_url(pool), "/api/galleries", body));
}

json update_gallery(db::DbPool& pool, std::string_view gallery_id,
                    const UpdateGalleryInput& input) {
  // The id becomes part of the path, so it must hold no "/", "?" or "%" that would lead the
  // request elsewhere: "a/b" throws. It is checked before the body, so a bad id is reported ahead
  // of a bad input.
  cloud_id_check(gallery_id);
  const json body(update_gallery_body(input));
  return updated_gallery_from_text(
      cloud_put_text(pool, api_base_url(pool), fmt::format("/api/galleries/{}", gallery_id), body));
}

// The reply's JSON is dropped. A refusal or a failed call reaches the caller only as an exception.
void delete_gallery(db::DbPool& pool, std::string_view gallery_id) {
  cloud_id_check(gallery_id);
  (void)cloud_delete(pool, api_base_url(pool), fmt::format("/api/galleries/{}", gallery_id));
}

json list_folders(db::DbPool& pool) {
  return folder_access_from_text(cloud_get_text(pool, web_base_url(pool), "/api/folders"));
}

json create_folder(db::DbPool& pool, const CreateFolderInput& input) {
  const json body(create_folder_body(input));
  return created_folder_from_text(cloud_post_text(pool, web_base_url(pool), "/api/folders", body));
}

} // namespace lumora::cloud
