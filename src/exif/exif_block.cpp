/*
 * Recognises a photo's container by its first bytes, walks that container's segments, chunks or
 * boxes to the EXIF data and hands it to the TIFF parser. The three public functions differ in
 * their byte source and in how libheif gets the data; they meet in from_container, which picks one
 * walker per signature. Walkers pass their parse result through found(), so a block that does not
 * parse ends as Absent. Incomplete originates in the JPEG walk alone. Exceptions derived from
 * std::exception stop at the public functions and become an empty result.
 */
#include "exif/exif_block.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include <libheif/heif.h>

#include "exif/heif_fd_reader.hpp"

namespace lumora::exif {
namespace {

// Both zero bytes belong to the identifier, so it is compared with memcmp over 6 bytes. In JPEG it
// tells an EXIF APP1 segment from others with the same marker, such as XMP.
constexpr std::uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
// The box of Canon's metadata inside a CR3's moov box.
constexpr std::uint8_t kCanonUuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                         0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};

// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not fit
// an int. The bytes 00 00 01 02 give 258.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

ExifScan found(std::optional<TiffDirectories> dirs) {
  if (!dirs) return {};
  return {ExifSearch::Found, std::move(dirs)};
}

// A window of another source, for containers that embed a whole JPEG.
class SliceSource : public ByteSource {
public:
  SliceSource(const ByteSource& inner, std::uint64_t start, std::uint64_t size)
      : inner_(inner), start_(start), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    // The offset is tested first so that the subtraction cannot wrap; adding offset and length
    // instead could overflow. A read reaching past the window fails even where the outer source
    // has more bytes.
    if (offset > size_ || out.size() > size_ - offset) return false;
    return inner_.read_at(start_ + offset, out);
  }

private:
  // Borrowed, not owned: the outer source must outlive the slice.
  const ByteSource& inner_;
  std::uint64_t start_, size_;
};

ExifScan from_jpeg(const ByteSource& src) {
  const ExifScan incomplete{ExifSearch::Incomplete, std::nullopt};
  // Callers have already checked the two SOI bytes, so the walk starts at the first marker after
  // them.
  std::uint64_t pos = 2;
  std::array<std::uint8_t, 4> seg{};
  for (;;) {
    if (!src.read_at(pos, std::span(seg).first(2))) return incomplete;
    if (seg[0] != 0xFF) return {};
    std::uint8_t marker = seg[1];
    // Advancing by one byte lets the second 0xFF serve as the prefix of the next marker.
    if (marker == 0xFF) { // fill byte
      pos += 1;
      continue;
    }
    // These markers stand alone with no length field, so reading one would take the following
    // marker for a length.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    // At the end of the image or the start of scan data the search is over, and more bytes would
    // not change the answer: Absent.
    if (marker == 0xD9 || marker == 0xDA) return {};
    if (!src.read_at(pos + 2, std::span(seg).first(2))) return incomplete;
    std::uint32_t len = std::uint32_t(seg[0]) << 8 | seg[1];
    if (len < 2) return {};
    // The length counts its own 2 bytes, then come the 6 of the identifier and at least the 8 of a
    // TIFF header. Anything shorter is skipped as an ordinary segment, which also keeps the block
    // size below from wrapping.
    if (marker == 0xE1 && len >= 2 + 6 + 8) {
      std::array<std::uint8_t, 6> id{};
      if (!src.read_at(pos + 4, id)) return incomplete;
      if (std::memcmp(id.data(), kExifHeader, 6) == 0) {
        if (pos + 2 + len > src.size()) return incomplete;
        std::vector<std::uint8_t> block(len - 2 - 6);
        if (!src.read_at(pos + 10, block)) return incomplete;
        return found(parse_tiff_directories(MemorySource(block)));
      }
    }
    // The length excludes the 2 marker bytes: a segment at 2 with length 16 puts the next marker
    // at 20.
    pos += 2 + len;
  }
}

ExifScan from_png(const ByteSource& src) {
  std::uint64_t pos = 8;
  std::array<std::uint8_t, 8> head{};
  while (src.read_at(pos, head)) {
    std::uint32_t len = be32(head.data());
    if (std::memcmp(head.data() + 4, "eXIf", 4) == 0) {
      // Checked before the allocation, because a damaged length could ask for nearly 4 GiB.
      if (len > src.size()) return {};
      std::vector<std::uint8_t> block(len);
      if (!src.read_at(pos + 8, block)) return {};
      return found(parse_tiff_directories(MemorySource(block)));
    }
    if (std::memcmp(head.data() + 4, "IEND", 4) == 0) return {};
    // The length covers the data only; 12 adds the length field, type and CRC. An IHDR of 13 bytes
    // at 8 leads to the next chunk at 33.
    pos += 12 + std::uint64_t(len);
  }
  return {};
}

