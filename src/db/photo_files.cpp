/*
 * Sorts photo names into standard, raw or other by their extension, and computes a short
 * fingerprint of a file from its leading bytes and its size. The classifier works on the text
 * alone and never touches the disk. The hash goes through stat, open and read in that order, and a
 * failure at any of them leaves as a FileHashError naming the step.
 */
#include "db/photo_files.hpp"
#include "core/fd.hpp"
#include "core/user_file.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace lumora::db {
namespace {

// Entries of both lists are lower case without the dot, as they are compared with the folded
// extension.
constexpr std::array<std::string_view, 12> kStandardExtensions = {
    "jpg", "jpe", "jpeg", "jfif", "tif", "tiff", "png", "psd", "psb", "heic", "heif", "webp"};

constexpr std::array<std::string_view, 28> kRawExtensions = {
    "cr2", "cr3", "nef", "nrw", "arw", "sr2", "raf", "orf", "rw2", "dng",
    "pef", "srw", "x3f", "iiq", "3fr", "crw", "mrw", "rwl", "erf", "mef",
    "mos", "kdc", "dcr", "dcs", "k25", "fff", "gpr", "srf"};

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// Reads errno, so it must be called right after the failing system call, with nothing between that
// could change it.
[[noreturn]] void fail(const char *step) {
  throw FileHashError(step, std::error_code(errno, std::system_category()));
}

} // namespace

PhotoFileClass photo_file_class(std::string_view name) {
  std::string lower(name);
  for (char &c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string_view ext = lower;
  // Without a dot the whole name is compared: "IMG_1.CR2" gives "cr2" and is Raw, a file named
  // just "jpg" is Standard, and "photo." gives an empty text and is Other.
  if (auto dot = ext.rfind('.'); dot != std::string_view::npos) ext = ext.substr(dot + 1);
  for (std::string_view e : kStandardExtensions) {
    if (ext == e) return PhotoFileClass::Standard;
  }
  for (std::string_view e : kRawExtensions) {
    if (ext == e) return PhotoFileClass::Raw;
  }
  return PhotoFileClass::Other;
}

std::string file_quick_hash(const std::filesystem::path &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) fail("stat");

  // A FIFO or a device in a photo folder is refused at once, never waited on.
  UniqueFd fd;
  try {
    fd = open_user_file(path, &st);
  } catch (const UserFileError &e) {
    // A refusal may carry no system error, so EINVAL stands in; a zero code would read as success.
    const int err = e.kind() == UserFileError::Kind::Folder ? EISDIR
                    : e.error_number() != 0                ? e.error_number()
                                                           : EINVAL;
    throw FileHashError("open", std::error_code(err, std::system_category()));
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);

  // Read until the sample is full or the file ends: a source that delivers in
  // pieces (a network mount) must hash like the same bytes on a local disk.
  std::vector<unsigned char> buf(kQuickHashSample);
  std::size_t filled = 0;
  while (filled < buf.size()) {
    ssize_t n = ::read(fd.get(), buf.data() + filled, buf.size() - filled);
    if (n < 0) {
      // A signal interrupted the call before any byte came; the same read is tried again.
      if (errno == EINTR) continue;
      fail("read");
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }

  std::uint64_t h = kFnvOffset;
  // Covers only the bytes read, not the zero padding of the buffer. An empty file leaves h at
  // kFnvOffset.
  for (std::size_t i = 0; i < filled; ++i) {
    h ^= buf[i];
    h *= kFnvPrime;
  }
  // One more FNV step with the size as input. The size is also appended in hex, so a 65,536-byte
  // file ends in "-10000".
  std::uint64_t v = (size ^ h) * kFnvPrime;
  return fmt::format("{:016x}-{:x}", v, size);
}

} // namespace lumora::db
