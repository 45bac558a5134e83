#pragma once
// The per-photo progress of job work that writes into photos ("processing-progress")
// and of enrolling a subject's own photos ("enroll-progress"), and the kit
// colour that a confirmed face leaves for its team.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace lumora {
struct AppState;
namespace db {
class DbPool;
}
} // namespace lumora

namespace lumora::processing {

struct ProcessingProgress {
  std::int64_t job_id = 0;
  std::uint64_t total = 0;
  std::uint64_t completed = 0; // this photo included
  std::string current_path;
  std::string current_status;
  std::optional<std::string> error_message;
};

// Keys in declaration order; error_message null when absent.
json to_json(const ProcessingProgress& progress);

// A failed delivery is dropped.
void emit_processing_progress(AppState& app, const ProcessingProgress& progress);

struct EnrollProgress {
  std::int64_t subject_id = 0;
  std::uint64_t total = 0;
  std::uint64_t completed = 0; // this file included
  std::string current_path;
  std::string current_status;
  std::optional<std::string> error_message;
};

json to_json(const EnrollProgress& progress);
void emit_enroll_progress(AppState& app, const EnrollProgress& progress);

// One "confirmed" sample of the face's shirt colour (0xRRGGBB) for the
// category, beside any the face already has. Takes the writer itself, so the
// caller must not hold it; throws db::Error.
void insert_confirmed_color_sample(db::DbPool& pool, std::int64_t category_id,
                                   std::uint32_t color_rgb, std::int64_t face_detection_id);

} // namespace lumora::processing
