#pragma once
// One send of local files into a gallery: the optional bake, the mark that a
// send to the gallery is under way, the skip of files an unfinished send
// already delivered, then chunks of up to 100 files, each file's bytes to its
// own address one at a time and one finalize per chunk.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/progress.hpp"
#include "cloud/transfer/requests.hpp"
#include "cloud/transfer/stop_flag.hpp"
#include "core/json.hpp"
#include "db/pool.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::cloud::transfer {

inline constexpr std::string_view kUploadProgressEvent = "cloud-upload-progress";
inline constexpr std::string_view kUnfinishedSendPrefix = "cloud_unfinished_send:";
inline constexpr std::size_t kUploadChunk = 100;

struct UploadResult {
  std::uint64_t uploaded = 0;
  std::int64_t photos_added = 0;
  std::vector<std::string> failed;
  std::uint64_t already_there = 0;
  std::uint64_t unsaved = 0;
  std::optional<std::string> unsaved_error;
  bool stopped = false;
};
json upload_result_json(const UploadResult& result);

struct UploadRunConfig {
  TransferLimits limits;
  bool skip_processing = true;
  bool check_existing = false;
};

using UploadProgressFn = std::function<void(const TransferProgress&)>;

// Throws ChainedError for what ends the run (the listing, the address request).
UploadResult cloud_upload_run(db::DbPool& pool, std::string_view api_base,
                              const api::HttpClient& client, std::string_view gallery_id,
                              const std::vector<std::filesystem::path>& send_list,
                              const UploadRunConfig& config, const UploadStopFlag& stop,
                              const UploadProgressFn& progress);

struct UploadRequest {
  std::string gallery_id;
  std::vector<std::filesystem::path> paths;
  bool skip_processing = true;
  bool apply_edits = true;
  std::optional<std::string> run_id;
};

// The whole send, as the command runs it. Throws CommandError with the text
// the command answers.
UploadResult cloud_upload_files(AppState& app, db::DbPool& pool, const UploadRequest& request);

// The mark's value for this gallery; none without a mark.
std::optional<std::string> unfinished_send_mark(db::DbPool& pool, std::string_view gallery_id);

// A new version 4 UUID, lower case with hyphens.
std::string random_uuid_v4();

} // namespace lumora::cloud::transfer
