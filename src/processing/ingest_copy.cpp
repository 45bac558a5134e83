#include "processing/ingest_copy.hpp"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "logging/log.hpp"

namespace lumora::processing {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::transfer";
constexpr std::string_view kPendingSuffix = ".part";
// Room for ".", ".{pid}.{n}.part" within the 255 bytes of a file name.
constexpr std::size_t kMaxPendingStem = 200;

std::atomic<unsigned long> pending_counter{0};

[[noreturn]] void fail(int err, std::string_view what, const fs::path& path) {
  throw std::system_error(err, std::generic_category(),
                          fmt::format("{} {}", what, path_text(path)));
}

// Card paths come from the page: a FIFO or device where a photo should be
// must not hold a worker for good.
UniqueFd open_source(const fs::path& source, struct stat& st) {
  return open_user_file(source, &st);
}

// The card's dates stay on the copy, as "cp -p" keeps them, so that a copy can
// be checked against its card file. A file system that refuses dates still
// gets the whole copy.
void keep_file_times(int fd, const struct stat& from, const fs::path& path) {
  const timespec times[2] = {from.st_atim, from.st_mtim};
  if (::futimens(fd, times) != 0)
    log::warn(kTarget, "could not keep the source's dates on {}: {}", path_text(path),
              std::generic_category().message(errno));
}

// Syncs and closes the pending file, names it, syncs the folder; the pending file is
// removed when any step before the naming fails.
template <class Fill>
Placed finish_pending(PendingFile pending, mode_t mode, const struct stat* times,
                      const NameRule& names, FolderSync folder, Fill&& fill) {
  try {
    fill(pending.fd.get(), pending.path);
    if (::fchmod(pending.fd.get(), mode) != 0) fail(errno, "write", pending.path);
    if (times) keep_file_times(pending.fd.get(), *times, pending.path);
    if (::fsync(pending.fd.get()) != 0) fail(errno, "write", pending.path);
    if (::close(pending.fd.release()) != 0) fail(errno, "write", pending.path);
    Placed placed{place_without_replacing(pending.path, names), {}};
    if (folder == FolderSync::Each) placed.folder_sync = sync_folder(placed.path.parent_path());
    return placed;
  } catch (...) {
    pending.fd.reset();
    ::unlink(pending.path.c_str());
    throw;
  }
}

// "{pid}" of ".{name}.{pid}.{n}.part"; none for other names.
std::optional<pid_t> pending_file_pid(std::string_view name) {
  if (name.size() < 2 || name.front() != '.' || !name.ends_with(kPendingSuffix))
    return std::nullopt;
  name.remove_suffix(kPendingSuffix.size());
  auto last_number = [&](std::string_view& text) -> std::optional<long> {
    const auto dot = text.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == text.size()) return std::nullopt;
    long value = 0;
    const std::string_view digits = text.substr(dot + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    text = text.substr(0, dot);
    return value;
  };
  if (!last_number(name)) return std::nullopt;
  auto pid = last_number(name);
  if (!pid || *pid <= 0 || name.size() < 2) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

} // namespace

namespace {

// Every caller syncs the copy before naming it: handing each chunk to the
// disk as soon as it is in the page cache lets the disk write while the next
// chunk is read, instead of all of it waiting for that fsync.
constexpr std::size_t kWritebackChunk = std::size_t(8) << 20;

void start_writeback(int to, off_t offset, std::size_t length) {
  // Only a hint: a file system without it still gets its fsync.
  (void)::sync_file_range(to, offset, static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

} // namespace

// Between file systems (EXDEV, or EINVAL/ENOSYS on older kernels and some
// file systems) copy_file_range gives way to a plain read/write loop.
void copy_file_contents(int from, int to, const fs::path& source, const fs::path& pending) {
  (void)::posix_fadvise(from, 0, 0, POSIX_FADV_SEQUENTIAL);
  off_t written = ::lseek(to, 0, SEEK_CUR);
  if (written < 0) written = 0;
  bool ranged = true;
  for (;;) {
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, kWritebackChunk, 0);
    if (n == 0) return;
    if (n > 0) {
      start_writeback(to, written, static_cast<std::size_t>(n));
      written += n;
      continue;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EPERM) {
      ranged = false;
      break;
    }
    fail(err, "copy to", pending);
  }
  if (ranged) return;
  std::vector<char> buffer(std::size_t(1) << 20);
  std::size_t unsent = 0;
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "read", source);
    }
    if (!write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n))))
      fail(errno, "write", pending);
    unsent += static_cast<std::size_t>(n);
    if (unsent >= kWritebackChunk) {
      start_writeback(to, written, unsent);
      written += static_cast<off_t>(unsent);
      unsent = 0;
    }
  }
}

