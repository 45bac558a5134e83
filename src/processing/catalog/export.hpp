#pragma once
// Catalogued photos copied out to a place the user picks: originals from the
// drives that are plugged in (byte for byte), or the catalog's previews with
// the asset's metadata put back into them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "db/pool.hpp"

namespace lumora::processing::catalog {

inline constexpr std::size_t kMaxExportErrors = 20;

struct CatalogExportResult {
  std::uint64_t files_exported = 0;
  std::uint64_t assets_skipped = 0;
  std::vector<std::string> errors; // the first kMaxExportErrors
};
json to_json(const CatalogExportResult& r);

struct ExportRequest {
  std::vector<std::int64_t> asset_ids;
  std::string dest_dir;
  std::string kind; // "original" or "preview"
  std::optional<std::int64_t> prefer_volume_id;
  std::optional<std::string> prefer_folder;
};

// "IMG_0001.CR3", then "IMG_0001 2.CR3", "IMG_0001 3.CR3", ...
std::string free_name_candidate(std::string_view name, unsigned attempt);

// The source's bytes and permission bits under the first free candidate name
// in folder; nothing there is replaced or written through (a dangling link
// included). Returns the path written; throws the open's or copy's error.
std::filesystem::path copy_to_free_name(const std::filesystem::path& source,
                                        const std::filesystem::path& folder,
                                        const std::string& name);

// The asset's metadata into target: copied whole from a reachable original
// (a JPEG first), else written from the catalog's own columns. Throws with a
// message of its own (causes kept for the log).
void embed_catalog_metadata(db::DbPool& pool, std::int64_t asset_id,
                            const std::filesystem::path& target);

// Throws CommandError with the text the caller answers.
CatalogExportResult catalog_export_assets(db::DbPool& pool, const ExportRequest& request);
void catalog_export_file(db::DbPool& pool, const std::string& src_path,
                         const std::string& dest_path, std::optional<std::int64_t> asset_id);

} // namespace lumora::processing::catalog
