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
// when no home folder is known at all. Creates nothing.
std::filesystem::path field_inbox_dir(db::DbPool& pool);

// The body of the task an inbox commit starts: catalogs root under the
// catalog task guard and logs the outcome; reports to nobody.
void log_field_inbox_catalog(AppState& app, const std::string& root);

// Hands each piece of the body to the sink as it arrives, until the body ends
// or the sink answers false. Answers the read's failure text, nothing when the
// body was read to its end (or the sink stopped it).
using BodySink = std::function<bool(std::string_view piece)>;
using BodyReader = std::function<std::optional<std::string>(const BodySink& sink)>;

// POST /field/inbox: streams the body into the batch folder under a hidden
// part name and renames it into place once the whole declared length is
// written and synced. declared is the Content-Length, nothing when absent.
catalog_sync::FieldReply handle_field_upload(db::DbPool& pool,
                                             const std::optional<std::string>& folder,
                                             const std::optional<std::string>& name,
                                             std::optional<std::uint64_t> declared,
                                             const BodyReader& read);

// POST /field/inbox/commit: 202 once the batch's catalog task is started.
catalog_sync::FieldReply commit_field_inbox(AppState& app,
                                            const std::optional<std::string>& folder);

} // namespace lumora::field_sync
