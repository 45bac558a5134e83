#include "exif/exif_block.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include <libheif/heif.h>

#include "exif/heif_fd_reader.hpp"

namespace lumora::exif {
namespace {

constexpr std::uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

std::optional<TiffDirectories> from_jpeg(const ByteSource& src) {
  std::uint64_t pos = 2;
  std::array<std::uint8_t, 4> seg{};
  while (src.read_at(pos, std::span(seg).first(2))) {
    if (seg[0] != 0xFF) return std::nullopt;
    std::uint8_t marker = seg[1];
    if (marker == 0xFF) { // fill byte
      pos += 1;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
    if (!src.read_at(pos + 2, std::span(seg).first(2))) return std::nullopt;
    std::uint32_t len = std::uint32_t(seg[0]) << 8 | seg[1];
    if (len < 2) return std::nullopt;
    if (marker == 0xE1 && len >= 2 + 6 + 8) {
      std::array<std::uint8_t, 6> id{};
      if (src.read_at(pos + 4, id) && std::memcmp(id.data(), kExifHeader, 6) == 0) {
        std::vector<std::uint8_t> block(len - 2 - 6);
        if (!src.read_at(pos + 10, block)) return std::nullopt;
        return parse_tiff_directories(MemorySource(block));
      }
    }
    pos += 2 + len;
  }
  return std::nullopt;
}

std::optional<TiffDirectories> from_png(const ByteSource& src) {
  std::uint64_t pos = 8;
  std::array<std::uint8_t, 8> head{};
  while (src.read_at(pos, head)) {
    std::uint32_t len = be32(head.data());
    if (std::memcmp(head.data() + 4, "eXIf", 4) == 0) {
      if (len > src.size()) return std::nullopt;
      std::vector<std::uint8_t> block(len);
      if (!src.read_at(pos + 8, block)) return std::nullopt;
      return parse_tiff_directories(MemorySource(block));
    }
    if (std::memcmp(head.data() + 4, "IEND", 4) == 0) return std::nullopt;
    pos += 12 + std::uint64_t(len);
  }
  return std::nullopt;
}

std::optional<TiffDirectories> from_webp(const ByteSource& src) {
  std::uint64_t pos = 12;
  std::array<std::uint8_t, 8> head{};
  while (src.read_at(pos, head)) {
    std::uint32_t len = le32(head.data() + 4);
    if (std::memcmp(head.data(), "EXIF", 4) == 0) {
      if (len > src.size()) return std::nullopt;
      std::vector<std::uint8_t> block(len);
      if (!src.read_at(pos + 8, block)) return std::nullopt;
      // Some writers keep the JPEG-style identifier in front of the TIFF header.
      std::uint64_t skip =
          block.size() >= 6 && std::memcmp(block.data(), kExifHeader, 6) == 0 ? 6 : 0;
      return parse_tiff_directories(MemorySource(block), skip);
    }
    pos += 8 + std::uint64_t(len) + (len & 1);
  }
  return std::nullopt;
}

// read_into fills a fresh context from the file or from memory.
template <class ReadInto> std::optional<TiffDirectories> from_heif(ReadInto read_into) {
  std::unique_ptr<heif_context, decltype(&heif_context_free)> ctx(heif_context_alloc(),
                                                                  heif_context_free);
  if (!ctx || read_into(ctx.get()).code != heif_error_Ok) return std::nullopt;
  heif_image_handle* raw = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &raw).code != heif_error_Ok) {
    return std::nullopt;
  }
  std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(
      raw, heif_image_handle_release);
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &id, 1) < 1) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> block(heif_image_handle_get_metadata_size(handle.get(), id));
  if (block.size() < 4 ||
      heif_image_handle_get_metadata(handle.get(), id, block.data()).code != heif_error_Ok) {
    return std::nullopt;
  }
  // The HEIF Exif item starts with the offset of the TIFF header after its own 4 bytes.
  return parse_tiff_directories(MemorySource(block), 4 + std::uint64_t(be32(block.data())));
}

template <class ReadHeif>
std::optional<TiffDirectories> from_container(const ByteSource& src, ReadHeif read_heif) {
  std::array<std::uint8_t, 12> magic{};
  if (!src.read_at(0, magic)) {
    if (!src.read_at(0, std::span(magic).first(4))) return std::nullopt;
  }
  if (magic[0] == 0xFF && magic[1] == 0xD8) return from_jpeg(src);
  if ((magic[0] == 'I' && magic[1] == 'I' && magic[2] == 42 && magic[3] == 0) ||
      (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && magic[3] == 42)) {
    return parse_tiff_directories(src);
  }
  if (std::memcmp(magic.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return from_png(src);
  if (std::memcmp(magic.data(), "RIFF", 4) == 0 && std::memcmp(magic.data() + 8, "WEBP", 4) == 0) {
    return from_webp(src);
  }
  if (std::memcmp(magic.data() + 4, "ftyp", 4) == 0) return from_heif(read_heif);
  return std::nullopt;
}

} // namespace

std::optional<TiffDirectories> read_exif_directories(const std::filesystem::path& path) {
  try {
    FileSource file(path);
    HeifFdReader heif(file.fd(), file.size());
    return from_container(file, [&](heif_context* ctx) { return heif.read_into(ctx); });
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<TiffDirectories> read_exif_directories(std::span<const std::uint8_t> bytes) {
  try {
    return from_container(MemorySource(bytes), [&](heif_context* ctx) {
      return heif_context_read_from_memory_without_copy(ctx, bytes.data(), bytes.size(), nullptr);
    });
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

} // namespace lumora::exif
