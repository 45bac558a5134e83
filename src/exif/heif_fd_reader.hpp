#pragma once
// libheif reading through a descriptor the caller opened with the shared open,
// so the library never opens a user's path by name (a FIFO would block it).
#include <cstdint>

#include <libheif/heif.h>

namespace lumora::exif {

// Reads with pread, so the descriptor's own position is left to its owner.
// libheif reads image data long after the context is filled: keep this alive
// (and the descriptor open) as long as the context.
class HeifFdReader {
public:
  HeifFdReader(int fd, std::uint64_t size) : fd_(fd), size_(static_cast<std::int64_t>(size)) {}
  HeifFdReader(const HeifFdReader&) = delete;
  HeifFdReader& operator=(const HeifFdReader&) = delete;

  heif_error read_into(heif_context* ctx);

private:
  static std::int64_t get_position(void* self);
  static int read(void* data, std::size_t size, void* self);
  static int seek(std::int64_t position, void* self);
  static heif_reader_grow_status wait_for_file_size(std::int64_t target, void* self);

  int fd_;
  std::int64_t size_;
  std::int64_t position_ = 0;
};

} // namespace lumora::exif
