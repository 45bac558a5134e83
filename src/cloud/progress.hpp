#pragma once
// The progress record of every cloud transfer that works through a list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::cloud {

struct TransferProgress {
  std::string kind;       // "download", "upload" or "delete"
  std::uint64_t done = 0; // failed items included
  std::uint64_t total = 0;
  std::uint64_t failed = 0;
  std::string filename;
  std::optional<std::string> run_id;
  std::optional<std::string> note;
};

// kind, done, total, failed, filename; run_id and note only when present.
json transfer_progress_json(const TransferProgress& progress);

// Letters, digits and "-/:_" only.
bool event_name_allowed(std::string_view name);

// Throws CommandError for a name outside the shell's rule; nothing is sent then.
void emit_transfer_progress(AppState& app, std::string_view event, TransferProgress progress);

} // namespace lumora::cloud
