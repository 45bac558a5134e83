#pragma once
// The per-photo progress of job work that writes into photos ("processing-progress")
// and of enrolling a subject's own photos ("enroll-progress").
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace lumora {
struct AppState;
}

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

} // namespace lumora::processing
