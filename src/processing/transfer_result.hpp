#pragma once
// The result record of the ingest, rename and transfer engines; each engine
// fills the members it uses and leaves the others empty.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace lumora::processing {

struct TransferFailure {
  std::string source;
  std::string error;
};

struct DiskFullInfo {
  std::string first_source;
  std::int64_t copied = 0;
  std::int64_t not_copied = 0;
  std::optional<std::uint64_t> free_bytes;
  std::vector<std::string> not_copied_sources;
};

struct TransferResult {
  std::int64_t total = 0;
  std::int64_t succeeded = 0;
  std::vector<TransferFailure> failed;
  std::int64_t renamed = 0;
  std::int64_t skipped = 0;
  std::string destination_folder;
  std::vector<std::string> final_paths;
  std::vector<std::string> stamped_paths;
  std::int64_t stamp_refused = 0;
  std::optional<DiskFullInfo> disk_full;
  bool cancelled = false;
  std::vector<std::string> cancelled_sources;
  // Ingest only: final paths whose bytes differ from the card file's (stamped
  // in memory, or given the card sidecar's tags), so a checksum check skips them.
  std::vector<std::string> changed_paths;
};

// Keys in the record's order; texts are expected to be valid UTF-8 already.
json to_json(const TransferResult& result);

} // namespace lumora::processing
