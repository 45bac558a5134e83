/*
 * Reads a user's file into memory and puts refusals into short text. read_user_bytes sizes its
 * buffer from the opened file's stat, fills it, then probes for the end. The header's templates
 * call it and rethrow its UserFileError as a decoder's own error, worded by source_error_text.
 */
#include "imaging/source_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

#include "core/text.hpp"

namespace lumora::imaging::detail {

std::string source_error_text(const UserFileError& e) {
  switch (e.kind()) {
  case UserFileError::Kind::Folder: return "a folder, not a file";
  case UserFileError::Kind::NotRegular: return "not a regular file";
  case UserFileError::Kind::TooLarge: return e.what();
  case UserFileError::Kind::Missing:
  case UserFileError::Kind::Other: break;
  }
  // The read failure below puts the path into what() but carries errno, so its text here is the
  // bare system message without the path.
  return e.error_number() != 0 ? std::generic_category().message(e.error_number()) : e.what();
}

FileBytes read_user_bytes(const std::filesystem::path& path, std::uint64_t max_bytes) {
  struct stat st {};
  UniqueFd fd = open_user_file(path, &st);
  auto too_large = [&] {
    return UserFileError(UserFileError::Kind::TooLarge, 0,
                         fmt::format("the file is larger than {}", size_text(max_bytes)));
  };
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) throw too_large();
  // A file that reports size 0 leaves the buffer empty and goes straight to the probe.
  FileBytes bytes(static_cast<std::size_t>(size));
  std::size_t filled = 0;
  for (;;) {
    ssize_t n = 0;
    if (filled < bytes.size()) {
      n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
      if (n > 0) {
        filled += static_cast<std::size_t>(n);
        continue;
      }
      if (n == 0) {
        bytes.resize(filled);
        return bytes;
      }
    } else {
      // Full to the size the file had: the end is found with a small read, not
      // by growing (and copying) the whole buffer. A file that grows while it
      // is read still stops at the ceiling.
      std::uint8_t probe[16384];
      n = ::read(fd.get(), probe, sizeof probe);
      if (n == 0) return bytes;
      if (n > 0) {
        const auto got = static_cast<std::size_t>(n);
        // Checked before growing, so the cap at max_bytes still leaves room for the copy: 100
        // bytes filled and 50 probed grow the buffer to 65536, or to max_bytes when that is
        // smaller.
        if (filled + got > max_bytes) throw too_large();
        bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(
            max_bytes, std::max<std::uint64_t>({filled * 2ull, 65536, filled + got}))));
        std::memcpy(bytes.data() + filled, probe, got);
        filled += got;
        continue;
      }
    }
    if (errno == EINTR) continue;
    const int err = errno;
    throw UserFileError(
        UserFileError::Kind::Other, err,
        fmt::format("{}: {}", path_text(path), std::generic_category().message(err)));
  }
}

std::string descriptor_path(int fd) { return fmt::format("/proc/self/fd/{}", fd); }

} // namespace lumora::imaging::detail
