#pragma once
// The folder tree below a folder the user is about to catalogue, a few levels
// deep, read from the disk alone.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace lumora::processing::catalog {

inline constexpr std::string_view kScanJoinPrefix = "scan task join";
inline constexpr std::uint32_t kScanMaxDepth = 8;
inline constexpr std::size_t kScanMaxEntries = 8000;

struct ScanDirEntry {
  std::string rel_path; // below root, "/" between the names
  std::string name;
  std::uint32_t depth = 0; // 1 for a folder directly in root
};
json to_json(const ScanDirEntry& e);

// Every folder before its contents, siblings in listing order, max_depth
// brought into 1 … 8, at most 8,000 entries. Hidden folders and symbolic
// links below root are neither listed nor entered (root itself may be a
// link); what cannot be read is passed over. Throws CommandError "not a
// folder: {root}" unless root is a folder.
std::vector<ScanDirEntry> catalog_scan_dirs(const std::string& root, std::uint32_t max_depth);

} // namespace lumora::processing::catalog
