/*
 * Reads a TIFF header and up to three directories into lists of fields that are looked up by
 * directory and tag. The header settles the byte order and the magic before IFD0 is read; a
 * pointer field in IFD0 leads to the Exif directory, and one in there to the interoperability
 * directory. Offsets count from the header's start, and one budget of kept bytes spans the whole
 * parse. Links to a next directory are not followed, so pointers that form a circle cannot make
 * the walk endless.
 */
#include "exif/tiff_ifd.hpp"

#include <array>

namespace lumora::exif {
namespace {

// Values larger than this are not kept: no field the system reads is anywhere near it.
constexpr std::uint64_t kMaxValueBytes = 65536;
// The budget is for one parse, not for one directory: 4 MiB is room for 64 values of the largest
// size kept.
constexpr std::size_t kMaxTotalBytes = 4u << 20;
constexpr std::uint16_t kMaxEntries = 1000;

// 42 for TIFF proper; the RAW formats that reuse the structure mark their kin
// ("IIRO", "IIRS" and "MMOR" of ORF, "IIU\0" of RW2).
bool tiff_magic(std::uint16_t magic) {
  return magic == 42 || magic == 0x4F52 || magic == 0x5352 || magic == 0x0055;
}

// Bytes of one value of the type. An unknown type counts as 0, so read_ifd keeps its field with an
// empty value, whatever count it claims.
std::uint32_t type_size(std::uint16_t type) {
  switch (type) {
  case 1:
  case 2:
  case 6:
  case 7: return 1;
  case 3:
  case 8: return 2;
  case 4:
  case 9:
  case 11:
  case 13: return 4;
  case 5:
  case 10:
  case 12: return 8;
  default: return 0;
  }
}

struct Parser {
  const ByteSource& src;
  std::uint64_t base;
  bool le = false;
  std::size_t kept = 0;

  std::uint16_t u16(const std::uint8_t* p) const {
    return le ? static_cast<std::uint16_t>(p[0] | p[1] << 8)
              : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
  }
  std::uint32_t u32(const std::uint8_t* p) const {
    return le ? (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                 std::uint32_t(p[3]) << 24)
              : (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
                 std::uint32_t(p[3]));
  }
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    return src.read_at(base + offset, out);
  }

  // Nothing is added to out until the whole entry table has been read, so a false result leaves
  // out as it was.
  bool read_ifd(std::uint32_t offset, std::vector<TiffField>& out) {
    std::array<std::uint8_t, 2> n{};
    if (!read(offset, n)) return false;
    std::uint16_t count = u16(n.data());
    // No camera writes an empty directory or a thousand fields; past that the file lies.
    if (count < 1 || count > kMaxEntries) return false;
    std::vector<std::uint8_t> entries(std::size_t(count) * 12);
    // Widened before the addition, so an offset of 0xFFFFFFFF does not wrap round to 1.
    if (!read(std::uint64_t(offset) + 2, entries)) return false;
    for (std::uint16_t i = 0; i < count; ++i) {
      const std::uint8_t* e = entries.data() + std::size_t(i) * 12;
      TiffField f;
      f.tag = u16(e);
      f.type = u16(e + 2);
      f.count = u32(e + 4);
      f.little_endian = le;
      bool duplicate = false;
      for (const auto& g : out)
        duplicate = duplicate || g.tag == f.tag;
      // The first entry of a tag wins. A repeat is dropped before its value is read, so it uses up
      // none of the budget.
      if (duplicate) continue;
      // One SHORT takes 2 bytes and stands in the entry itself; one RATIONAL takes 8, so the entry
      // holds its offset instead. The product needs 64 bits, as count alone can fill 32.
      std::uint64_t bytes = std::uint64_t(type_size(f.type)) * f.count;
      if (bytes <= 4) {
        f.value.assign(e + 8, e + 8 + bytes);
      } else if (bytes <= kMaxValueBytes && kept + bytes <= kMaxTotalBytes) {
        f.value.resize(bytes);
        // A value that cannot be read, or is over a limit, stays empty while its field is still
        // listed with type and count, so find reports the tag all the same.
        if (!read(u32(e + 8), f.value)) f.value.clear();
        kept += f.value.size();
      }
      out.push_back(std::move(f));
    }
    return true;
  }
};

std::optional<std::uint32_t> pointer_of(const TiffField* f) {
  if (f == nullptr || (f->type != kTiffLong && f->type != 13) || f->value.size() < 4) {
    return std::nullopt;
  }
  return f->first_unsigned();
}

} // namespace

std::optional<std::uint32_t> TiffField::first_unsigned() const {
  const std::uint8_t* p = value.data();
  switch (type) {
  case kTiffByte:
    if (value.empty()) return std::nullopt;
    return p[0];
  case kTiffShort:
    if (value.size() < 2) return std::nullopt;
    return little_endian ? std::uint32_t(p[0] | p[1] << 8) : std::uint32_t(p[0] << 8 | p[1]);
  case kTiffLong:
  case 13:
    if (value.size() < 4) return std::nullopt;
    return little_endian ? (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                            std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24)
                         : (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 |
                            std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]));
  default: return std::nullopt;
  }
}

std::optional<std::vector<std::string>> TiffField::ascii_strings() const {
  if (type != kTiffAscii) return std::nullopt;
  std::vector<std::string> out;
  std::string current;
  for (std::uint8_t b : value) {
    if (b == 0) {
      out.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(static_cast<char>(b));
    }
  }
  // A last string that lacks its closing NUL is kept, while "A" with its NUL adds no empty string
  // after it.
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// The pointer leads into the directory's vector and is no longer valid once that vector grows or
// is cleared.
const TiffField* TiffDirectories::find(Ifd ifd, std::uint16_t tag) const {
  for (const auto& f : dirs_[static_cast<int>(ifd)]) {
    if (f.tag == tag) return &f;
  }
  return nullptr;
}

std::optional<TiffDirectories> parse_tiff_directories(const ByteSource& source,
                                                      std::uint64_t base) {
  Parser p{source, base};
  std::array<std::uint8_t, 8> header{};
  if (!p.read(0, header)) return std::nullopt;
  if (header[0] == 'I' && header[1] == 'I') {
    p.le = true;
  } else if (!(header[0] == 'M' && header[1] == 'M')) {
    return std::nullopt;
  }
  if (!tiff_magic(p.u16(header.data() + 2))) return std::nullopt;
  TiffDirectories dirs;
  if (!p.read_ifd(p.u32(header.data() + 4), dirs.fields(Ifd::Primary))) return std::nullopt;
  // Sub-directories are optional: a broken one leaves the primary fields usable.
  if (auto exif = pointer_of(dirs.find(Ifd::Primary, kTagExifIfd))) {
    if (p.read_ifd(*exif, dirs.fields(Ifd::Exif))) {
      if (auto interop = pointer_of(dirs.find(Ifd::Exif, kTagInteropIfd))) {
        if (!p.read_ifd(*interop, dirs.fields(Ifd::Interop))) dirs.fields(Ifd::Interop).clear();
      }
    } else {
      dirs.fields(Ifd::Exif).clear();
    }
  }
  return dirs;
}

} // namespace lumora::exif
