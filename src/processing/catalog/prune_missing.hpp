#pragma once
// Finding catalogued files that are gone from their drive, and forgetting
// them. Only drives whose identity is confirmed are examined, so an unplugged
// drive or another card in its slot never loses a file row.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::processing::catalog {

struct PruneMissingResult {
  std::uint64_t volumes_checked = 0; // confirmed drives with at least one catalogued file
  std::vector<std::string> volumes_skipped;
  std::uint64_t instances_checked = 0;
  std::uint64_t missing = 0;
  std::uint64_t removed = 0;
  std::uint64_t assets_removed = 0;
  std::uint64_t derivative_files_removed = 0;
  bool cancelled = false;
  bool dry_run = true;
};
json to_json(const PruneMissingResult& r);

// Whether a path on a drive is gone; instance_file_missing unless a test counts the probes.
using MissingProbe = std::function<bool(const std::filesystem::path&)>;

// Under the catalog task guard (refused with the busy text while another task
// holds it): re-links moved drives, confirms each drive (only volume_id when
// given), probes its files, a vanished folder once for all its files, and with
// apply forgets the missing ones unless cancelled. A drive that is no longer
// the same mount once its files are probed is skipped as not connected, its
// findings dropped. Progress goes out as
// "check" every 500 files of a drive and "done" at the end.
PruneMissingResult catalog_prune_missing(AppState& app, std::optional<std::int64_t> volume_id,
                                         bool apply, const MissingProbe& probe = {});

} // namespace lumora::processing::catalog
