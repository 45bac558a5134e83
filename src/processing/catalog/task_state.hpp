#pragma once
// What the long catalog tasks share: one busy flag (one task at a time), one
// cancel flag, one progress event and the ingest's result record.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "db/sqlite.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::processing::catalog {

inline constexpr std::string_view kCatalogProgressEvent = "catalog-ingest-progress";
inline constexpr std::string_view kCatalogBusyText =
    "A catalog task is already running — watch the tasks tray.";

// Taken with one exchange (acquire-release) so two starts cannot both pass;
// released with a release store.
inline std::atomic<bool> catalog_busy{false};
// Cleared by each task as it starts, set by the cancel command, read with
// acquire loads; nothing clears it when a run ends.
inline std::atomic<bool> catalog_cancel{false};

// Holds catalog_busy for its life; taken() is false when another task had it.
class CatalogTaskClaim {
public:
  CatalogTaskClaim() : taken_(!catalog_busy.exchange(true, std::memory_order_acq_rel)) {}
  ~CatalogTaskClaim() {
    if (taken_) catalog_busy.store(false, std::memory_order_release);
  }
  CatalogTaskClaim(const CatalogTaskClaim&) = delete;
  CatalogTaskClaim& operator=(const CatalogTaskClaim&) = delete;
  bool taken() const { return taken_; }

private:
  bool taken_;
};

// A database error at a step whose failure ends the task answers its own text.
template <class F> auto ends_run(F&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const db::Error& e) {
    throw CommandError(e.what());
  }
}

inline bool catalog_cancel_requested() { return catalog_cancel.load(std::memory_order_acquire); }

struct CatalogIngestProgress {
  std::string phase;
  std::uint64_t done = 0;
  std::uint64_t total = 0; // 0 when not known
  std::optional<std::string> current;
};
json to_json(const CatalogIngestProgress& p); // an absent current is ""

// Emits the event; a failed delivery is dropped.
void emit_catalog_ingest_progress(AppState& app, const CatalogIngestProgress& progress);
void emit_catalog_ingest_progress(AppState& app, std::string_view phase, std::uint64_t done,
                                  std::uint64_t total, std::string_view current = {});

inline constexpr std::size_t kMaxIngestErrors = 200;

struct IngestResult {
  std::string root;
  std::string volume_label;
  std::uint64_t files_seen = 0;
  std::uint64_t groups = 0;
  std::uint64_t new_assets = 0;
  std::uint64_t existing_assets = 0;
  std::uint64_t instances_written = 0;
  std::uint64_t skipped_unchanged = 0;
  bool cancelled = false;
  std::uint64_t orphans_removed = 0;
  std::uint64_t pruned_missing = 0;
  std::vector<std::string> derivative_errors; // at most kMaxIngestErrors
  std::vector<std::string> hash_errors;       // at most kMaxIngestErrors
};
json to_json(const IngestResult& r);

} // namespace lumora::processing::catalog
