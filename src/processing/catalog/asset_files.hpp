#pragma once
// Which of an asset's files can be reached now and which one holds its
// metadata: the rule behind meta_mtime, shared by the write-back of edits and
// the metadata refresh. A drive counts only when the mount at its stored path
// has its stored identity, so another card in its slot is never read or written.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/catalog.hpp"
#include "db/catalog_edits.hpp"

namespace lumora::processing::catalog {

// Online drives by id: the mount path with its trailing "/" removed ("" for "/").
using OnlineDrives = std::map<std::int64_t, std::string>;
OnlineDrives online_drives(const std::vector<db::CatalogVolume>& volumes);
// Those of drives, among ids, whose mount still has its identity in volumes:
// work that lasts asks again, since another card may stand at the path by now.
OnlineDrives drives_still_online(const OnlineDrives& drives,
                                 const std::vector<db::CatalogVolume>& volumes,
                                 const std::set<std::int64_t>& ids);

// The file of an instance when its drive is online and a regular file is
// there (links followed); none otherwise.
std::optional<std::string> reachable_path(const OnlineDrives& drives, std::int64_t volume_id,
                                          const std::string& rel_path);

struct AssetFile {
  std::string path;
  std::string role; // "raw", "jpeg" or "original"
  std::int64_t instance_id = 0;
};

// The times of a file and of the file its metadata goes into (a RAW's sidecar
// when it has one), in nanoseconds; none when either cannot be read.
std::optional<db::CopyTime> copy_time_now(const std::string& path);

struct MetadataSource {
  std::string path;     // the file whose time meta_mtime records
  std::string primary;  // the raw file, else the original, else the first file
  bool sidecar = false; // path is the primary's XMP sidecar
};

// For a non-empty list of reachable files, in instance order.
MetadataSource asset_metadata_source(const std::vector<AssetFile>& reachable);

} // namespace lumora::processing::catalog
