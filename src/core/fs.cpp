/*
 * Fills a temporary file in the target's own folder, then gives it the target's name, so the old
 * content stays in place until the new is complete. write_replacing serves the atomic and durable
 * writers in one pass. The rewrites of user files go through stage_through_temp and
 * commit_rewrite, joined by rewrite_through_temp or called separately through stage_rewrite.
 * Failures before the rename remove the temporary file and throw, and remove_dead_writers_files
 * clears what a killed process left.
 */
#include "core/fs.hpp"

#include <atomic>
#include <cerrno>

#include <csignal>
#include <functional>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fd.hpp"
#include "core/text.hpp"

namespace lumora {
namespace {

// Atomic, so threads writing beside the same target at once draw different numbers and different
// temporary names.
std::atomic<std::uint64_t> temp_counter{0};
std::atomic<std::uint64_t> rewrite_counter{0};
// In bytes: 200 plus three dots, a 7-digit pid, a 20-digit counter and the 8 of ".vyn-tmp" make
// 238, under the limit of 255.
constexpr std::size_t kMaxTempStem = 200;

enum class Durability { None, Synced };

FileWriteError write_error(const std::filesystem::path& temp, int err) {
  return FileWriteError(
      FileWriteError::Step::Write, err,
      fmt::format("write {}: {}", path_text(temp), std::generic_category().message(err)));
}

} // namespace

// Created exclusively, so a file planted under the name is never written through.
TempFile create_temp_beside(const std::filesystem::path& target, mode_t mode) {
  std::string name = target.filename().native();
  // Only the temporary name uses this substitute; the rename still goes to the real target.
  if (name.empty() || !is_valid_utf8(name)) name = "cache";
  // A name taken by a stale file of an earlier process with this pid moves on to the next.
  for (int attempt = 0;; ++attempt) {
    TempFile t;
    t.path = target.parent_path() /
             fmt::format(".{}.{}.{}.tmp", name, ::getpid(), temp_counter.fetch_add(1));
    t.fd = UniqueFd(::open(t.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (t.fd) return t;
    // Only a taken name is retried, up to 100 attempts in all; another error, such as a missing
    // folder, throws at once.
    if (errno != EEXIST || attempt == 99) throw write_error(t.path, errno);
  }
}

namespace {

std::error_code write_replacing(const std::filesystem::path& target,
                                std::span<const std::uint8_t> bytes, mode_t mode,
                                Durability durability, const TempFileObserver& observer) {
  TempFile temp = create_temp_beside(target, mode);
  try {
    // The umask only takes bits away at creation: the caller's mode is the mode on disk.
    if (durability == Durability::Synced && ::fchmod(temp.fd.get(), mode) != 0)
      throw write_error(temp.path, errno);
    if (observer) observer(temp.fd.get(), temp.path);
    if (!write_all(temp.fd.get(),
                   std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
      throw write_error(temp.path, errno);
    // Must come before the rename: otherwise a crash could leave the target's name on a file whose
    // data never reached the disk.
    if (durability == Durability::Synced && ::fsync(temp.fd.get()) != 0)
      throw write_error(temp.path, errno);
    // close can report a late write error, so it is checked before the rename. release() gives up
    // the descriptor first, which keeps the handler below from closing it twice.
    if (::close(temp.fd.release()) != 0) throw write_error(temp.path, errno);
    if (::rename(temp.path.c_str(), target.c_str()) != 0) {
      // Saved at once, as building the message may change errno.
      const int err = errno;
      throw FileWriteError(FileWriteError::Step::Rename, err,
                           fmt::format("rename {} -> {}: {}", path_text(temp.path),
                                       path_text(target), std::generic_category().message(err)));
    }
  } catch (...) {
    temp.fd.reset();
    ::unlink(temp.path.c_str());
    throw;
  }
  // From here the target already has its new content, so a failed folder sync is returned rather
  // than thrown.
  if (durability == Durability::None) return {};
  const std::filesystem::path dir = target.parent_path();
  if (!fsync_dir(dir.empty() ? std::filesystem::path(".") : dir))
    return std::error_code(errno, std::generic_category());
  return {};
}

} // namespace

void write_file_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  // Without Synced there is no fchmod, so the umask still applies to 0644.
  write_replacing(target, bytes, 0644, Durability::None, {});
}

std::error_code write_file_durable(const std::filesystem::path& target,
                                   std::span<const std::uint8_t> bytes, mode_t mode,
                                   const TempFileObserver& observer) {
  return write_replacing(target, bytes, mode, Durability::Synced, observer);
}

namespace {

// A failed step's errno, never 0: a failure must not read as success.
int failure_errno() { return errno ? errno : EIO; }

// Copies from offset to the end of from_fd onto fd, in the kernel where the file
// systems allow it. Returns 0 or the errno of the failure.
int copy_rest(int from_fd, std::uint64_t offset, int fd) {
  // Both loops advance this one offset, so the fallback resumes where the kernel copy stopped
  // instead of starting over.
  auto off = static_cast<off_t>(offset);
  for (;;) {
    // The null output offset makes fd write at, and advance, its own position, right after any
    // head already written. At most 1 GiB is asked for per call; 0 means the end of from_fd.
    const ssize_t n = ::copy_file_range(from_fd, &off, fd, nullptr, std::size_t(1) << 30, 0);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    // These four mean the kernel can't copy between this pair of files, so the plain read and
    // write loop takes over. Other errors, such as a full disk, are final.
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
      return failure_errno();
    break;
  }
  std::vector<char> buf(std::size_t(1) << 20);
  for (;;) {
    // pread leaves the position of the caller's descriptor unchanged.
    const ssize_t n = ::pread(from_fd, buf.data(), buf.size(), off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure_errno();
    if (n == 0) return 0;
    if (!write_all(fd, std::string_view(buf.data(), static_cast<std::size_t>(n))))
      return failure_errno();
    off += n;
  }
}

// The head may differ in length from what it replaces: a 500-byte head with rest_from 300 gives
// 500 new bytes, then the old ones from 300 on, a file 200 bytes longer.
int fill_head_and_rest(int fd, std::span<const std::uint8_t> head, int rest_fd,
                       std::uint64_t rest_from) {
  if (!write_all(fd, std::string_view(reinterpret_cast<const char*>(head.data()), head.size())))
    return failure_errno();
  return copy_rest(rest_fd, rest_from, fd);
}

// The temporary file of a rewrite, created and filled but neither synced nor
// closed; removed again when filling fails.
StagedRewrite stage_through_temp(const std::filesystem::path& target, bool replace,
                                 const std::function<int(int fd)>& fill) {
  std::string name = target.filename().native();
  if (name.empty() || !is_valid_utf8(name)) name = "file";
  // Room for ".{pid}.{n}.vyn-tmp" within the 255 bytes of a file name.
  if (name.size() > kMaxTempStem) {
    std::size_t cut = kMaxTempStem;
    // name[cut] is the first byte dropped; while it continues a UTF-8 character, the cut moves
    // back to that character's start. A two-byte character at bytes 199 and 200 goes whole,
    // leaving 199 bytes.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
      --cut;
    name.resize(cut);
  }
  const std::filesystem::path dir = target.parent_path();
  struct stat st {};
  // For a new target there is no mode to carry over, and the file keeps 0666 less the umask.
  const bool have_mode = ::stat(target.c_str(), &st) == 0;
  StagedRewrite staged;
  staged.target = target;
  staged.replace = replace;
  for (int attempt = 0;; ++attempt) {
    staged.temp =
        dir / fmt::format(".{}.{}.{}.vyn-tmp", name, ::getpid(), rewrite_counter.fetch_add(1));
    staged.fd = UniqueFd(
        ::open(staged.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (staged.fd) break;
    if (errno != EEXIST || attempt == 99) throw write_error(staged.temp, errno);
  }
  try {
    if (have_mode) (void)::fchmod(staged.fd.get(), st.st_mode & 07777);
    if (const int err = fill(staged.fd.get())) throw write_error(staged.temp, err);
    // The descriptor began at 0 and fill only appends, so its position is the number of bytes
    // written.
    const off_t end = ::lseek(staged.fd.get(), 0, SEEK_CUR);
    staged.bytes = end > 0 ? static_cast<std::uint64_t>(end) : 0;
  } catch (...) {
    staged.fd.reset();
    ::unlink(staged.temp.c_str());
    throw;
  }
  return staged;
}

// The order is what makes the rewrite durable: fill, sync, close, rename, then sync the folder.
void rewrite_through_temp(const std::filesystem::path& target, bool replace,
                          const std::function<int(int fd)>& fill, bool sync_folder = true) {
  StagedRewrite staged = stage_through_temp(target, replace, fill);
  try {
    if (::fsync(staged.fd.get()) != 0) throw write_error(staged.temp, errno);
    if (::close(staged.fd.release()) != 0) throw write_error(staged.temp, errno);
  } catch (...) {
    staged.fd.reset();
    ::unlink(staged.temp.c_str());
    throw;
  }
  // Outside the try block because commit_rewrite removes the temporary file itself when it fails.
  commit_rewrite(staged.temp, target, replace);
  // The new file is whole either way; the folder sync makes its name survive a crash.
  const std::filesystem::path dir = target.parent_path();
  if (sync_folder) (void)fsync_dir(dir.empty() ? std::filesystem::path(".") : dir);
}

} // namespace

void write_temp_then_rename(const std::filesystem::path& target,
                            std::span<const std::uint8_t> bytes, bool replace,
                            FolderSync folder_sync) {
  rewrite_through_temp(
      target, replace,
      [&](int fd) {
        return write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                              bytes.size()))
                   ? 0
                   : failure_errno();
      },
      folder_sync == FolderSync::Now);
}

void write_temp_then_rename(const std::filesystem::path& target, std::span<const std::uint8_t> head,
                            int rest_fd, std::uint64_t rest_from) {
  // rest_fd may be open on the target itself: the old file stays readable through it, and the
  // rename comes only after the copy.
  rewrite_through_temp(target, true,
                       [&](int fd) { return fill_head_and_rest(fd, head, rest_fd, rest_from); });
}

StagedRewrite stage_rewrite(const std::filesystem::path& target,
                            std::span<const std::uint8_t> bytes, bool replace) {
  // The lambda borrows bytes by reference, which holds because fill runs before stage_through_temp
  // returns.
  return stage_through_temp(target, replace, [&](int fd) {
    return write_all(fd,
                     std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
               ? 0
               : failure_errno();
  });
}

StagedRewrite stage_rewrite(const std::filesystem::path& target, std::span<const std::uint8_t> head,
                            int rest_fd, std::uint64_t rest_from) {
  return stage_through_temp(
      target, true, [&](int fd) { return fill_head_and_rest(fd, head, rest_fd, rest_from); });
}

void commit_rewrite(const std::filesystem::path& temp, const std::filesystem::path& target,
                    bool replace) {
  int rc = 0;
  if (replace) {
    rc = ::rename(temp.c_str(), target.c_str());
  } else {
    // Checks and renames in one step, so a file appearing under the target's name at the last
    // moment yields EEXIST instead of being overwritten.
    rc = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    // File systems without the flag: a hard link never replaces either.
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // After the link both names refer to the same file, so dropping the temporary one completes
      // the move.
      rc = ::link(temp.c_str(), target.c_str());
      if (rc == 0) ::unlink(temp.c_str());
    }
  }
  if (rc == 0) return;
  // Taken before the unlink, which could overwrite the errno to be reported.
  const int err = errno;
  ::unlink(temp.c_str());
  throw FileWriteError(FileWriteError::Step::Rename, err,
                       fmt::format("rename {} -> {}: {}", path_text(temp), path_text(target),
                                   std::generic_category().message(err)));
}

std::vector<LeftoverRemoval>
remove_dead_writers_files(const std::filesystem::path& folder,
                          const std::function<std::optional<pid_t>(std::string_view)>& pid_of) {
  std::vector<LeftoverRemoval> removed;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  // A folder that can't be opened gives an empty list, not an error.
  if (!dir) return removed;
  // Names are gathered first and removed after closedir, so the folder isn't changed by this loop
  // while it is being read.
  std::vector<std::filesystem::path> dead;
  while (const dirent* entry = ::readdir(dir)) {
    std::optional<pid_t> pid = pid_of(entry->d_name);
    if (!pid || *pid == ::getpid()) continue;
    // Signal 0 only probes. EPERM means the process exists under another user, so only ESRCH
    // counts as dead.
    if (::kill(*pid, 0) != 0 && errno == ESRCH) dead.push_back(folder / entry->d_name);
  }
  ::closedir(dir);
  for (std::filesystem::path& p : dead) {
    struct stat st {};
    // lstat doesn't follow links, so a link is skipped even when it points to a regular file; an
    // entry that has vanished meanwhile is skipped too.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const int error = ::unlink(p.c_str()) == 0 ? 0 : errno;
    removed.push_back({std::move(p), error});
  }
  return removed;
}

} // namespace lumora
