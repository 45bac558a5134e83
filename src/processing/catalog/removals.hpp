#pragma once
// Forgetting part of the catalog by hand: a folder of a drive, chosen assets,
// a whole drive. Catalog rows go, and the catalog's own renditions of the
// assets that leave it; no photo file on any drive is touched. No task guard
// is taken: these meet a running catalog task only at the writer.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/pool.hpp"

namespace lumora::processing::catalog {

inline constexpr std::string_view kRemoveFolderJoinPrefix = "catalog remove folder task join";
inline constexpr std::string_view kForgetVolumeJoinPrefix = "catalog forget volume task join";
inline constexpr std::string_view kRemoveAssetsJoinPrefix = "catalog remove task join";
inline constexpr std::size_t kRemoveAssetBatch = 500;

struct RemoveFolderResult {
  std::string folder;
  std::uint64_t assets_removed = 0;
  std::uint64_t derivative_files_removed = 0;
};

struct ForgetVolumeResult {
  std::string volume_label;
  std::uint64_t assets_removed = 0;
  std::uint64_t derivative_files_removed = 0;
};

struct RemoveAssetsResult {
  std::uint64_t assets_removed = 0;
  std::uint64_t derivative_files_removed = 0;
};

json to_json(const RemoveFolderResult& r);
json to_json(const ForgetVolumeResult& r);
json to_json(const RemoveAssetsResult& r);

// The rows go in one writer hold; the renditions are deleted after it, only
// those inside the store, counting the deletions that succeeded. Throw
// CommandError with the database's text (nothing deleted from the store then).
RemoveFolderResult catalog_remove_folder(db::DbPool& pool, std::int64_t volume_id,
                                         const std::string& folder);
// An unknown drive answers "volume {id}: {database text}" and changes nothing.
ForgetVolumeResult catalog_forget_volume(db::DbPool& pool, std::int64_t volume_id);
// In batches of kRemoveAssetBatch ids, each in its own writer hold. A failing
// batch ends the command; the batches before it stay removed and their
// renditions are deleted all the same.
RemoveAssetsResult catalog_remove_assets(db::DbPool& pool, const std::vector<std::int64_t>& ids);

} // namespace lumora::processing::catalog