ExifScan from_webp(const ByteSource& src) {
  std::uint64_t pos = 12;
  std::array<std::uint8_t, 8> head{};
  while (src.read_at(pos, head)) {
    std::uint32_t len = le32(head.data() + 4);
    if (std::memcmp(head.data(), "EXIF", 4) == 0) {
      if (len > src.size()) return {};
      std::vector<std::uint8_t> block(len);
      if (!src.read_at(pos + 8, block)) return {};
      // Some writers keep the JPEG-style identifier in front of the TIFF header.
      std::uint64_t skip =
          block.size() >= 6 && std::memcmp(block.data(), kExifHeader, 6) == 0 ? 6 : 0;
      return found(parse_tiff_directories(MemorySource(block), skip));
    }
    // RIFF pads odd chunks to an even size without counting the pad byte: a length of 5 advances
    // by 14.
    pos += 8 + std::uint64_t(len) + (len & 1);
  }
  return {};
}

// ISO boxes between start and end: calls visit(type, payload start, payload
// size) for each until it answers true; false when none did.
template <class Visit>
bool walk_boxes(const ByteSource& src, std::uint64_t start, std::uint64_t end, Visit visit) {
  std::uint64_t pos = start;
  std::array<std::uint8_t, 16> head{};
  for (int guard = 0; guard < 4096 && pos + 8 <= end; ++guard) {
    if (!src.read_at(pos, std::span(head).first(8))) return false;
    std::uint64_t size = be32(head.data()), header = 8;
    // A size of 1 means that the real one follows as 64 bits, and 0 means that the box runs to the
    // end of the enclosing range.
    if (size == 1) {
      if (!src.read_at(pos + 8, std::span(head).subspan(8, 8))) return false;
      size = std::uint64_t(be32(head.data() + 8)) << 32 | be32(head.data() + 12);
      header = 16;
    } else if (size == 0) {
      size = end - pos;
    }
    // A size below the header would wrap the payload size or, at worst, stall the walk; one beyond
    // the range would leave the parent box.
    if (size < header || size > end - pos) return false;
    char type[4];
    std::memcpy(type, head.data() + 4, 4);
    if (visit(std::string_view(type, 4), pos + header, size - header)) return true;
    pos += size;
  }
  return false;
}

// CR3: CMT1 holds IFD0 and CMT2 the Exif directory, each a TIFF structure of its own.
ExifScan from_cr3(const ByteSource& src) {
  std::optional<TiffDirectories> primary, exif;
  walk_boxes(src, 0, src.size(), [&](std::string_view type, std::uint64_t at, std::uint64_t n) {
    if (type != "moov") return false;
    walk_boxes(src, at, at + n, [&](std::string_view inner, std::uint64_t at2, std::uint64_t n2) {
      std::array<std::uint8_t, 16> uuid{};
      if (inner != "uuid" || n2 < 16 || !src.read_at(at2, uuid) ||
          std::memcmp(uuid.data(), kCanonUuid, 16) != 0) {
        return false;
      }
      walk_boxes(src, at2 + 16, at2 + n2,
                 [&](std::string_view cmt, std::uint64_t at3, std::uint64_t n3) {
                   // The slice makes offsets inside each CMT box count from its own payload, as
                   // its TIFF structure expects.
                   SliceSource slice(src, at3, n3);
                   if (cmt == "CMT1") primary = parse_tiff_directories(slice);
                   if (cmt == "CMT2") exif = parse_tiff_directories(slice);
                   return primary && exif;
                 });
      return true;
    });
    return true;
  });
  if (!primary && !exif) return {};
  TiffDirectories dirs = primary ? std::move(*primary) : TiffDirectories();
  // CMT2 is a separate TIFF structure, so its parser filed the Exif tags under Primary; they move
  // to where readers of the merged result look.
  if (exif) dirs.fields(Ifd::Exif) = std::move(exif->fields(Ifd::Primary));
  return found(std::move(dirs));
}

