#pragma once
// The offline catalog's rows: drives, the folders catalogued on them, assets
// (one per photo content), the files that hold each asset and its renditions.
//
// Every statement runs on a connection the caller holds (a reader for the
// lookups, the writer for one statement or a short group); only
// cat_root_register opens a transaction of its own. Database errors pass
// through unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/sqlite.hpp"

namespace lumora::db {

inline constexpr std::string_view kCatalogVolumeColumns =
    "id, volume_uuid, label, mount_path, total_bytes, last_seen_at, created_at";
inline constexpr std::string_view kCatalogInstanceColumns =
    "id, asset_id, volume_id, rel_path, filename, bytes, role, verified_at";
inline constexpr std::string_view kCatalogAssetColumns =
    "id, content_hash, capture_at, width, height, rating, color_label, keywords, people, "
    "created_at, updated_at";

struct CatalogVolume {
  std::int64_t id = 0;
  std::string volume_uuid;
  std::string label;
  std::optional<std::string> mount_path;
  std::optional<std::int64_t> total_bytes;
  std::optional<std::string> last_seen_at;
  std::string created_at;
  bool is_online = false; // never stored: set by catalog_volumes_list

  static CatalogVolume from_row(const Row& r);
};

struct CatalogInstance {
  std::int64_t id = 0;
  std::int64_t asset_id = 0;
  std::int64_t volume_id = 0;
  std::string rel_path;
  std::string filename;
  std::int64_t bytes = 0;
  std::string role; // "raw", "jpeg" or "original"
  std::optional<std::string> verified_at;

  static CatalogInstance from_row(const Row& r);
};

struct CatalogAsset {
  std::int64_t id = 0;
  std::string content_hash;
  std::optional<std::int64_t> capture_at;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::int64_t rating = 0;
  std::optional<std::string> color_label;
  std::optional<std::string> keywords; // stored JSON array text
  std::optional<std::string> people;   // stored JSON array text
  std::string created_at;
  std::string updated_at;

  static CatalogAsset from_row(const Row& r);
};

json to_json(const CatalogVolume& v);
json to_json(const CatalogInstance& v);
json to_json(const CatalogAsset& v);

// The drive's id; a drive seen again keeps its id and created_at, the rest is
// replaced (a missing capacity included).
std::int64_t cat_volume_upsert(Connection& conn, std::string_view volume_uuid,
                               std::string_view label, std::string_view mount_path,
                               std::optional<std::int64_t> total_bytes);

// Records that a walk covered rel_path on the drive, keeping the drive's roots
// free of nesting: a root that covers rel_path is only marked indexed, else the
// roots inside rel_path give way to it. One transaction, so a failure half-way
// leaves the roots as they were. Folders compare byte for byte.
void cat_root_register(Connection& conn, std::int64_t volume_id, std::string_view rel_path,
                       std::string_view label);

// The new asset's id; an existing content_hash fails with the unique-constraint error.
std::int64_t cat_asset_insert(Connection& conn, std::string_view content_hash,
                              std::optional<std::int64_t> capture_at);

// Inserts or moves the file at (volume_id, rel_path) to asset_id; a file met
// again keeps its first filename and gets verified_at. True on every success.
bool cat_instance_upsert(Connection& conn, std::int64_t asset_id, std::int64_t volume_id,
                         std::string_view rel_path, std::string_view filename, std::int64_t bytes,
                         std::string_view role);

void cat_derivative_upsert(Connection& conn, std::int64_t asset_id, std::string_view kind,
                           std::string_view file_path, std::int64_t bytes, std::uint32_t gen_dim,
                           std::uint8_t gen_quality);

std::optional<std::string> cat_derivative_path(Connection& conn, std::int64_t asset_id,
                                               std::string_view kind);

// A "\" before every "%", "_" and "\", for a literal prefix used with ESCAPE '\'.
std::string sql_like_escape(std::string_view text);

// Every drive by label (byte order), is_online left false: the catalog's
// volume module (catalog_volumes_list) sets it from the mount table.
std::vector<CatalogVolume> cat_volumes_list(Connection& conn);

// An asset's files by role: "jpeg", "original", "raw".
std::vector<CatalogInstance> cat_instances_of_asset(Connection& conn, std::int64_t asset_id);

std::optional<CatalogAsset> cat_asset_by_hash(Connection& conn, std::string_view content_hash);

} // namespace lumora::db
