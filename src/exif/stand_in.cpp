/*
 * Lets ExifTool write to a temporary name beside a photo and puts the result in place only when
 * the run succeeded. run_exiftool_write makes a StandIn (a hard link to the photo, or a copy),
 * runs the command on it and commits by sync and rename; without a commit the destructor removes
 * what is left. Temporary names carry the process id, which writer_temp_pid reads back so that
 * sweep_writer_debris can clear the files of dead writers. The name counter and the set of swept
 * folders are shared by all threads.
 */
#include "exif/stand_in.hpp"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fd.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "exif/metadata_write.hpp"
#include "logging/log.hpp"

namespace lumora::exif {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::exif::write";
constexpr std::string_view kStandInPrefix = ".vyn-et.";
constexpr std::string_view kNativeSuffix = ".vyn-tmp";
constexpr std::string_view kExifToolSuffix = "_exiftool_tmp";
constexpr std::size_t kMaxExtension = 16;
// A long session touches many folders; past this the set starts again.
constexpr std::size_t kMaxSweptFolders = 4096;

std::atomic<std::uint64_t> stand_in_counter{0};
std::atomic<bool> copies_only{false};
std::mutex swept_mutex;
std::set<std::string> swept;

std::string errno_text(int err) { return std::generic_category().message(err); }

// The extension ExifTool tells some formats by, when it is a plain one.
std::string plain_extension(const fs::path& target) {
  const std::string ext = target.extension().native();
  if (ext.size() < 2 || ext.size() > kMaxExtension) return {};
  for (char c : ext.substr(1))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return {};
  return ext;
}

// Where the file system has no hard links (FAT cards), the stand-in is a copy
// with the photo's mode. Answers errno, 0 on success.
int copy_to(const fs::path& from, const fs::path& to) {
  struct stat st {};
  UniqueFd in;
  try {
    in = open_user_file(from, &st);
  } catch (const UserFileError& e) {
    // A zero here would read as success, hence EINVAL.
    return e.error_number() ? e.error_number() : EINVAL;
  }
  // O_EXCL turns a taken name into EEXIST, on which the constructor tries the next number. Mode
  // 0600 keeps others out until fchmod sets the photo's mode.
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out) return errno;
  int err = 0;
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) err = errno;
  std::vector<char> buffer(std::size_t(1) << 20);
  while (!err) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (!write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n))))
      err = errno ? errno : EIO;
  }
  // Some file systems report a failed write only at close, so its result counts, but an earlier
  // error is kept.
  if (::close(out.release()) != 0 && !err) err = errno;
  // The constructor throws on most of these errors, and then no destructor runs, so a partial copy
  // has to go here.
  if (err) ::unlink(to.c_str());
  return err;
}

// The number that ends text after its last ".", taken off text.
std::optional<long> take_last_number(std::string_view& text) {
  // "a.jpg.4242.7" answers 7 and leaves "a.jpg.4242". When there is no number, text stays as it
  // was.
  const auto dot = text.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == text.size()) return std::nullopt;
  long value = 0;
  const std::string_view digits = text.substr(dot + 1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  text = text.substr(0, dot);
  return value;
}

// The number at the start of text, up to a ".", taken off text with the ".".
std::optional<long> take_first_number(std::string_view& text) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data() || end == text.data() + text.size() || *end != '.')
    return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
  return value;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  // Stepping past the inserted text keeps a replacement that contains the searched text from being
  // replaced again without end.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

} // namespace

