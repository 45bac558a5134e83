#pragma once
// The phone's page through the catalog: assets changed after a cursor of
// (updated_at, id), in that order, each with its first file's name and
// folder, every folder and drive holding it, and its preview's settings.
#include <string_view>

#include "commands/catalog_sync/router.hpp"
#include "db/pool.hpp"

namespace lumora::catalog_sync {

inline constexpr std::int64_t kManifestDefaultLimit = 500;
inline constexpr std::int64_t kManifestMaxLimit = 2000;

// GET /manifest?since_ts=&since_id=&limit=, on readers only. A database
// error answers 500 and no partial page.
FieldReply catalog_manifest(db::DbPool& pool, std::string_view target);

} // namespace lumora::catalog_sync