// RAF: a fixed header whose offsets (big-endian, at 84 and 88) name an embedded
// JPEG that carries the EXIF.
ExifScan from_raf(const ByteSource& src) {
  std::array<std::uint8_t, 8> where{};
  if (!src.read_at(84, where)) return {};
  const std::uint64_t at = be32(where.data()), size = be32(where.data() + 4);
  if (at >= src.size() || size < 4 || size > src.size() - at) return {};
  SliceSource jpeg(src, at, size);
  std::array<std::uint8_t, 2> soi{};
  if (!jpeg.read_at(0, soi) || soi[0] != 0xFF || soi[1] != 0xD8) return {};
  ExifScan scan = from_jpeg(jpeg);
  // The header fixes the size of the embedded JPEG, so reading more of the outer file could not
  // extend it.
  if (scan.status == ExifSearch::Incomplete) scan.status = ExifSearch::Absent;
  return scan;
}

// read_into fills a fresh context from the file or from memory.
template <class ReadInto> ExifScan from_heif(ReadInto read_into) {
  std::unique_ptr<heif_context, decltype(&heif_context_free)> ctx(heif_context_alloc(),
                                                                  heif_context_free);
  if (!ctx || read_into(ctx.get()).code != heif_error_Ok) return {};
  heif_image_handle* raw = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &raw).code != heif_error_Ok) {
    return {};
  }
  std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(
      raw, heif_image_handle_release);
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &id, 1) < 1) {
    return {};
  }
  std::vector<std::uint8_t> block(heif_image_handle_get_metadata_size(handle.get(), id));
  // The first 4 bytes must exist to be read as the offset below; a stored 6 puts the TIFF header
  // at byte 10.
  if (block.size() < 4 ||
      heif_image_handle_get_metadata(handle.get(), id, block.data()).code != heif_error_Ok) {
    return {};
  }
  // The HEIF Exif item starts with the offset of the TIFF header after its own 4 bytes.
  return found(parse_tiff_directories(MemorySource(block), 4 + std::uint64_t(be32(block.data()))));
}

template <class ReadHeif> ExifScan from_container(const ByteSource& src, ReadHeif read_heif) {
  std::array<std::uint8_t, 16> magic{};
  if (!src.read_at(0, magic)) {
    // A source under 16 bytes can still be told as JPEG or TIFF, which need only two.
    if (!src.read_at(0, std::span(magic).first(4))) return {};
  }
  if (magic[0] == 0xFF && magic[1] == 0xD8) return from_jpeg(src);
  if ((magic[0] == 'I' && magic[1] == 'I') || (magic[0] == 'M' && magic[1] == 'M')) {
    return found(parse_tiff_directories(src));
  }
  if (std::memcmp(magic.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return from_png(src);
  if (std::memcmp(magic.data(), "RIFF", 4) == 0 && std::memcmp(magic.data() + 8, "WEBP", 4) == 0) {
    return from_webp(src);
  }
  if (std::memcmp(magic.data(), "FUJIFILMCCD-RAW ", 16) == 0) return from_raf(src);
  if (std::memcmp(magic.data() + 4, "ftyp", 4) == 0) {
    // libheif refuses CR3, whose brand is "crx ".
    if (std::memcmp(magic.data() + 8, "crx ", 4) == 0) return from_cr3(src);
    return from_heif(read_heif);
  }
  return {};
}

} // namespace

std::optional<TiffDirectories> read_exif_directories(const std::filesystem::path& path) {
  try {
    FileSource file(path);
    // Built on the descriptor of the file and declared after it, so it is destroyed first. It is
    // used only if the container turns out to be HEIF.
    HeifFdReader heif(file.fd(), file.size());
    return from_container(file, [&](heif_context* ctx) { return heif.read_into(ctx); }).dirs;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<TiffDirectories> read_exif_directories(std::span<const std::uint8_t> bytes) {
  try {
    ExifScan scan = from_container(MemorySource(bytes), [&](heif_context* ctx) {
      // libheif keeps pointing into these bytes; the context lives only inside from_heif, so the
      // span outlasts it.
      return heif_context_read_from_memory_without_copy(ctx, bytes.data(), bytes.size(), nullptr);
    });
    return std::move(scan.dirs);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

ExifScan scan_exif_directories(std::span<const std::uint8_t> head) {
  try {
    return from_container(MemorySource(head), [&](heif_context* ctx) {
      return heif_context_read_from_memory_without_copy(ctx, head.data(), head.size(), nullptr);
    });
  } catch (const std::exception&) {
  }
  return {};
}

} // namespace lumora::exif
