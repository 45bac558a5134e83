#pragma once
// Local saved copies: each file a destination delivers is also saved, under
// the name it got on the server, in a folder on the photographer's disk. A
// copy is complete under its final name or absent; a copy problem never fails
// an upload, and a full disk stops the copies of the rest of the send.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace lumora::ftp {

// Writes bytes to a path, creating or truncating it.
using CopyWriter =
    std::function<std::error_code(const std::filesystem::path&, std::span<const std::uint8_t>)>;
// Free bytes of the disk holding a path, none when unknown.
using FreeSpaceProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// One send's copy bookkeeping. Every call on it is made with lock held, so the
// copies of one send are saved one after another whatever the channel count.
struct LocalCopyState {
  explicit LocalCopyState(std::filesystem::path folder);

  std::mutex lock;
  bool disk_full = false;
  std::uint64_t free_bytes = 0;
  std::filesystem::path folder;
  std::optional<std::string> stop_reason;
  bool stop_disk_full = false;
  std::optional<std::string> first_error;
  std::set<std::string> used_names;
  CopyWriter writer;
  FreeSpaceProbe free_space;
  std::uint64_t attempts = 0;
  std::uint64_t saved = 0;
  std::uint64_t failed = 0;
};

// What a copy is made from: the rendered bytes, or the file that was sent.
struct CopyContent {
  std::span<const std::uint8_t> bytes{};
  std::optional<std::filesystem::path> file{};

  static CopyContent of_bytes(std::span<const std::uint8_t> bytes) { return {bytes, {}}; }
  static CopyContent of_file(std::filesystem::path file) { return {{}, std::move(file)}; }
};

struct LocalCopyResult {
  bool ok = false;
  std::filesystem::path path; // the copy, when saved
  std::string message;        // why not, when not
  bool disk_full = false;
};

class LocalCopyFolderError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The folder copies of one send go to: the configured folder, or a dated
// sub-folder "send-{date}" / "send-{date} {destination}" in it.
std::filesystem::path local_copy_folder_for_send(std::string_view configured, bool dated,
                                                 std::chrono::year_month_day send_date,
                                                 std::string_view destination_name);

// A new state for copies into folder; nothing is created on disk yet. Throws
// LocalCopyFolderError when folder is not a full path.
std::unique_ptr<LocalCopyState> local_copy_start(const std::filesystem::path& folder);

// A file name that every common file system takes: no control or reserved
// characters, no leading dots, no device name, at most 200 bytes.
std::string local_copy_safe_name(std::string_view name);

// Saves one copy under a free name. Call with state.lock held.
LocalCopyResult local_copy_save(LocalCopyState& state, std::string_view name,
                                const CopyContent& content, std::uint64_t expected_size);

// " (812 KB free)", " (63.9 MB free)", " (1.5 GB free)".
std::string free_space_text(std::uint64_t bytes);

struct LocalCopySummary {
  std::optional<std::string> local_copy_dir;
  std::optional<std::string> local_copy_error;
};
// What a finished send reports of its copies; state is null when it kept none.
LocalCopySummary local_copy_summary(const LocalCopyState* state);

// The defaults of a new state: the space available to the user on the disk of
// the path's nearest existing folder; a plain write of the whole buffer.
std::optional<std::uint64_t> disk_free_space_for(const std::filesystem::path& path);
std::error_code write_whole_file(const std::filesystem::path& path,
                                 std::span<const std::uint8_t> bytes);

} // namespace lumora::ftp
