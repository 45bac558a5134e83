/*
 * Lets minizip write to the caller's descriptor through a set of stream callbacks, and keeps the
 * rules minizip leaves to its user: unique names, one open entry, a size limit. State is both the
 * stream the callbacks receive and the archive's bookkeeping. The order is start_entry, any number
 * of writes, then another start_entry or finish, either of which closes the open entry. minizip
 * goes back to fill in sizes and CRC in each local header, so the descriptor must be seekable. The
 * first thing looked at after a failure is the errno the callbacks kept.
 */
#include "zip_export/zip_entry.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <minizip/zip.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"

namespace lumora::zip_export {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWriteBuffer = 8192;
constexpr std::size_t kCopyBlock = 65536;
constexpr std::uint64_t kEntryLimit = 0xFFFFFFFFull;         // no ZIP64
// Month 1 sits at bit 21 and day 1 at bit 16; both count from 1, so an all-zero date would name no
// real day.
constexpr std::uint32_t kDosFloor = (1u << 21) | (1u << 16); // 1980-01-01 00:00:00

std::runtime_error system_failure(int error_number) {
  return std::runtime_error(std::generic_category().message(error_number));
}

} // namespace

// Packs the local time into the two DOS halves. 2024-05-17 13:45:31 gives the date 44<<9 | 5<<5 |
// 17 = 0x58B1 and the time 13<<11 | 45<<5 | 15 = 0x6DAF. Seconds are stored halved, so 31 reads
// back as 30.
std::uint32_t zip_entry_time(std::optional<std::time_t> modified) {
  if (!modified) return kDosFloor;
  std::tm local{};
  if (!::localtime_r(&*modified, &local)) return kDosFloor;
  const int year = local.tm_year + 1900;
  // The year has seven bits counted from 1980, which ends at 1980 + 127 = 2107.
  if (year < 1980 || year > 2107) return kDosFloor;
  const std::uint32_t date = (static_cast<std::uint32_t>(year - 1980) << 9) |
                             (static_cast<std::uint32_t>(local.tm_mon + 1) << 5) |
                             static_cast<std::uint32_t>(local.tm_mday);
  const std::uint32_t time = (static_cast<std::uint32_t>(local.tm_hour) << 11) |
                             (static_cast<std::uint32_t>(local.tm_min) << 5) |
                             static_cast<std::uint32_t>(local.tm_sec / 2);
  return (date << 16) | time;
}

std::optional<std::time_t> file_modified_time(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_mtim.tv_sec;
}

// The descriptor behind minizip's stream calls, with the write buffer.
struct ZipArchive::State {
  int fd = -1;
  std::vector<std::uint8_t> buffer;
  std::uint64_t file_pos = 0; // where the buffer's first byte goes
  int error = 0;
  zipFile zip = nullptr;
  bool entry_open = false;
  bool finished = false;
  std::uint64_t entry_bytes = 0;
  std::set<std::string> names;

