/*
 * Removes chosen file instances from the catalog, then the assets left without any, then the
 * derivative files of those assets. The rows go in one transaction that also collects the file
 * paths, and files are unlinked only after it commits, so a rolled-back prune loses no files.
 */
#include "processing/catalog/prune.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "db/derivative_store.hpp"
#include "db/query.hpp"
#include "logging/log.hpp"
#include "processing/catalog/derivatives.hpp"

namespace lumora::processing::catalog {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kLogTarget = "lumora_local_lib::commands::catalog";
}

// Only "no such file" and "a parent is not a folder" count as missing; a permission or read error
// does not. A link whose target is gone is still present, as lstat does not follow it.
bool instance_file_missing(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

std::uint64_t remove_store_files(db::DbPool& pool, const std::vector<std::string>& files) {
  if (files.empty()) return 0;
  std::optional<fs::path> store;
  try {
    store = db::derivative_store_dir(pool);
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "catalog: derivative files kept, the store is unknown: {}", e.what());
    return 0;
  }
  std::uint64_t removed = 0;
  for (const std::string& file : files) {
    // Paths come from database rows, so each is checked against the store before it is deleted.
    if (!path_inside_store(*store, file)) {
      log::warn(kLogTarget, "catalog: kept {}: it lies outside the derivative store", file);
      continue;
    }
    if (::unlink(file.c_str()) == 0) ++removed;
  }
  return removed;
}

PruneCounts prune_derivatives(db::DbPool& pool, const std::vector<std::int64_t>& instance_ids) {
  PruneCounts counts;
  if (instance_ids.empty()) return counts;
  std::vector<std::string> files;
  {
    auto w = pool.writer();
    db::Connection& c = w.conn();
    db::immediate_transaction(c, [&] {
      db::execute(c, "CREATE TEMP TABLE IF NOT EXISTS prune_ids (id INTEGER PRIMARY KEY)");
      // The temporary table outlives the transaction on this connection, so ids of an earlier
      // prune must go first.
      db::execute(c, "DELETE FROM prune_ids");
      db::Statement insert = c.prepare("INSERT OR IGNORE INTO prune_ids (id) VALUES (?1)");
      for (std::int64_t id : instance_ids)
        db::execute(insert, {id});
      // Must run before the deletes, while the rows still link. For an asset with instances 1 and
      // 2, pruning 1 lists nothing; pruning both lists its files.
      files = db::query_list(
          c,
          "SELECT d.file_path FROM cat_derivatives d WHERE NOT EXISTS (SELECT 1 FROM "
          "cat_file_instances i WHERE i.asset_id = d.asset_id AND i.id NOT IN "
          "(SELECT id FROM prune_ids))",
          {}, [](const db::Row& r) { return r.get<std::string>(0); });
      // Marks assets that lose some instances but keep others.
      db::execute(
          c, "UPDATE cat_assets SET updated_at = CURRENT_TIMESTAMP WHERE id IN "
             "(SELECT asset_id FROM cat_file_instances WHERE id IN (SELECT id FROM prune_ids)) "
             "AND id IN (SELECT asset_id FROM cat_file_instances WHERE id NOT IN "
             "(SELECT id FROM prune_ids))");
      db::execute(c, "DELETE FROM cat_file_instances WHERE id IN (SELECT id FROM prune_ids)");
      counts.instances = static_cast<std::uint64_t>(c.changes());
      db::execute(c, "DELETE FROM cat_assets WHERE NOT EXISTS (SELECT 1 FROM cat_file_instances i "
                     "WHERE i.asset_id = cat_assets.id)");
      counts.assets = static_cast<std::uint64_t>(c.changes());
    });
  }
  counts.files = remove_store_files(pool, files);
  return counts;
}

} // namespace lumora::processing::catalog
