#pragma once
// One send to one destination over FTP, FTPS or SFTP: up to eight channels,
// files handed out in list order, each file reconnected and retried once
// after a failure, the server given up on after three failed reconnects or
// three stalled files in a row. A cancelled send stops at once: the cancel
// shuts down the sockets its transfers wait on. The engine emits no event and
// touches no table; its callbacks do.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ftp/client/transfer_watch.hpp"
#include "ftp/send/local_copy.hpp"
#include "ftp/send/send_progress.hpp"
#include "ftp/send/send_step.hpp"
#include "ftp/send_records.hpp"

namespace lumora::ftp {

// Edits by photo path; both empty when the send applies no edits.
using CropMap = std::map<std::string, processing::crop::CropRecord>;
using AdjustMap = std::map<std::string, processing::adjust::AdjustRecord>;

struct SendOutcome {
  std::string source_path;
  std::optional<std::string> error;
  std::optional<std::string> local_copy_path;
  std::optional<std::string> local_copy_error;
  // A delivered copy that lost the source's captions and keywords stays ok.
  std::optional<std::string> metadata_error;
  std::uint64_t bytes = 0; // the file's own bytes uploaded
  bool ok = false;
};

using FileCallback = std::function<void(const SendOutcome&)>;

struct SendContext {
  std::unique_ptr<LocalCopyState> local_copy;                 // none: no local copies
  std::optional<std::chrono::milliseconds> progress_interval; // none: 250 ms
  ProgressCallback on_progress; // under the tracker lock: never two at once
  FileCallback on_file;         // with no engine lock held
  // Cancelled by the caller to stop the send; outlives the call. None: not cancellable.
  SendCancel* cancel = nullptr;
};

struct SendResult {
  std::vector<SendOutcome> outcomes; // in file-list order
  SendRecipe recipe;
  std::optional<std::string> local_copy_dir;
  std::optional<std::string> local_copy_error;
  std::string status; // "success", "partial", "failed" or "cancelled"
  std::uint64_t success_count = 0;
  std::uint64_t failure_count = 0;
  std::uint64_t total_bytes = 0;
  bool cancelled = false;     // files were left unsent because the send was cancelled
  bool stalled_stop = false;  // the send gave up after stalled files in a row
  // The server is on the local network, or every failed reconnect reached it
  // (a TLS refusal, a changed host key): no lost internet explains the failures.
  bool offline_ruled_out = false;
};

inline constexpr std::string_view not_attempted_text =
    "not attempted — the server stopped accepting connections";
inline constexpr std::string_view cancelled_text = "not sent — the send was cancelled";
inline constexpr std::string_view stalled_stop_text =
    "not attempted — the server stopped taking data from 3 files in a row";
// Files in a row that stalled, on any channels, after which a send stops.
inline constexpr unsigned kStalledFilesToStop = 3;

// The state one send shares between its channels.
struct SendRun {
  SendRun(const SendSettings& settings, const CropMap& crops, const AdjustMap& adjustments,
          const std::vector<std::string>& files,
          const std::optional<std::vector<std::string>>& remote_dirs,
          const std::optional<std::vector<std::string>>& remote_names, SendContext& context,
          std::size_t channel_count);

  const SendSettings& settings;
  const CropMap& crops;
  const AdjustMap& adjustments;
  const std::vector<std::string>& files;
  const std::optional<std::vector<std::string>>& remote_dirs;
  const std::optional<std::vector<std::string>>& remote_names;
  std::string default_folder;
  bool sftp = false;
  bool skip_default_folder = false; // a pattern folder with per-file folders
  std::size_t channel_count = 1;
  FileCallback on_file;
  LocalCopyState* local_copy = nullptr; // with its own lock
  SendCancel* cancel = nullptr;

  std::atomic<std::size_t> next_file{0};
  std::atomic<bool> stop{false};
  std::atomic<unsigned> reconnect_failures{0};
  std::atomic<unsigned> stalled_in_row{0};
  std::atomic<bool> stalled_stop{false};
  bool local_server = false; // the first channel's server is on the local network
  std::atomic<unsigned> doubtful_reconnects{0}; // failed reconnects a lost network may explain

  bool cancelled() const noexcept { return cancel != nullptr && cancel->cancelled(); }

  std::mutex outcomes_lock;
  std::vector<std::optional<SendOutcome>> outcomes;
  std::mutex recipe_lock;
  std::map<std::string, RecipeFile> recipe_files;
  SendProgress progress;
};

// Sends files; remote_dirs and remote_names, when given, run parallel to it.
// Blocks the calling thread, which carries the first channel; the others run
// on threads of this call, all joined before it returns or throws. Throws
// ChainedError (or ConnectFailureError) when the send could not start:
// "no files selected", lists of the wrong length, the first connection or the
// default folder failing.
SendResult ftp_send_batch(const SendSettings& settings, const CropMap& crops,
                          const AdjustMap& adjustments, const std::vector<std::string>& files,
                          const std::optional<std::vector<std::string>>& remote_dirs,
                          const std::optional<std::vector<std::string>>& remote_names,
                          SendContext context);

// min(parallel_uploads, files, 8), and 1 for 0.
std::size_t send_channel_count(std::uint64_t parallel_uploads, std::size_t files);

// "sftp" in any letter case, exactly four letters.
bool transport_is_sftp(std::string_view transport);

// One upload channel: its connection and the folder it stands in.
struct SendChannel {
  std::optional<FtpConnection> ftp;
  std::optional<SftpConnection> sftp;
  std::string folder;
};

// Opens a channel with the send's settings and enters the default folder the
// way the first channel does, so every channel of a send works in the same
// folder. Throws the connection's or the folder's error.
SendChannel open_extra_connection(const SendRun& run);

} // namespace lumora::ftp
