/*
 * Deletes catalog rows for a folder, a drive or a list of assets, then the rendition files that
 * the deleted rows name. Each command runs its work inside blocking_step and takes the writer in
 * an inner lambda, so the writer goes out of scope before remove_store_files starts on the disk.
 * The row deletion hands back the file list, which is why the rows have to go first.
 */
#include "processing/catalog/removals.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "db/catalog_removals.hpp"
#include "db/record_json.hpp"
#include "processing/catalog/prune.hpp"

namespace lumora::processing::catalog {

using std::int64_t;
using std::string;

namespace {

// A failed statement answers the database's own text, not a join failure.
template <class F> auto database_step(F&& step) -> decltype(step()) {
  // Only db::Error is translated here; a CommandError thrown inside the step passes through with
  // its text unchanged.
  try {
    return step();
  } catch (const db::Error& e) {
    throw CommandError(e.what());
  }
}

// The database counts are signed and the results unsigned: a negative count such as -1 becomes 0
// instead of wrapping to a huge number.
std::uint64_t count(int64_t n) { return n < 0 ? 0 : static_cast<std::uint64_t>(n); }

} // namespace

json to_json(const RemoveFolderResult& r) {
  json j = json::object();
  j["folder"] = db::json_text(r.folder);
  j["assets_removed"] = r.assets_removed;
  j["derivative_files_removed"] = r.derivative_files_removed;
  return j;
}

json to_json(const ForgetVolumeResult& r) {
  json j = json::object();
  j["volume_label"] = db::json_text(r.volume_label);
  j["assets_removed"] = r.assets_removed;
  j["derivative_files_removed"] = r.derivative_files_removed;
  return j;
}

json to_json(const RemoveAssetsResult& r) {
  json j = json::object();
  j["assets_removed"] = r.assets_removed;
  j["derivative_files_removed"] = r.derivative_files_removed;
  return j;
}

RemoveFolderResult catalog_remove_folder(db::DbPool& pool, int64_t volume_id,
                                         const string& folder) {
  return blocking_step(kRemoveFolderJoinPrefix, [&] {
    const db::CatalogRemoval removal = database_step([&] {
      auto w = pool.writer();
      return db::cat_remove_folder(w.conn(), volume_id, folder);
    });
    RemoveFolderResult r;
    r.folder = folder;
    r.assets_removed = count(removal.assets_removed);
    r.derivative_files_removed = remove_store_files(pool, removal.derivative_files);
    return r;
  });
}

ForgetVolumeResult catalog_forget_volume(db::DbPool& pool, int64_t volume_id) {
  return blocking_step(kForgetVolumeJoinPrefix, [&] {
    ForgetVolumeResult r;
    const db::CatalogRemoval removal = database_step([&] {
      auto w = pool.writer();
      // The label is read under the same writer as the deletion, and before it, while the drive's
      // row is still there to read. This inner catch adds the drive's id to the message, which
      // database_step alone would not do.
      try {
        r.volume_label = db::cat_volume_label(w.conn(), volume_id);
      } catch (const db::Error& e) {
        throw CommandError(fmt::format("volume {}: {}", volume_id, e.what()));
      }
      return db::cat_forget_volume(w.conn(), volume_id);
    });
    r.assets_removed = count(removal.assets_removed);
    r.derivative_files_removed = remove_store_files(pool, removal.derivative_files);
    return r;
  });
}

RemoveAssetsResult catalog_remove_assets(db::DbPool& pool, const std::vector<int64_t>& ids) {
  return blocking_step(kRemoveAssetsJoinPrefix, [&] {
    RemoveAssetsResult r;
    std::vector<string> files;
    // With 1,200 ids the batches cover indexes 0-499, 500-999 and 1000-1199; std::min cuts the
    // last one short. An empty list runs no batch and reports zeros.
    for (std::size_t start = 0; start < ids.size(); start += kRemoveAssetBatch) {
      const std::vector<int64_t> batch(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                       ids.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                         ids.size(), start + kRemoveAssetBatch)));
      try {
        db::CatalogRemoval removal = database_step([&] {
          auto w = pool.writer();
          return db::cat_remove_asset_batch(w.conn(), batch);
        });
        r.assets_removed += count(removal.assets_removed);
        // Reached only once the batch's deletion has returned, so files never names renditions of
        // a batch that failed.
        files.insert(files.end(), std::make_move_iterator(removal.derivative_files.begin()),
                     std::make_move_iterator(removal.derivative_files.end()));
      } catch (...) {
        // The batches before this one are gone for good: their renditions go too.
        remove_store_files(pool, files);
        // The caller gets the error alone; the counts gathered so far are dropped with r.
        throw;
      }
    }
    r.derivative_files_removed = remove_store_files(pool, files);
    return r;
  });
}

} // namespace lumora::processing::catalog
