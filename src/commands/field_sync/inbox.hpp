#pragma once
// The field inbox: the folder that receives the phone's finished photos, one
// subfolder per phone batch, catalogued in place when the phone commits a batch.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/field_sync/reply.hpp"
#include "db/pool.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::field_sync {

inline constexpr std::string_view kLogTarget = "lumora_local_lib::commands::field_sync";

// The trimmed setting field_inbox_dir when not blank, else the home folder's
// "Pictures/Lumora Field". Throws the settings read's error, or CommandError
// when the setting is not a full path or no home folder is known at all.
// Creates nothing.
std::filesystem::path field_inbox_dir(db::DbPool& pool);

inline constexpr std::string_view kInboxCatalogedEvent = "field-inbox-cataloged";

// The body of the task an inbox commit starts: catalogs root under the
// catalog task guard and logs the outcome. A catalog that ran is told to the
// front end as kInboxCatalogedEvent with the root, the new and existing
// counts and the phone's name (null when the phone gave none).
void log_field_inbox_catalog(AppState& app, const std::string& root,
                             const std::optional<std::string>& phone = std::nullopt);

// The name a phone gives itself in the x-device-name header, made fit to show:
// control characters become spaces, white space is trimmed, and it is cut to
// 64 bytes before a whole character; nothing when absent or blank.
std::optional<std::string> phone_display_name(const std::optional<std::string>& header);

// Hands each piece of the body to the sink as it arrives, until the body ends
// or the sink answers false. Answers the read's failure text, nothing when the
// body was read to its end (or the sink stopped it).
using BodySink = std::function<bool(std::string_view piece)>;
using BodyReader = std::function<std::optional<std::string>(const BodySink& sink)>;

// The answer an upload gets from its names and declared length alone, before
// any of its body is read; nothing when they let it through.
std::optional<catalog_sync::FieldReply> upload_refusal(const std::optional<std::string>& folder,
                                                       const std::optional<std::string>& name,
                                                       std::optional<std::uint64_t> declared);

// POST /field/inbox: streams the body into the batch folder under a hidden
// part name and renames it into place once the whole declared length is
// written and synced. declared is the Content-Length, nothing when absent.
catalog_sync::FieldReply handle_field_upload(db::DbPool& pool,
                                             const std::optional<std::string>& folder,
                                             const std::optional<std::string>& name,
                                             std::optional<std::uint64_t> declared,
                                             const BodyReader& read);

// POST /field/inbox/commit: 202 once the batch's catalog task is started.
// phone is the x-device-name header as sent.
catalog_sync::FieldReply commit_field_inbox(AppState& app, const std::optional<std::string>& folder,
                                            const std::optional<std::string>& phone = std::nullopt);

} // namespace lumora::field_sync