  // Writes at an explicit offset, so the descriptor's own position plays no part. Short writes
  // continue where they stopped. On failure the buffer and file_pos stay as they were, and error
  // is never cleared again, which makes a later finish throw.
  bool flush() {
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t n = ::pwrite(fd, buffer.data() + done, buffer.size() - done,
                                 static_cast<off_t>(file_pos + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    file_pos += buffer.size();
    buffer.clear();
    return true;
  }

  // The opaque pointer is the State itself, so it becomes the stream that the other callbacks
  // receive.
  static voidpf open(voidpf opaque, const void*, int) { return opaque; }
  static uLong read(voidpf, voidpf, void*, uLong) { return 0; }
  static uLong write(voidpf, voidpf stream, const void* data, uLong size) {
    auto* self = static_cast<State*>(stream);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    uLong left = size;
    while (left > 0) {
      const std::size_t room = kWriteBuffer - self->buffer.size();
      const std::size_t take = std::min<std::size_t>(room, left);
      self->buffer.insert(self->buffer.end(), bytes, bytes + take);
      bytes += take;
      left -= take;
      // A count below size tells minizip of the failure. The block just buffered is not counted:
      // with size 100 and room for 60, a failed flush returns 100 - 40 - 60 = 0.
      if (self->buffer.size() == kWriteBuffer && !self->flush()) return size - left - take;
    }
    return size;
  }
  // Counts buffered bytes as written: 8192 flushed and 100 waiting give 8292.
  static ZPOS64_T tell(voidpf, voidpf stream) {
    auto* self = static_cast<State*>(stream);
    return self->file_pos + self->buffer.size();
  }
  static long seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* self = static_cast<State*>(stream);
    // The waiting bytes belong at the old file_pos, so they must go out before it moves. The flush
    // also makes the size read for SEEK_END include them.
    if (!self->flush()) return -1;
    std::uint64_t target = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: target = offset; break;
    case ZLIB_FILEFUNC_SEEK_CUR: target = self->file_pos + offset; break;
    case ZLIB_FILEFUNC_SEEK_END: {
      struct stat info {};
      if (::fstat(self->fd, &info) != 0) {
        self->error = errno;
        return -1;
      }
      target = static_cast<std::uint64_t>(info.st_size) + offset;
      break;
    }
    default: return -1;
    }
    self->file_pos = target;
    return 0;
  }
  // Only flushes; the descriptor stays open for its owner.
  static int close(voidpf, voidpf stream) { return static_cast<State*>(stream)->flush() ? 0 : -1; }
  static int test_error(voidpf, voidpf stream) { return static_cast<State*>(stream)->error; }

  std::string cause(int code) const {
    if (error != 0) return std::generic_category().message(error);
    return fmt::format("zip writer error {}", code);
  }
};

ZipArchive::ZipArchive(int fd) : state_(std::make_unique<State>()) {
  state_->fd = fd;
  state_->buffer.reserve(kWriteBuffer);
  zlib_filefunc64_def calls{};
  calls.zopen64_file = &State::open;
  calls.zread_file = &State::read;
  calls.zwrite_file = &State::write;
  calls.ztell64_file = &State::tell;
  calls.zseek64_file = &State::seek;
  calls.zclose_file = &State::close;
  calls.zerror_file = &State::test_error;
  // State lives on the heap, so this address holds for the archive's whole life.
  calls.opaque = state_.get();
  state_->zip = zipOpen2_64("archive", APPEND_STATUS_CREATE, nullptr, &calls);
  if (!state_->zip) throw ChainedError("creating zip archive");
}

ZipArchive::~ZipArchive() {
  // Releases minizip's handle when finish was never reached, ignoring the result. This still
  // writes, so the descriptor must stay open until the archive is destroyed.
  if (state_->zip && !state_->finished) zipClose(state_->zip, nullptr);
}

void ZipArchive::start_entry(const std::string& name, std::uint32_t dos_time,
                             const ZipEntryOptions& options) {
  // Both refusals come before the open entry is closed, so a refused call changes nothing.
  State& s = *state_;
  if (s.finished)
    throw ChainedError("starting zip entry", std::runtime_error("the archive is already finished"));
  if (s.names.count(name))
    throw ChainedError("starting zip entry",
                       std::runtime_error(fmt::format("{} is already in the archive", name)));
  if (s.entry_open) {
    // Cleared before the close, so a failed close is not tried again by the next start_entry or by
    // finish.
    s.entry_open = false;
    if (int rc = zipCloseFileInZip(s.zip); rc != ZIP_OK)
      throw ChainedError("starting zip entry", std::runtime_error(s.cause(rc)));
  }
  zip_fileinfo info{};
  info.dosDate = dos_time;
  // The Unix mode belongs in the upper 16 bits: 0100644 is 0x81A4 and becomes 0x81A40000.
  info.external_fa = static_cast<uLong>(options.unix_mode) << 16;
  // Made by Unix (3), so readers take the mode from the external attributes.
  const uLong made_by = (3u << 8) | 20u;
  // Negative window bits produce raw Deflate without a zlib header, which is what ZIP entries
  // hold. The last argument keeps ZIP64 off, hence the limit checked in write.
  const int rc = zipOpenNewFileInZip4_64(
      s.zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, options.level, 0,
      -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, made_by, 0, 0);
  if (rc != ZIP_OK) throw ChainedError("starting zip entry", std::runtime_error(s.cause(rc)));
  // Recorded only once the entry is open, so a failed open leaves the name free.
  s.names.insert(name);
  s.entry_open = true;
  s.entry_bytes = 0;
}

