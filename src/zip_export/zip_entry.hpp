#pragma once
// Writing one ZIP archive as a stream: entries one after another, each either
// copied from a file in 64 KiB blocks or written from bytes in memory, all
// with the same options (Deflate 6, a regular file with mode 0644, the source's
// time, no ZIP64).
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace lumora::zip_export {

struct ZipEntryOptions {
  int level = 6;
  std::uint32_t unix_mode = 0100644; // regular file, rw-r--r--
};

// The MS-DOS date (high 16 bits) and time (low 16 bits) of a local time;
// 1980-01-01 00:00:00 when the time is unknown or outside 1980..2107.
std::uint32_t zip_entry_time(std::optional<std::time_t> modified);
// The modification time of a file, when it can be read.
std::optional<std::time_t> file_modified_time(const std::filesystem::path& path);

// An archive written to an open, seekable descriptor the caller owns, through
// an 8 KiB write buffer. Used by one thread at a time.
class ZipArchive {
public:
  explicit ZipArchive(int fd);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Throws ChainedError "starting zip entry" over the cause (a name already
  // used, an archive already finished). Completes the previous entry.
  void start_entry(const std::string& name, std::uint32_t dos_time, const ZipEntryOptions& options);
  // Throws ChainedError "writing zip entry" over the cause; an entry passing
  // 4,294,967,295 bytes fails here.
  void write(std::span<const std::uint8_t> bytes);
  // Writes the central directory and flushes. Throws ChainedError
  // "finalizing zip archive".
  void finish();
  // An entry of this name was started, whether or not it was completed.
  bool holds(const std::string& name) const;

  struct State;

private:
  std::unique_ptr<State> state_;
};

// Copies source into a new entry and answers the bytes copied (the source's
// size). Throws ChainedError: "opening {}" (nothing added), "starting zip
// entry", "reading source" or "writing zip entry" (the partial entry stays and
// is completed with the next entry or the archive's end).
std::uint64_t zip_add_file_entry(ZipArchive& archive, const std::filesystem::path& source,
                                 const std::string& entry_name, const ZipEntryOptions& options);

// An entry from bytes in memory, dated dos_time; the same error texts.
void zip_add_bytes_entry(ZipArchive& archive, const std::string& entry_name,
                         std::span<const std::uint8_t> bytes, std::uint32_t dos_time,
                         const ZipEntryOptions& options);

} // namespace lumora::zip_export
