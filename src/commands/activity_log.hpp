#pragma once
// The daily activity log: the messages the user saw in a session, one text
// file per local day in <data folder>/logs, files older than 14 days pruned.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/args.hpp"
#include "core/json.hpp"

namespace lumora {

struct AppState;
class CommandTable;

inline constexpr std::chrono::seconds kActivityLogRetention{1'209'600};

// One entry as one line: each CR and each LF becomes " \u23CE ".
std::string activity_log_line(std::string_view text);

// activity-<local date>.log inside dir.
std::filesystem::path activity_log_file(const std::filesystem::path& dir,
                                        std::chrono::system_clock::time_point now);

// Deletes activity-*.log entries (symbolic links themselves, never their
// targets) modified strictly before now minus the retention; every failure
// is skipped.
void prune_activity_logs(const std::filesystem::path& dir,
                         std::chrono::system_clock::time_point now);

// The once-per-process pruning of activity_log_append runs again afterwards.
void reset_activity_log_prune_for_testing();

json activity_log_path(AppState& app, const Args& args);
json activity_log_append(AppState& app, const Args& args);

void register_activity_log(CommandTable& table);

} // namespace lumora
