#pragma once
// Where the catalog keeps its derivatives (previews and thumbnails of catalogued
// photos): the folder the setting catalog_derivatives_dir names once the store
// has been moved, else "catalog-derivatives" in the data folder.
#include <filesystem>
#include <optional>
#include <string_view>

#include "db/pool.hpp"

namespace lumora::db {

inline constexpr std::string_view kDerivativeStoreSetting = "catalog_derivatives_dir";
inline constexpr std::string_view kDefaultDerivativeStoreName = "catalog-derivatives";

// "catalog-derivatives" in the data folder; nothing when no data folder can be named.
std::optional<std::filesystem::path> default_derivative_store_dir();

// The setting's text as stored when it is not blank (empty or only white
// space), else the default folder. Reads the setting on a read-only connection
// on every call (a database error counts as no setting) and never creates the
// folder. Throws CommandError "resolving app data dir" when the default is
// needed and no data folder can be named.
std::filesystem::path derivative_store_dir(DbPool& pool);

} // namespace lumora::db
