/*
 * Reads and writes files at paths a user named, refusing whatever is not a regular file. Reading
 * goes through open_user_file, which checks the descriptor it has opened; the stdio and whole-file
 * readers build on it. Writing goes through UserFileStream: the constructor resolves the target
 * and creates a temporary file beside it, write() fills that file, and commit() syncs it and
 * renames it into place. Until the rename succeeds the target is untouched, and the destructor
 * removes the temporary file. Failures carry the errno where a system call failed, from which
 * file_failure_cause takes the bare reason.
 */
#include "core/user_file.hpp"

#include <cerrno>
#include <fstream>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "core/fs.hpp"
#include "core/text.hpp"

namespace lumora {
namespace {

std::string system_text(int err) { return std::generic_category().message(err); }

UserFileError open_failure(const std::filesystem::path& path, int err) {
  // ENOTDIR means that a component in the middle of the path is not a folder, so the file named
  // cannot exist either.
  const auto kind = err == ENOENT || err == ENOTDIR ? UserFileError::Kind::Missing
                                                    : UserFileError::Kind::Other;
  return UserFileError(kind, err, fmt::format("{}: {}", path_text(path), system_text(err)));
}

// The refusal for what stat found where a file should be, if it is not one.
void require_regular(const std::filesystem::path& path, const struct stat& info) {
  if (S_ISREG(info.st_mode)) return;
  if (S_ISDIR(info.st_mode))
    throw UserFileError(UserFileError::Kind::Folder, 0, fmt::format("{} is a folder", path_text(path)));
  throw UserFileError(UserFileError::Kind::NotRegular, 0,
                      fmt::format("{} is not a regular file", path_text(path)));
}

struct ResolvedTarget {
  std::filesystem::path path;
  mode_t mode;
};

// Where a write to target really lands and with which mode.
ResolvedTarget resolve_target(const std::filesystem::path& target) {
  // lstat looks at the link itself, which tells an absent target from a link whose own target is
  // absent: the first is a new file, the second is refused below. With a umask of 022 a new file
  // gets 0666 & ~022 = 0644.
  struct stat link_info {};
  if (::lstat(target.c_str(), &link_info) != 0) {
    if (errno == ENOENT) return {target, static_cast<mode_t>(0666 & ~current_umask())};
    throw open_failure(target, errno);
  }
  if (!S_ISLNK(link_info.st_mode)) {
    require_regular(target, link_info);
    return {target, static_cast<mode_t>(link_info.st_mode & 07777)};
  }
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) {
    throw UserFileError(UserFileError::Kind::NotRegular, errno,
                        fmt::format("{} is a link to nothing", path_text(target)));
  }
  require_regular(target, info);
  std::error_code ec;
  // The rename in commit() replaces the name it is given. Handing it the resolved path keeps the
  // link and replaces the file behind it, and puts the temporary file in that file's folder.
  auto real = std::filesystem::canonical(target, ec);
  if (ec) throw open_failure(target, ec.value());
  return {real, static_cast<mode_t>(info.st_mode & 07777)};
}

} // namespace

mode_t current_umask() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      try {
        // The value is octal and stoul skips the white space before it, so "Umask:\t0022" gives
        // 022. A line that does not parse, or no such line at all, falls back to 022.
        return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
      } catch (const std::exception&) {
        break;
      }
    }
  }
  return 022;
}

UniqueFd open_user_file(const std::filesystem::path& path, struct stat* info) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOCTTY keeps a
  // terminal device from becoming the process's controlling terminal.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    // A folder opens read-only on Linux; other failures keep the system's word.
    throw open_failure(path, errno);
  }
  struct stat st {};
  // Checking the open descriptor rather than the path means the file examined is the file read,
  // even if the name is replaced in between.
  if (::fstat(fd.get(), &st) != 0) throw open_failure(path, errno);
  require_regular(path, st);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    throw open_failure(path, errno);
  if (info) *info = st;
  return fd;
}

UniqueFile open_user_stdio(const std::filesystem::path& path, struct stat* info) {
  UniqueFd fd = open_user_file(path, info);
  std::FILE* file = ::fdopen(fd.get(), "rb");
  if (!file) throw open_failure(path, errno);
  // From here fclose closes the descriptor, so fd has to let go of it. Releasing before fdopen had
  // succeeded would leak it on failure.
  fd.release();
  return UniqueFile(file, &std::fclose);
}

