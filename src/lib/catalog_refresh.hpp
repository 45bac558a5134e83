#pragma once
// After the application changes photo files, the catalog's records of them are
// brought up to date through this hook. It does nothing until the catalog
// installs its refresher; callers only log what it reports.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumora {

struct AppState;

// Answers an error text, or none.
using CatalogRefresher =
    std::function<std::optional<std::string>(AppState&, const std::vector<std::string>& paths)>;

// Replaces the refresher (an empty function restores the one that does nothing).
void set_catalog_refresher(CatalogRefresher refresher);

// Call without holding the database writer: the refresher writes through it.
// An empty list does nothing; an exception of the refresher becomes its text.
std::optional<std::string> catalog_refresh_paths(AppState& app,
                                                 const std::vector<std::string>& paths);

} // namespace lumora