void prefetch_file(const fs::path& source) {
  // A RAW file's head is all one file's sync needs to hide; a video need not come in whole.
  constexpr off_t kPrefetch = off_t(32) << 20;
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    (void)::posix_fadvise(fd, 0, kPrefetch, POSIX_FADV_WILLNEED);
  ::close(fd);
}

PendingFile create_pending_file(const fs::path& destination) {
  std::string name = destination.filename().native();
  if (name.size() > kMaxPendingStem) name.resize(kMaxPendingStem);
  const fs::path folder = destination.parent_path();
  for (int attempt = 0;; ++attempt) {
    PendingFile pending;
    pending.path = folder / fmt::format(".{}.{}.{}{}", name, ::getpid(),
                                        pending_counter.fetch_add(1), kPendingSuffix);
    pending.fd =
        UniqueFd(::open(pending.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (pending.fd) return pending;
    // A name left by an earlier process that had this pid moves on to the next.
    if (errno != EEXIST || attempt == 99) fail(errno, "create", pending.path);
  }
}

mode_t copy_mode(mode_t card_mode) { return card_mode & 0666; }

Placed copy_into_place(const fs::path& source, const NameRule& names, FolderSync folder) {
  const std::optional<fs::path> first = names(0);
  if (!first) fail(EEXIST, "no name for", source);
  struct stat st {};
  UniqueFd in = open_source(source, st);
  return finish_pending(
      create_pending_file(*first), copy_mode(st.st_mode), &st, names, folder,
      [&](int fd, const fs::path& pending) { copy_file_contents(in.get(), fd, source, pending); });
}

PendingFile copy_to_pending(const fs::path& source, const NameRule& names) {
  const std::optional<fs::path> first = names(0);
  if (!first) fail(EEXIST, "no name for", source);
  struct stat st {};
  UniqueFd in = open_source(source, st);
  PendingFile pending = create_pending_file(*first);
  try {
    copy_file_contents(in.get(), pending.fd.get(), source, pending.path);
    if (::fchmod(pending.fd.get(), copy_mode(st.st_mode)) != 0) fail(errno, "write", pending.path);
    keep_file_times(pending.fd.get(), st, pending.path);
  } catch (...) {
    pending.fd.reset();
    ::unlink(pending.path.c_str());
    throw;
  }
  return pending;
}

fs::path place_pending(const fs::path& pending, const NameRule& names) {
  try {
    return place_without_replacing(pending, names);
  } catch (...) {
    ::unlink(pending.c_str());
    throw;
  }
}

Placed write_into_place(std::string_view bytes, mode_t mode, const fs::path& destination,
                        const NameRule& names, const struct stat* times, FolderSync folder) {
  return finish_pending(create_pending_file(destination), mode, times, names, folder,
                        [&](int fd, const fs::path& pending) {
                          if (!write_all(fd, bytes)) fail(errno, "write", pending);
                        });
}

void copy_replacing(const fs::path& source, const fs::path& target) {
  struct stat st {};
  UniqueFd in = open_source(source, st);
  PendingFile pending = create_pending_file(target);
  try {
    copy_file_contents(in.get(), pending.fd.get(), source, pending.path);
    if (::fchmod(pending.fd.get(), copy_mode(st.st_mode)) != 0) fail(errno, "write", pending.path);
    keep_file_times(pending.fd.get(), st, pending.path);
    if (::fsync(pending.fd.get()) != 0) fail(errno, "write", pending.path);
    if (::close(pending.fd.release()) != 0) fail(errno, "write", pending.path);
    if (::rename(pending.path.c_str(), target.c_str()) != 0) fail(errno, "rename to", target);
  } catch (...) {
    pending.fd.reset();
    ::unlink(pending.path.c_str());
    throw;
  }
  if (auto ec = sync_folder(target.parent_path()))
    throw std::system_error(ec, "sync folder of " + path_text(target));
}

std::string read_whole_file(const fs::path& path) {
  struct stat st {};
  UniqueFd fd = open_source(path, st);
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::vector<char> buffer(std::size_t(1) << 20);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "read", path);
    }
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

void set_file_times(const fs::path& to, const struct stat& st) {
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) fail(errno, "set the dates of", to);
}

void remove_dead_run_debris(const fs::path& folder) {
  for (const LeftoverRemoval& r : remove_dead_writers_files(folder, pending_file_pid)) {
    if (r.error == 0)
      log::info(kTarget, "ingest: removed {} left by an ingest that ended early", path_text(r.path));
    else
      log::warn(kTarget, "ingest: could not remove {}: {}", path_text(r.path),
                std::generic_category().message(r.error));
  }
}

} // namespace lumora::processing
