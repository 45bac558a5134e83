/*
 * Lets libheif read an image through an open descriptor. read_into passes a table of callbacks
 * with this object as user data, and each callback casts that pointer back; read and seek share
 * position_.
 */
#include "exif/heif_fd_reader.hpp"

#include <cerrno>

#include <unistd.h>

namespace lumora::exif {

heif_error HeifFdReader::read_into(heif_context* ctx) {
  // Static because libheif keeps using the table after this call has returned.
  static const heif_reader reader = {1, &HeifFdReader::get_position, &HeifFdReader::read,
                                     &HeifFdReader::seek, &HeifFdReader::wait_for_file_size};
  return heif_context_read_from_reader(ctx, &reader, this, nullptr);
}

std::int64_t HeifFdReader::get_position(void* self) {
  return static_cast<HeifFdReader*>(self)->position_;
}

int HeifFdReader::read(void* data, std::size_t size, void* self) {
  auto* r = static_cast<HeifFdReader*>(self);
  auto* out = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::pread(r->fd_, out, size, r->position_);
    if (got < 0 && errno == EINTR) continue;
    // End of file is a failure too: the callback must deliver all size bytes or report an error.
    if (got <= 0) return 1;
    out += got;
    size -= static_cast<std::size_t>(got);
    r->position_ += got;
  }
  return 0;
}

int HeifFdReader::seek(std::int64_t position, void* self) {
  auto* r = static_cast<HeifFdReader*>(self);
  // The end itself is a valid position.
  if (position < 0 || position > r->size_) return 1;
  r->position_ = position;
  return 0;
}

heif_reader_grow_status HeifFdReader::wait_for_file_size(std::int64_t target, void* self) {
  return target > static_cast<HeifFdReader*>(self)->size_ ? heif_reader_grow_status_size_beyond_eof
                                                          : heif_reader_grow_status_size_reached;
}

} // namespace lumora::exif
