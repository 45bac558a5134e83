/*
 * Turns a file's modification time and size into the stamp that identifies its current state.
 */
#include "core/browse_files.hpp"

#include <sys/stat.h>

namespace lumora::browse {

unsigned __int128 mtime_ms_of(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0 || nanoseconds < 0) return 0;
  // Nanoseconds are cut, not rounded: 12 s and 345,678,901 ns give 12,345 ms.
  return static_cast<unsigned __int128>(seconds) * 1000 +
         static_cast<unsigned __int128>(nanoseconds / 1'000'000);
}

std::optional<FileStamp> file_stamp(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link is stamped by its target.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  unsigned __int128 ms = mtime_ms_of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return FileStamp{path, static_cast<std::int64_t>(static_cast<std::uint64_t>(ms)),
                   static_cast<std::uint64_t>(st.st_size)};
}

} // namespace lumora::browse