void ZipArchive::write(std::span<const std::uint8_t> bytes) {
  State& s = *state_;
  if (!s.entry_open)
    throw ChainedError("writing zip entry", std::runtime_error("no entry is open"));
  // Checked for the whole span up front, so a span that would pass the limit adds none of its
  // bytes.
  if (s.entry_bytes + bytes.size() > kEntryLimit)
    throw ChainedError("writing zip entry",
                       std::runtime_error("the entry is larger than 4 GiB, which needs ZIP64"));
  while (!bytes.empty()) {
    // minizip takes the length as an unsigned int, so large spans go in pieces of at most 1 GiB.
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (int rc = zipWriteInFileInZip(s.zip, bytes.data(), chunk); rc != ZIP_OK)
      throw ChainedError("writing zip entry", std::runtime_error(s.cause(rc)));
    s.entry_bytes += chunk;
    bytes = bytes.subspan(chunk);
  }
}

void ZipArchive::finish() {
  State& s = *state_;
  if (s.finished) return;
  int rc = ZIP_OK;
  if (s.entry_open) {
    s.entry_open = false;
    rc = zipCloseFileInZip(s.zip);
  }
  // Runs even when closing the entry failed, because it also frees the handle. Setting finished
  // before the throw keeps the destructor from closing twice; the earlier of the two errors is the
  // one reported.
  const int close_rc = zipClose(s.zip, nullptr);
  s.finished = true;
  if (rc == ZIP_OK) rc = close_rc;
  if (rc != ZIP_OK || s.error != 0)
    throw ChainedError("finalizing zip archive", std::runtime_error(s.cause(rc)));
}

bool ZipArchive::holds(const std::string& name) const { return state_->names.count(name) > 0; }

std::uint64_t zip_add_file_entry(ZipArchive& archive, const fs::path& source,
                                 const std::string& entry_name, const ZipEntryOptions& options) {
  UniqueFd fd;
  struct stat info {};
  try {
    // Opened before start_entry, so a source that cannot be opened leaves no entry behind.
    fd = open_user_file(source, &info);
  } catch (const UserFileError& e) {
    const std::runtime_error cause(e.error_number() != 0
                                       ? std::generic_category().message(e.error_number())
                                       : std::string(e.what()));
    throw ChainedError(fmt::format("opening {}", path_text(source)), cause);
  }
  archive.start_entry(entry_name, zip_entry_time(info.st_mtim.tv_sec), options);
  std::vector<std::uint8_t> block(kCopyBlock, 0);
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), block.data(), block.size());
    if (n < 0) throw ChainedError("reading source", system_failure(errno));
    if (n == 0) break;
    archive.write(std::span<const std::uint8_t>(block.data(), static_cast<std::size_t>(n)));
    copied += static_cast<std::uint64_t>(n);
  }
  return copied;
}

void zip_add_bytes_entry(ZipArchive& archive, const std::string& entry_name,
                         std::span<const std::uint8_t> bytes, std::uint32_t dos_time,
                         const ZipEntryOptions& options) {
  archive.start_entry(entry_name, dos_time, options);
  archive.write(bytes);
}

} // namespace lumora::zip_export