std::string size_text(std::uint64_t bytes) {
  // A unit is used only when it divides the size exactly, so no text is rounded: 1,536 stays "1536
  // bytes", and 1 GiB plus 1 MiB reads "1025 MiB".
  if (bytes >= (1ull << 30) && bytes % (1ull << 30) == 0) return fmt::format("{} GiB", bytes >> 30);
  if (bytes >= (1ull << 20) && bytes % (1ull << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes >= (1ull << 10) && bytes % (1ull << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

std::string file_failure_cause(const std::exception& e) {
  if (const auto* w = dynamic_cast<const FileWriteError*>(&e)) return w->cause();
  if (const auto* u = dynamic_cast<const UserFileError*>(&e)) {
    // A stored 0 means no call failed, so the kind decides the wording; kinds without a case here
    // fall through to the exception's full text.
    if (u->error_number() != 0) return system_text(u->error_number());
    if (u->kind() == UserFileError::Kind::Folder) return system_text(EISDIR);
    if (u->kind() == UserFileError::Kind::NotRegular) return "not a regular file";
  }
  return e.what();
}

std::string read_user_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  struct stat st {};
  UniqueFd fd = open_user_file(path, &st);
  auto too_large = [&] {
    return UserFileError(UserFileError::Kind::TooLarge, 0,
                         fmt::format("{} is larger than {}", path_text(path), size_text(max_bytes)));
  };
  // Refusing by the reported size first avoids reserving memory for a file that is too large. A
  // file of exactly max_bytes is accepted.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) throw too_large();
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw open_failure(path, errno);
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) throw too_large();
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

std::error_code write_user_file(const std::filesystem::path& target,
                                std::span<const std::uint8_t> bytes) {
  // If write() or commit() throws, the stream's destructor removes the temporary file on the way
  // out.
  UserFileStream stream(target);
  stream.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return stream.commit();
}

UserFileStream::UserFileStream(const std::filesystem::path& target) {
  ResolvedTarget resolved = resolve_target(target);
  target_ = std::move(resolved.path);
  // Created beside the target because a rename cannot cross file systems. The file starts as 0600
  // and gets its final mode from fchmod, which ignores the umask; resolve_target has therefore
  // already applied it for new files.
  TempFile temp = create_temp_beside(target_, 0600);
  temp_ = std::move(temp.path);
  fd_ = std::move(temp.fd);
  if (::fchmod(fd_.get(), resolved.mode) != 0) {
    // errno is saved before the cleanup calls can change it. The cleanup is done by hand because
    // the destructor does not run when the constructor throws.
    const int err = errno;
    fd_.reset();
    ::unlink(temp_.c_str());
    throw FileWriteError(FileWriteError::Step::Write, err,
                         fmt::format("write {}: {}", path_text(temp_), system_text(err)));
  }
}

UserFileStream::~UserFileStream() {
  if (committed_) return;
  fd_.reset();
  ::unlink(temp_.c_str());
}

void UserFileStream::write(std::string_view bytes) {
  if (!write_all(fd_.get(), bytes)) {
    const int err = errno;
    throw FileWriteError(FileWriteError::Step::Write, err,
                         fmt::format("write {}: {}", path_text(temp_), system_text(err)));
  }
}

std::error_code UserFileStream::commit() {
  auto fail = [&](FileWriteError::Step step, const std::string& what) {
    const int err = errno;
    throw FileWriteError(step, err, fmt::format("{}: {}", what, system_text(err)));
  };
  // The contents are synced before the rename; the other way round, a crash could leave the
  // target's name on a file whose data never reached the disk.
  if (::fsync(fd_.get()) != 0) fail(FileWriteError::Step::Write, "write " + path_text(temp_));
  // release() gives the descriptor up before the result of close is known, so a failed close is
  // not repeated by the destructor.
  if (::close(fd_.release()) != 0) fail(FileWriteError::Step::Write, "write " + path_text(temp_));
  if (::rename(temp_.c_str(), target_.c_str()) != 0)
    fail(FileWriteError::Step::Rename,
         fmt::format("rename {} -> {}", path_text(temp_), path_text(target_)));
  // The temporary name no longer exists after the rename, so the destructor must not unlink it,
  // even when the folder sync below fails.
  committed_ = true;
  // A bare name such as "out.csv" has an empty parent path, which stands for the current folder.
  const auto dir = target_.parent_path();
  if (!fsync_dir(dir.empty() ? std::filesystem::path(".") : dir))
    return std::error_code(errno, std::generic_category());
  return {};
}

} // namespace lumora
