/*
 * Finds a capture date in a JPEG's EXIF data to go along as XMP-photoshop:DateCreated, and tells
 * whether a TIFF structure already holds IPTC data. carry_date_created walks the JPEG segments to
 * the first Exif block and passes its TIFF bytes to read_exif_date_time_original. That reader and
 * tiff_has_embedded_iptc share the small bounds-checked TIFF reader at the top, where offsets
 * count from the byte-order mark. For the date, any structural problem simply means no date; the
 * IPTC check reports it as Unreadable instead.
 */
#include "vyn/carry.hpp"

#include <cstdint>

#include "vyn/tag_table.hpp"

namespace vyn {
namespace {

// A view of the TIFF bytes and their byte order; it owns nothing. u16 and u32 do no bounds check,
// so the caller must know that the bytes are there. Bytes 2A 00 read as 42 when le is set, and 00
// 2A when it is not.
struct Tiff {
  std::string_view b;
  bool le;
  std::uint32_t u16(std::size_t i) const {
    auto x = [&](std::size_t k) { return std::uint32_t(static_cast<std::uint8_t>(b[k])); };
    return le ? (x(i) | (x(i + 1) << 8)) : ((x(i) << 8) | x(i + 1));
  }
  std::uint32_t u32(std::size_t i) const {
    return le ? (u16(i) | (u16(i + 2) << 16)) : ((u16(i) << 16) | u16(i + 2));
  }
};

struct IfdEntry {
  std::uint16_t tag, type;
  std::uint32_t count;
  std::size_t value_at; // position of the 4-byte value field
};

struct Ifd {
  std::vector<IfdEntry> entries;
  std::size_t next_at;
};

// The mark is "II" for little-endian or "MM" for big-endian, followed by 42 in that order. Eight
// bytes are demanded so that callers can read the first IFD offset at 4 unchecked.
std::optional<Tiff> tiff_header(std::string_view b) {
  if (b.size() < 2 || b[0] != b[1] || (b[0] != 'I' && b[0] != 'M')) return std::nullopt;
  Tiff t{b, b[0] == 'I'};
  if (b.size() < 4 || t.u16(2) != 42 || b.size() < 8) return std::nullopt;
  return t;
}

// Internal failures ("ifd-offset", "ifd-bounds", ...) all end as "no answer".
std::optional<Ifd> read_tiff_ifd(const Tiff& t, std::uint64_t offset) {
  // The header fills bytes 0 to 7, so no directory can start there.
  if (offset <= 7) return std::nullopt;
  const std::uint64_t size = t.b.size();
  if (offset + 2 > size) return std::nullopt;
  std::uint64_t count = t.u16(offset);
  // Entries take 12 bytes each and the next-directory offset 4 more. A directory at 8 with 2
  // entries has them at 10 and 22, next_at is 34, and the data must reach byte 38. The 64-bit sums
  // cannot wrap, and passing this check makes every read in the loop valid.
  if (offset + 2 + 12 * count + 4 > size) return std::nullopt;
  Ifd ifd;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::size_t e = offset + 2 + 12 * i;
    ifd.entries.push_back({static_cast<std::uint16_t>(t.u16(e)),
                           static_cast<std::uint16_t>(t.u16(e + 2)), t.u32(e + 4), e + 8});
  }
  ifd.next_at = offset + 2 + 12 * count;
  return ifd;
}

std::optional<Ifd> read_sub_ifd(const Tiff& t, std::size_t value_at) {
  if (value_at + 4 > t.b.size()) return std::nullopt;
  return read_tiff_ifd(t, t.u32(value_at));
}

// Bytes per element of a TIFF type. Types not listed, ASCII and unknown ones among them, count as
// one byte.
std::uint64_t type_size(std::uint16_t type) {
  switch (type) {
  case 3:
  case 8: return 2;
  case 4:
  case 9:
  case 11:
  case 13: return 4;
  case 5:
  case 10:
  case 12:
  case 16:
  case 17:
  case 18: return 8;
  default: return 1;
  }
}

// Byte range of a value, in the entry or at its offset; none when outside.
std::optional<std::string_view> value_bytes(const Tiff& t, const IfdEntry& e) {
  std::uint64_t n = std::uint64_t(e.count) * type_size(e.type);
  // Up to four bytes sit in the entry itself: two type 3 values do, while a 20-byte date string is
  // found through its offset.
  if (n <= 4) return t.b.substr(e.value_at, n);
  std::uint64_t at = t.u32(e.value_at);
  if (at + n > t.b.size()) return std::nullopt;
  return t.b.substr(at, n);
}

const IfdEntry* find(const Ifd& ifd, std::uint16_t tag) {
  for (const auto& e : ifd.entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

// Gives the tag's date as "YYYY:MM:DD", with " HH:MM:SS" appended if that part is valid too.
// "2024:05:17 14:30:00" is kept whole, while "2024:05:17 24:00:00" is cut to its date. Zeroed
// dates such as "0000:00:00" give nothing.
std::optional<std::string> qualifying_date(const Tiff& t, const Ifd& exif, std::uint16_t tag) {
  const IfdEntry* e = find(exif, tag);
  // Ten ASCII characters at least, so the fixed positions 0 to 9 read below exist.
  if (!e || e->type != 2 || e->count < 10) return std::nullopt;
  auto v = value_bytes(t, *e);
  if (!v) return std::nullopt;
  auto d = [&](std::size_t i) { return (*v)[i] >= '0' && (*v)[i] <= '9'; };
  if (!(d(0) && d(1) && d(2) && d(3) && (*v)[4] == ':' && d(5) && d(6) && (*v)[7] == ':' && d(8) &&
        d(9)))
    return std::nullopt;
  auto num = [&](std::size_t i, std::size_t n) {
    int x = 0;
    for (std::size_t k = i; k < i + n; ++k)
      x = x * 10 + ((*v)[k] - '0');
    return x;
  };
  int year = num(0, 4), month = num(5, 2), day = num(8, 2);
  if (year == 0 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  // The time of day goes along when the camera wrote one, as the ExifTool
  // writer's copy of the tag keeps it; the IIM twin takes the date alone.
  if (v->size() >= 19 && (*v)[10] == ' ' && d(11) && d(12) && (*v)[13] == ':' && d(14) && d(15) &&
      (*v)[16] == ':' && d(17) && d(18) && num(11, 2) < 24 && num(14, 2) < 60 && num(17, 2) < 61)
    return std::string(v->substr(0, 19));
  return std::string(v->substr(0, 10));
}

// Tag 0x83BB is the IPTC block and 0x8649 the Photoshop resources. Presence alone counts; the
// contents are not looked at.
bool holds_iptc(const Ifd& ifd) { return find(ifd, 0x83BB) || find(ifd, 0x8649); }

} // namespace

// True when a non-blank field with an IIM twin is being written and the caller gives no
// DateCreated of its own. A DateCreated field, even a blank one, rules the carry out wherever it
// stands in the list.
bool needs_date_created_carry(const std::vector<WriteField>& fields) {
  bool wanted = false;
  for (const auto& f : fields) {
    if (f.tag == "XMP-photoshop:DateCreated") return false;
    if (iim_twin(f.tag) && !is_blank(f.value)) wanted = true;
  }
  return wanted;
}

std::optional<WriteField> carry_date_created(std::string_view b,
                                             const std::vector<WriteField>& fields) {
  if (!needs_date_created_carry(fields)) return std::nullopt;
  if (b.size() < 2 || static_cast<std::uint8_t>(b[0]) != 0xFF ||
      static_cast<std::uint8_t>(b[1]) != 0xD8)
    return std::nullopt;
  std::size_t at = 2;
  // Starts after the two-byte SOI marker and passes only APP0 to APP15 and comment segments; any
  // other marker ends the search. at never passes the end, so the subtraction cannot wrap.
  while (b.size() - at >= 4 && static_cast<std::uint8_t>(b[at]) == 0xFF) {
    auto marker = static_cast<std::uint8_t>(b[at + 1]);
    if (!((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE)) break;
    std::size_t len = (std::size_t(static_cast<std::uint8_t>(b[at + 2])) << 8) |
                      static_cast<std::uint8_t>(b[at + 3]);
    // The length counts its own two bytes but not the marker: a length of 16 means 14 bytes of
    // payload and a step of 18.
    if (len < 2 || len > b.size() - at - 2) break;
    std::string_view payload = b.substr(at + 4, len - 2);
    if (marker == 0xE1 && payload.size() >= 6 &&
        payload.substr(0, 6) == std::string_view("Exif\0\0", 6)) {
      auto date = read_exif_date_time_original(payload.substr(6));
      // The first Exif segment decides; later ones are not tried when it has no usable date.
      if (!date) return std::nullopt;
      return WriteField{"XMP-photoshop:DateCreated", *date, false};
    }
    at += 2 + len;
  }
  return std::nullopt;
}

std::optional<std::string> read_exif_date_time_original(std::string_view b) {
  auto t = tiff_header(b);
  if (!t) return std::nullopt;
  auto ifd0 = read_tiff_ifd(*t, t->u32(4));
  if (!ifd0) return std::nullopt;
  const IfdEntry* ptr = find(*ifd0, 0x8769);
  if (!ptr) return std::nullopt;
  auto exif = read_sub_ifd(*t, ptr->value_at);
  if (!exif) return std::nullopt;
  // DateTimeOriginal comes first; 0x9004, the digitized date, also steps in when the first is
  // present but malformed.
  if (auto d = qualifying_date(*t, *exif, 0x9003)) return d;
  return qualifying_date(*t, *exif, 0x9004);
}

// Looks in the first directory, its EXIF sub-directory and the second directory, going no further
// down the chain. Yes is returned as soon as a tag is found, so damage in a later directory does
// not matter then. No needs every directory it reaches to be readable.
EmbeddedIptc tiff_has_embedded_iptc(std::string_view b) {
  auto t = tiff_header(b);
  if (!t) return EmbeddedIptc::Unreadable;
  auto ifd0 = read_tiff_ifd(*t, t->u32(4));
  if (!ifd0) return EmbeddedIptc::Unreadable;
  if (holds_iptc(*ifd0)) return EmbeddedIptc::Yes;
  if (const IfdEntry* ptr = find(*ifd0, 0x8769)) {
    auto exif = read_sub_ifd(*t, ptr->value_at);
    if (!exif) return EmbeddedIptc::Unreadable;
    if (holds_iptc(*exif)) return EmbeddedIptc::Yes;
  }
  if (ifd0->next_at + 4 > b.size()) return EmbeddedIptc::Unreadable;
  std::uint32_t next = t->u32(ifd0->next_at);
  if (next != 0) {
    auto ifd1 = read_tiff_ifd(*t, next);
    if (!ifd1) return EmbeddedIptc::Unreadable;
    if (holds_iptc(*ifd1)) return EmbeddedIptc::Yes;
  }
  return EmbeddedIptc::No;
}

} // namespace vyn
