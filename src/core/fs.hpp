#pragma once
// Whole-file writes that no reader ever sees half done: a temporary file beside
// the target, renamed over it. The function's name says what survives a crash.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/types.h>

#include "core/fd.hpp"

namespace lumora {

class FileWriteError : public std::runtime_error {
public:
  // Write covers creating, writing, syncing and closing the temporary file.
  enum class Step { Write, Rename };

  FileWriteError(Step step, int error_number, const std::string& text)
      : std::runtime_error(text), step_(step), error_number_(error_number) {}

  Step step() const { return step_; }
  int error_number() const { return error_number_; }
  // The system's text for the failure alone ("No space left on device"), for
  // callers that word the error their own way.
  std::string cause() const { return std::generic_category().message(error_number_); }

private:
  Step step_;
  int error_number_;
};

// Called with the temporary file once it exists and has its mode, before
// anything is written to it (tests observe or interrupt a write here).
using TempFileObserver = std::function<void(int fd, const std::filesystem::path& temp)>;

// Writes bytes to ".{name}.{pid}.{n}.tmp" beside the target (n from a
// process-wide counter) and renames it over the target. Not synced: for
// caches and renders, which can be made again. Throws FileWriteError with
// "write {}: {}" or "rename {} -> {}: {}"; no temporary file is left behind.
void write_file_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// As write_file_atomic, for files whose loss would lose the user's data: the
// temporary file is created exclusively with exactly mode (whatever the umask),
// synced before the rename, and the folder is synced after it. Returns the
// folder sync's failure, if any: the new file is in place then but its rename
// may not survive a crash, which callers log.
[[nodiscard]] std::error_code write_file_durable(const std::filesystem::path& target,
                                                 std::span<const std::uint8_t> bytes,
                                                 mode_t mode = 0644,
                                                 const TempFileObserver& observer = {});

// Rewrites a photo or sidecar, the user's data: the bytes go to
// ".{name}.{pid}.{n}.vyn-tmp" beside the target (created exclusively, given the
// target's permission bits, the name cut to 200 bytes), synced, renamed over the target, and the
// folder is synced. With replace false the target must not exist: it is created from the temporary
// file without ever replacing a file that appeared meanwhile (EEXIST). A crash leaves the old file
// or the whole new one. Throws FileWriteError; no temporary file is left behind.
// FolderSync::ByCaller leaves the folder sync to a caller that writes many files
// into one folder and syncs it once before it reports them written.
enum class FolderSync { Now, ByCaller };
void write_temp_then_rename(const std::filesystem::path& target,
                            std::span<const std::uint8_t> bytes, bool replace = true,
                            FolderSync folder_sync = FolderSync::Now);
// The same rewrite of a large file whose new bytes are head followed by those of
// the open file rest_fd from offset rest_from on: the rest is copied file to
// file, never held in memory.
void write_temp_then_rename(const std::filesystem::path& target, std::span<const std::uint8_t> head,
                            int rest_fd, std::uint64_t rest_from);

// write_temp_then_rename in two halves, for a caller that makes many rewrites
// durable at once (SyncBatch) between them. The first creates and fills the
// temporary file as write_temp_then_rename does and hands it over open and not
// synced (no temporary file stays when it throws). The second, once the
// temporary file is synced and closed, gives it the target's name (with
// replace false never over a file that appeared meanwhile) and removes it when
// that fails; the folder is left to the caller. Both throw FileWriteError.
struct StagedRewrite {
  std::filesystem::path temp;
  std::filesystem::path target;
  bool replace = true;
  UniqueFd fd;
  std::uint64_t bytes = 0;
};
StagedRewrite stage_rewrite(const std::filesystem::path& target,
                            std::span<const std::uint8_t> bytes, bool replace = true);
StagedRewrite stage_rewrite(const std::filesystem::path& target, std::span<const std::uint8_t> head,
                            int rest_fd, std::uint64_t rest_from);
void commit_rewrite(const std::filesystem::path& temp, const std::filesystem::path& target,
                    bool replace);

// A new temporary file ".{name}.{pid}.{n}.tmp" beside target, created
// exclusively with mode (less the umask). Throws FileWriteError.
struct TempFile {
  std::filesystem::path path;
  UniqueFd fd;
};
TempFile create_temp_beside(const std::filesystem::path& target, mode_t mode);

// The bytes of text, for the writers above.
// One temporary file left behind by a writer that died, and what removing it gave:
// 0 when it is gone, else the errno of the failed unlink.
struct LeftoverRemoval {
  std::filesystem::path path;
  int error = 0;
};

// Removes the regular files of folder whose name carries, by pid_of, the pid of
// a process that no longer runs (never this process's own); links and folders
// are left alone. The caller logs what was removed.
std::vector<LeftoverRemoval>
remove_dead_writers_files(const std::filesystem::path& folder,
                          const std::function<std::optional<pid_t>(std::string_view)>& pid_of);

inline std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace lumora
