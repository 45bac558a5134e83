#pragma once
// Jersey numbers read again from each subject's headshot (the source of its
// oldest reference, else its thumbnail), one subject after another, with a
// progress event per subject. A subject whose headshot shows no number keeps
// the one it has.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace lumora {
struct AppState;
namespace db {
class DbPool;
}
} // namespace lumora

namespace lumora::processing {

inline constexpr std::string_view kReindexOcrLogTarget =
    "lumora_local_lib::processing::reindex_ocr";
inline constexpr std::string_view kReindexOcrProgressEvent = "reindex-ocr-progress";

struct ReindexJerseyResult {
  std::uint64_t total = 0;
  std::uint64_t updated = 0;
  std::uint64_t no_digits = 0;
  std::uint64_t skipped_no_source = 0;
  std::uint64_t errored = 0;
};
json to_json(const ReindexJerseyResult& result);

struct ReindexOcrProgress {
  std::uint64_t total = 0;
  std::uint64_t completed = 0; // this subject included
  std::int64_t current_subject_id = 0;
  std::string current_display_name;
  std::string status; // "updated", "no_digits", "skipped", "error"
  std::optional<std::string> new_jersey_number;
  std::optional<std::string> error_message;
};
json to_json(const ReindexOcrProgress& progress);
void emit_reindex_ocr_progress(AppState& app, const ReindexOcrProgress& progress);

// The subjects of the organization, or of every organization without one,
// by display name ignoring case. Throws when the subjects cannot be read;
// every per-subject failure is counted and reported in its event.
ReindexJerseyResult reindex_jersey_numbers(AppState& app, db::DbPool& pool,
                                           std::optional<std::int64_t> organization_id);

} // namespace lumora::processing
