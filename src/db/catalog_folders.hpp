#pragma once
// The catalog's folders, roots and totals. Folders are not stored: a folder
// exists where some catalogued file lies in it or below it. Folder paths
// compare byte for byte, so "Shoots" and "shoots" are two folders, as they
// are on the drive.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/sqlite.hpp"

namespace lumora::db {

struct CatalogRoot {
  std::int64_t volume_id = 0;
  std::string rel_path; // "" for the whole drive
  std::string label;
  std::int64_t asset_count = 0; // distinct assets with a file in the root or below
  std::int64_t bytes = 0;       // every file counted, both halves of a pair
  std::optional<std::string> last_indexed_at;
};

struct CatalogFolder {
  std::int64_t volume_id = 0;
  std::string folder; // first component of the paths; "" for files at the drive's top
  std::int64_t asset_count = 0;
  std::int64_t bytes = 0;
};

struct CatalogSubfolder {
  std::int64_t volume_id = 0;
  std::string path; // from the drive's top
  std::string name;
  std::int64_t asset_count = 0;
  std::int64_t bytes = 0;
  bool has_children = false; // some file lies in a folder below this one
};

// A drive's distinct photos: an asset with copies in two of its folders counts once.
struct CatalogDriveTotal {
  std::int64_t volume_id = 0;
  std::int64_t asset_count = 0;
  std::int64_t bytes = 0;
};

struct CatalogStats {
  std::int64_t asset_count = 0;
  std::int64_t instance_count = 0;
  std::int64_t volume_count = 0;
  std::int64_t derivative_bytes = 0;
  std::vector<CatalogDriveTotal> drives; // by drive, those with files only
};

json to_json(const CatalogRoot& r);
json to_json(const CatalogFolder& f);
json to_json(const CatalogSubfolder& s);
json to_json(const CatalogStats& s);

// By drive, then path; one count per root.
std::vector<CatalogRoot> cat_roots_with_counts(Connection& conn);
// The top-level folders of every drive, by drive, then folder.
std::vector<CatalogFolder> cat_folders_by_volume(Connection& conn);
// The folders holding catalogued files that lie outside every root, by drive,
// then folder; each counts only those files. A file falls in its shallowest
// folder with no root in or below it, or in the nearest folder above a root
// that holds files of its own (which then takes everything outside the roots
// below it); "" is the files lying directly at the drive's top. A drive with
// a whole-drive root has none.
std::vector<CatalogFolder> cat_folders_outside_roots(Connection& conn);
// The child folders of parent ("" for the drive's top) that hold files at
// some depth, by name regardless of ASCII case; files lying directly in
// parent belong to no child.
std::vector<CatalogSubfolder> cat_subfolders(Connection& conn, std::int64_t volume_id,
                                             std::string_view parent);
CatalogStats cat_stats(Connection& conn);

} // namespace lumora::db
