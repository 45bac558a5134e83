#pragma once
// The upload's talk with the cloud service: the gallery listing of the skip
// check, the upload addresses, one file's bytes to its address and the
// finalize that adds a chunk's files to the gallery; and the limits every
// transfer runs under.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "cloud/transfer/stop_flag.hpp"
#include "core/json.hpp"
#include "db/pool.hpp"

namespace lumora::cloud::transfer {

struct TransferLimits {
  std::chrono::milliseconds transfer_timeout{600'000}; // one file's whole request
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds stop_grace{20'000}; // a finalize's time after a stop
  std::chrono::milliseconds finalize_retry_delay{2'000};
};

// The limits above, or those a test set.
TransferLimits transfer_limits();

// A count in a reply: a JSON integer of at least 0, or nothing.
std::optional<std::uint64_t> whole_non_negative(const json& v);

// By the extension of the last path component, ASCII case folded.
std::string upload_content_type(const std::filesystem::path& path);
// The last path component when it is valid UTF-8, else the fallback.
std::string upload_name(const std::filesystem::path& path, std::string_view fallback);

// Addresses handed out by the service are fetched only over https, or plain
// http to this computer; never another scheme.
bool transfer_address_allowed(std::string_view url);

// Every element of every page of the gallery's listing, or nullopt when the
// stop flag was set first (the listing is then dropped at once). Throws the
// request's failure (ApiError for a refused page).
std::optional<std::vector<json>> list_gallery(db::DbPool& pool, std::string_view api_base,
                                              std::string_view gallery_id,
                                              const UploadStopFlag& stop);

struct UploadFileRequest {
  std::string content_type;
  std::string filename;
};
// The reply's `urls`. Throws ChainedError "requesting upload URLs" with the
// cause, or "presigned-urls response missing urls".
json request_upload_urls(db::DbPool& pool, std::string_view api_base, std::string_view gallery_id,
                         const std::vector<UploadFileRequest>& files);

struct FileTransfer {
  enum class Outcome { Sent, Failed, Stopped } outcome = Outcome::Failed;
  std::uint64_t size = 0; // bytes sent
  std::string reason;     // when Failed
};
// One PUT with the file's bytes streamed from disk, and one more at once when
// the first is refused or fails in transport. A stop drops it at once.
FileTransfer transfer_file(const api::HttpClient& client, const std::filesystem::path& path,
                           const std::string& url, const std::string& content_type,
                           const UploadStopFlag& stop);

struct FinalizeItem {
  std::string filename;
  std::uint64_t size = 0;
  std::string url; // the address entry's key
};
struct FinalizeReply {
  std::int64_t photos_added = 0;
  std::uint64_t photos_skipped = 0;
};
// The reply's counts; anything that is not a whole number in range counts 0.
FinalizeReply read_finalize_reply(const json& reply);
// One POST, and one more after the retry delay; both dropped once the stop
// grace has run out. Throws ChainedError "finalizing upload" with the cause.
FinalizeReply finalize_chunk(db::DbPool& pool, std::string_view api_base,
                             std::string_view gallery_id, const std::vector<FinalizeItem>& items,
                             bool skip_processing, const UploadStopFlag& stop,
                             const TransferLimits& limits);

inline constexpr std::string_view kGraceRanOut =
    "Cloud didn't answer in time after the send was stopped";

namespace testing {
void set_transfer_limits(std::optional<TransferLimits> limits);
} // namespace testing

} // namespace lumora::cloud::transfer
