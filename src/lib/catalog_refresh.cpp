/*
 * Holds the one process-wide refresher and runs it for changed paths, turning a std::exception
 * into error text.
 */
#include "lib/catalog_refresh.hpp"

#include <exception>
#include <memory>
#include <mutex>

namespace lumora {
namespace {

std::mutex g_mutex;
std::shared_ptr<const CatalogRefresher> g_refresher;

} // namespace

void set_catalog_refresher(CatalogRefresher refresher) {
  auto next = refresher ? std::make_shared<const CatalogRefresher>(std::move(refresher)) : nullptr;
  std::lock_guard lock(g_mutex);
  g_refresher = std::move(next);
}

std::optional<std::string> catalog_refresh_paths(AppState& app,
                                                 const std::vector<std::string>& paths) {
  if (paths.empty()) return std::nullopt;
  std::shared_ptr<const CatalogRefresher> refresher;
  {
    std::lock_guard lock(g_mutex);
    // The copied pointer keeps this refresher alive after the lock is released, so it may run long
    // while set_catalog_refresher installs another.
    refresher = g_refresher;
  }
  if (!refresher) return std::nullopt;
  try {
    return (*refresher)(app, paths);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

} // namespace lumora
