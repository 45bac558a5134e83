/*
 * Both sources refuse a range that is not wholly inside the known size. The file source seeks and
 * reads on one stream, so threads must not share an object without a lock.
 */
#include "exif/byte_source.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/user_file.hpp"

namespace lumora::exif {

bool MemorySource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // Testing the offset first keeps the subtraction from wrapping: of 10 bytes, 4 from offset 8
  // fail because only 2 remain.
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
  if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
  return true;
}

FileSource::FileSource(const std::filesystem::path& path) {
  file_ = open_user_stdio(path).release();
  std::setvbuf(file_, buffer_, _IOFBF, sizeof buffer_);
  if (fseeko(file_, 0, SEEK_END) != 0) {
    // Closing may change errno, and the destructor does not run for a constructor that throws.
    int err = errno;
    std::fclose(file_);
    throw std::system_error(err, std::generic_category());
  }
  off_t end = ftello(file_);
  size_ = end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

FileSource::~FileSource() {
  if (file_ != nullptr) std::fclose(file_);
}

bool FileSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (offset > size_ || out.size() > size_ - offset) return false;
  if (out.empty()) return true;
  if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(out.data(), 1, out.size(), file_) == out.size();
}

} // namespace lumora::exif
