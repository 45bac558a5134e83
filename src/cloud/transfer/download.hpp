#pragma once
// Gallery photos into a local folder: signed addresses asked for 100 ids at a
// time, each file fetched in turn and streamed into a hidden pending file in
// the destination, synced, then given the first free name (the folder is
// synced once a batch). Nothing there is ever replaced, and a failed file
// leaves nothing behind.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/pool.hpp"
#include "processing/rename_place.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::cloud::transfer {

inline constexpr std::string_view kDownloadProgressEvent = "cloud-download-progress";
inline constexpr std::size_t kDownloadBatch = 100;

struct DownloadResult {
  std::uint64_t downloaded = 0;
  std::vector<std::string> failed;
  std::string dest_dir;
};
json download_result_json(const DownloadResult& result);

// The service's name cut to its last component and cleaned as every received
// name is (sanitize_received_name), its leading dots dropped so that it never
// lands as a hidden file; "photo.jpg" for a name that leaves nothing usable.
std::string download_entry_name(const json& element);

// The name, then stem-1 … stem-999 with the extension, then stem-dup.
processing::NameRule download_names(std::filesystem::path folder, std::string name);

// Throws CommandError / ChainedError with the command's text.
DownloadResult cloud_download_run(AppState& app, db::DbPool& pool, std::string_view gallery_id,
                                  const std::vector<std::string>& photo_ids,
                                  const std::filesystem::path& dest_dir);

DownloadResult cloud_download_photos(AppState& app, db::DbPool& pool, std::string_view gallery_id,
                                     const std::vector<std::string>& photo_ids,
                                     const std::filesystem::path& dest_dir);
DownloadResult cloud_download_gallery(AppState& app, db::DbPool& pool, std::string_view gallery_id,
                                      const std::filesystem::path& dest_dir);

} // namespace lumora::cloud::transfer