std::optional<pid_t> writer_temp_pid(std::string_view name) {
  if (name.ends_with(kExifToolSuffix)) name.remove_suffix(kExifToolSuffix.size());
  std::optional<long> pid;
  if (name.starts_with(kStandInPrefix)) {
    name.remove_prefix(kStandInPrefix.size());
    pid = take_first_number(name);
    // "{n}" and then the extension, if any.
    long n = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
    if (!pid || ec != std::errc() || end == name.data()) return std::nullopt;
    const std::string_view ext(end, static_cast<std::size_t>(name.data() + name.size() - end));
    if (!ext.empty() && (ext.front() != '.' || ext.size() > kMaxExtension)) return std::nullopt;
  } else if (name.size() > kNativeSuffix.size() + 1 && name.front() == '.' &&
             name.ends_with(kNativeSuffix)) {
    // ".photo.jpg.4242.7.vyn-tmp" loses 7, then 4242, which is the pid; ".photo.jpg" must remain,
    // with at least one character after its dot.
    name.remove_suffix(kNativeSuffix.size());
    if (!take_last_number(name)) return std::nullopt;
    pid = take_last_number(name);
    if (name.size() < 2) return std::nullopt;
  }
  // from_chars also reads a minus sign. Zero and negative numbers stand for process groups in
  // kill, not for one process.
  if (!pid || *pid <= 0) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

void sweep_writer_debris(const fs::path& folder) {
  std::error_code ec;
  const fs::path key = fs::absolute(folder.empty() ? fs::path(".") : folder, ec);
  {
    std::lock_guard lock(swept_mutex);
    if (swept.size() >= kMaxSweptFolders) swept.clear();
    // Entered before the sweep, and the lock is dropped before the folder is read, so a second
    // thread goes on without waiting. Clearing a full set only costs repeated sweeps.
    if (!swept.insert(ec ? folder.native() : key.native()).second) return;
  }
  for (const LeftoverRemoval& r : remove_dead_writers_files(folder, writer_temp_pid)) {
    if (r.error == 0)
      log::info(kTarget, "removed {} left by a metadata write that ended early", path_text(r.path));
    else
      log::warn(kTarget, "could not remove {}: {}", path_text(r.path), errno_text(r.error));
  }
}

void forget_swept_folders_for_tests() {
  std::lock_guard lock(swept_mutex);
  swept.clear();
}

void set_stand_in_copies_for_tests(bool copies) { copies_only = copies; }

// shown_ keeps the name the caller gave, even when target_ moves on to the file behind a link.
StandIn::StandIn(const fs::path& target) : target_(target), shown_(file_argument(target)) {
  // A link is written through: the rename replaces the file it names, not the link.
  std::error_code ec;
  if (fs::is_symlink(target, ec)) {
    fs::path real = fs::canonical(target, ec);
    if (!ec) target_ = std::move(real);
  }
  // The same folder as the photo, because rename cannot cross file systems.
  const fs::path dir = target_.parent_path();
  sweep_writer_debris(dir);
  const std::string ext = plain_extension(target_);
  for (int attempt = 0;; ++attempt) {
    path_ = dir / fmt::format("{}{}.{}{}", kStandInPrefix, ::getpid(),
                              stand_in_counter.fetch_add(1), ext);
    // A link copies no data. The errors listed below mean that linking is not possible here and
    // lead to a copy; EEXIST is not among them and takes the next number, for up to a hundred
    // tries.
    int err = copies_only ? EPERM : ::link(target_.c_str(), path_.c_str()) == 0 ? 0 : errno;
    if (err == EPERM || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS || err == EXDEV)
      err = copy_to(target_, path_);
    if (err == 0) return;
    // A name left by an earlier process that had this pid moves on to the next.
    if (err != EEXIST || attempt == 99)
      throw std::runtime_error(fmt::format("cannot make a temporary file beside {}: {}",
                                           path_text(target_), errno_text(err)));
  }
}

StandIn::~StandIn() {
  if (done_) return;
  ::unlink(path_.c_str());
  // ExifTool removes its own on a failure, but not when it was killed.
  ::unlink((path_.native() + std::string(kExifToolSuffix)).c_str());
}

void StandIn::commit() {
  auto failure = [&](std::string_view step, int err) {
    return std::runtime_error(fmt::format("{} {}: {}", step, path_text(target_), errno_text(err)));
  };
  struct stat written {
  }, old{};
  if (::lstat(path_.c_str(), &written) != 0) throw failure("the written copy of", errno);
  // A copy has its own inode, so it goes on to the sync and rename even if ExifTool changed
  // nothing.
  if (::stat(target_.c_str(), &old) == 0 && old.st_dev == written.st_dev &&
      old.st_ino == written.st_ino) {
    // Still a link to the photo: ExifTool changed nothing, and a rename of one
    // link over the other would leave both.
    ::unlink(path_.c_str());
    done_ = true;
    return;
  }
  {
    // The data must be on disk before the rename, or a crash could leave the photo's name on an
    // incomplete file.
    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd || ::fsync(fd.get()) != 0) throw failure("sync the written copy of", errno);
  }
  if (::rename(path_.c_str(), target_.c_str()) != 0) throw failure("put in place", errno);
  // The photo is replaced from here on, so a failed folder sync is only logged: throwing would
  // report a write that did happen as failed.
  done_ = true;
  const fs::path dir = target_.parent_path();
  if (!fsync_dir(dir.empty() ? fs::path(".") : dir))
    log::warn(kTarget, "folder sync after writing {}: {}", path_text(target_), errno_text(errno));
}

std::string StandIn::own_text(std::string text) const {
  // The full path goes first. Replacing the bare file name first would alter the path's end, and
  // this search would no longer find it.
  replace_all(text, file_argument(path_), shown_);
  replace_all(text, path_.filename().native(), target_.filename().native());
  return text;
}

ExifToolOutput run_exiftool_write(
    const fs::path& program, const fs::path& target,
    const std::function<std::vector<std::string>(bool, const std::string&)>& args_for) {
  StandIn stand_in(target);
  const std::string file = file_argument(stand_in.path());
  ExifToolOutput r =
      run_exiftool_with_retry(program, [&](bool minor) { return args_for(minor, file); });
  r.err = stand_in.own_text(std::move(r.err));
  r.out = stand_in.own_text(std::move(r.out));
  if (r.status == 0) stand_in.commit();
  return r;
}

} // namespace lumora::exif
