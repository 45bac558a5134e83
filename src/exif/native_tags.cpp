/*
 * Answers tag reads by parsing the photo or its sidecar directly, and returns none whenever the
 * result could differ from what ExifTool prints. A read first looks for a separate sidecar, then
 * for a lone XMP packet in a JPEG, then for a file whose metadata is EXIF alone; the first source
 * that applies settles the whole record. One tag that cannot be answered rejects the record, so a
 * caller never gets a partly native one. The batch reader at the end sends the rejected paths to
 * ExifTool and merges both sets of answers in the order of the input.
 */
#include "exif/native_tags.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <string_view>

#include "core/user_file.hpp"
#include "exif/byte_source.hpp"
#include "exif/tiff_ifd.hpp"
#include "exif/write_target.hpp"
#include "exif/xmp_packet.hpp"
#include "exif/xmp_sidecar.hpp"

namespace lumora::exif {
namespace {

constexpr std::uint16_t kTagXmp = 700;
constexpr std::uint16_t kTagIptc = 33723;
constexpr std::uint16_t kTagPhotoshop = 34377;
constexpr std::uint16_t kTagGps = 34853;
constexpr std::uint16_t kTagUserComment = 0x9286;
constexpr std::uint16_t kTagIso = 0x8827;
// Leaf's private data, which holds an orientation of its own.
constexpr std::uint16_t kTagLeafData = 34310;
// A JPEG's metadata sits before its scan; a walk this long is no camera's.
constexpr int kMaxJpegSegments = 200;
// 16 shifted by 20 bits is 16,777,216 bytes, the limit passed to read_user_file for a sidecar.
constexpr std::uint64_t kMaxSidecarBytes = 16u << 20;

// The XMP texts read natively, with the kind ExifTool gives each.
struct XmpTag {
  // Matched exactly against the requested tag and reused as the field name in the record, so its
  // spelling must be ExifTool's.
  std::string_view key;
  XmpProperty property;
};
constexpr std::string_view kNsDc = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kNsPhotoshop = "http://ns.adobe.com/photoshop/1.0/";
constexpr std::string_view kNsIptcExt = "http://iptc.org/std/Iptc4xmpExt/2008-02-29/";
constexpr std::string_view kNsXmpMM = "http://ns.adobe.com/xap/1.0/mm/";
constexpr std::array<XmpTag, 6> kXmpTags = {{
    {"XMP-iptcExt:PersonInImage", {kNsIptcExt, "PersonInImage", XmpKind::Bag}},
    {"XMP-dc:Subject", {kNsDc, "subject", XmpKind::Bag}},
    {"XMP-dc:Title", {kNsDc, "title", XmpKind::LangAlt}},
    {"XMP-photoshop:Headline", {kNsPhotoshop, "Headline", XmpKind::Simple}},
    {"XMP-dc:Description", {kNsDc, "description", XmpKind::LangAlt}},
    {"XMP-xmpMM:PreservedFileName", {kNsXmpMM, "PreservedFileName", XmpKind::Simple}},
}};

// Maps a requested tag to the directory and number of an ASCII field. ISO, UserComment and the GPS
// group are not listed because native_read_tags handles them before it searches this table.
struct TextTag {
  std::string_view key;
  Ifd ifd;
  std::uint16_t tag;
};
constexpr std::array<TextTag, 6> kTextTags = {{
    {"IFD0:Make", Ifd::Primary, 271},
    {"IFD0:Model", Ifd::Primary, 272},
    {"IFD0:Software", Ifd::Primary, 305},
    {"ExifIFD:LensModel", Ifd::Exif, 0xa434},
    {"ExifIFD:SerialNumber", Ifd::Exif, 0xa431},
    {"ExifIFD:DateTimeOriginal", Ifd::Exif, kTagDateTimeOriginal},
}};

// The file's EXIF, when it is a JPEG or a TIFF whose metadata is EXIF alone.
// Outer none: the file holds (or may hold) something only ExifTool reads.
std::optional<std::optional<TiffDirectories>> exif_only(const ByteSource& src) {
  // Four bytes tell the formats apart: a TIFF has its byte order mark and then 42 in that order,
  // so 2A 00 after II and 00 2A after MM. Anything else that is not a JPEG ends as none, including
  // TIFF variants with another magic number.
  std::array<std::uint8_t, 4> head{};
  if (!src.read_at(0, head)) return std::nullopt;
  std::optional<TiffDirectories> dirs;
  const bool tiff = (head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                    (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42);
  if (tiff) {
    dirs = parse_tiff_directories(src, 0);
    if (!dirs) return std::nullopt;
  } else if (head[0] == 0xFF && head[1] == 0xD8) {
    // The walk starts behind the two-byte start marker, and at always points to where the next
    // marker should begin.
    std::uint64_t at = 2;
    bool scan = false;
    for (int n = 0; n < kMaxJpegSegments && !scan; ++n) {
      std::array<std::uint8_t, 2> marker{};
      if (!src.read_at(at, marker) || marker[0] != 0xFF) return std::nullopt;
      // Moving one byte makes the second FF the possible start of the next marker: FF FF E1 is
      // read as FF FF, then FF E1. Each fill byte also uses up one turn of the segment limit.
      if (marker[1] == 0xFF) { // fill byte
        ++at;
        continue;
      }
      const std::uint8_t m = marker[1];
      // Start of scan or end of image: no header segment follows, so the walk has seen all it
      // needs.
      if (m == 0xDA || m == 0xD9) {
        scan = true;
        break;
      }
      // These markers stand alone with no length field. Reading one would take the next marker's
      // bytes for a length and lose the position.
      if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
        at += 2;
        continue;
      }
      std::array<std::uint8_t, 2> len{};
      if (!src.read_at(at + 2, len)) return std::nullopt;
      // The length is big-endian and counts its own two bytes, so 01 10 means 272, of which 270
      // are payload. A value below 2 is impossible and would make the payload size wrap around.
      const std::uint32_t length = std::uint32_t(len[0]) << 8 | len[1];
      if (length < 2) return std::nullopt;
      const std::uint64_t payload = at + 4;
      if (m == 0xED) return std::nullopt; // IPTC and Photoshop resources
      if (m == 0xE1) {
        std::array<std::uint8_t, 6> sig{};
        // The segment must hold its two length bytes and the six signature bytes, so anything
        // shorter than 8 is declined before the signature is compared.
        if (length < 2 + sig.size() || !src.read_at(payload, sig)) return std::nullopt;
        // Any other APP1 (XMP, extended XMP) is ExifTool's; so is a second EXIF block.
        if (std::string_view(reinterpret_cast<const char*>(sig.data()), 5) !=
                std::string_view("Exif\0", 5) ||
            dirs)
          return std::nullopt;
        // The TIFF header follows "Exif" and two bytes of padding, and the offsets in the
        // directories count from there, not from the start of the file.
        dirs = parse_tiff_directories(src, payload + 6);
        if (!dirs) return std::nullopt;
      }
      // Takes back the two length bytes already counted in payload: with at 2 and length 16,
      // payload is 6 and the next marker is at 20.
      at = payload + length - 2;
    }
    // The segment limit ran out before the scan, so a later segment could still hold XMP or IPTC.
    if (!scan) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (dirs) {
    // A TIFF keeps these blocks as ordinary IFD0 fields, so the JPEG segment checks above cannot
    // see them. The EXIF block of a JPEG is tested the same way.
    for (std::uint16_t tag : {kTagXmp, kTagIptc, kTagPhotoshop})
      if (dirs->find(Ifd::Primary, tag) != nullptr) return std::nullopt;
    // An Exif directory that would not parse: ExifTool may still read some of it.
    if (dirs->find(Ifd::Primary, kTagExifIfd) != nullptr && dirs->fields(Ifd::Exif).empty())
      return std::nullopt;
  }
  // A JPEG without an EXIF block arrives here with dirs empty. The result is then a filled outer
  // optional around an empty inner one, which callers read as a file known to have no EXIF.
  return dirs;
}

// A text ExifTool may print as a JSON number, unless it reads back the same
// (a plain integer: camera serial numbers are often digits alone).
bool numeric_looking(std::string_view s) {
  // Up to 15 digits without a leading zero count as plain, and so does a single 0. So 12345 gives
  // false, while 007, 1.50, 1e5 and a run of 16 digits give true.
  const bool plain_integer = s.size() <= 15 && s.find_first_not_of("0123456789") == s.npos &&
                             (s.size() == 1 || s.front() != '0');
  if (plain_integer) return false;
  // Without a digit the text is no number, so a lone "-" or "e" gives false. The test is wide on
  // purpose of caution: 2024-01-02 gives true and merely costs an ExifTool read.
  bool digit = false;
  for (char c : s) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E')
      return false;
  }
  return digit;
}

bool item_edges_blank(std::string_view s) {
  return s.empty() || s.front() == ' ' || s.back() == ' ';
}

bool exif_date(std::string_view s) {
  // Each d stands for one digit and every other character must match itself. Ranges are not
  // checked, so 0000:00:00 00:00:00 passes.
  constexpr std::string_view shape = "dddd:dd:dd dd:dd:dd";
  if (s.size() != shape.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (shape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != shape[i]) return false;
  return true;
}

// The text ExifTool prints for an ASCII field, when it is plain: printable
// ASCII without edge spaces, not mistakable for a JSON number.
std::optional<std::string> plain_text(const TiffField& f, bool date) {
  // ASCII fields count bytes, so the stored value must be exactly as long as the count says.
  if (f.type != kTiffAscii || f.value.size() != f.count) return std::nullopt;
  auto strings = f.ascii_strings();
  if (!strings || strings->empty()) return std::nullopt;
  // Only the first string of the field is judged and returned.
  const std::string& s = strings->front();
  if (s.empty() || s.front() == ' ' || s.back() == ' ' || numeric_looking(s)) return std::nullopt;
  for (char c : s)
    if (c < 0x20 || c > 0x7e) return std::nullopt;
  if (date && !exif_date(s)) return std::nullopt;
  return s;
}


// The standard XMP packet of a JPEG whose XMP lies there alone: no extended
// XMP, no second packet, no Photoshop resource of XMP and no trailer after the
// image. Outer none: ExifTool's to read; inner none: the file has no XMP.
std::optional<std::optional<std::string>> jpeg_xmp_packet(const ByteSource& src) {
  constexpr std::string_view kXmpSig = "http://ns.adobe.com/xap/1.0/";
  std::array<std::uint8_t, 2> head{}, tail{};
  if (!src.read_at(0, head) || head[0] != 0xFF || head[1] != 0xD8) return std::nullopt;
  // The size test keeps the two end bytes from overlapping the two start bytes. The file must then
  // finish on the end-of-image marker.
  if (src.size() < 4 || !src.read_at(src.size() - 2, tail) || tail[0] != 0xFF || tail[1] != 0xD9)
    return std::nullopt;
  std::optional<std::string> packet;
  std::uint64_t at = 2;
  // Follows the same marker rules as exif_only, so a change to one walk usually belongs in the
  // other. The limit is the same too, and running out of it gives none.
  for (int n = 0; n < kMaxJpegSegments; ++n) {
    std::array<std::uint8_t, 2> marker{};
    if (!src.read_at(at, marker) || marker[0] != 0xFF) return std::nullopt;
    if (marker[1] == 0xFF) {
      ++at;
      continue;
    }
    const std::uint8_t m = marker[1];
    // Once the header is done, an empty packet still gives a filled outer optional: the walk
    // succeeded and found no XMP.
    if (m == 0xDA || m == 0xD9) return packet;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      at += 2;
      continue;
    }
    std::array<std::uint8_t, 2> len{};
    if (!src.read_at(at + 2, len)) return std::nullopt;
    const std::uint32_t length = std::uint32_t(len[0]) << 8 | len[1];
    if (length < 2) return std::nullopt;
    const std::uint64_t payload = at + 4;
    // Both segment kinds are read whole, at most 65,533 bytes, because the signature decides what
    // they are. An EXIF block is accepted and skipped here, as it holds no packet.
    if (m == 0xE1 || m == 0xED) {
      std::string body(length - 2, '\0');
      if (!src.read_at(payload, std::span(reinterpret_cast<std::uint8_t*>(body.data()),
                                          body.size())))
        return std::nullopt;
      if (m == 0xED) {
        // Photoshop resources may carry XMP of their own (resource 0x0424).
        constexpr std::string_view kPs = "Photoshop 3.0";
        if (!body.starts_with(kPs)) return std::nullopt;
        // Skips the signature and the zero byte that ends it, which puts the first resource at
        // offset 14.
        std::size_t p = kPs.size() + 1;
        // Twelve bytes is the smallest resource header: 4 for the mark, 2 for the id, 2 for an
        // empty padded name and 4 for the size. A longer name needs the second bounds check below.
        while (p + 12 <= body.size() && body.compare(p, 4, "8BIM") == 0) {
          const unsigned id = std::uint8_t(body[p + 4]) << 8 | std::uint8_t(body[p + 5]);
          if (id == 0x0424) return std::nullopt;
          std::size_t q = p + 6;
          const std::size_t name_len = std::uint8_t(body[q]);
          // The name has a length byte in front and the two together are padded to an even size: a
          // length of 0 takes 2 bytes, 3 takes 4, and 4 takes 6.
          q += (name_len + 2) & ~std::size_t{1};
          if (q + 4 > body.size()) return std::nullopt;
          const std::size_t size = std::size_t(std::uint8_t(body[q])) << 24 |
                                   std::size_t(std::uint8_t(body[q + 1])) << 16 |
                                   std::size_t(std::uint8_t(body[q + 2])) << 8 |
                                   std::uint8_t(body[q + 3]);
          // Resource data is padded to an even size as well, so a size of 5 moves on by 6.
          p = q + 4 + ((size + 1) & ~std::size_t{1});
        }
        // Anything but zeros after the last resource means the list was not understood to its end,
        // and XMP could be hidden in the rest.
        if (p < body.size() && body.find_first_not_of('\0', p) != std::string::npos)
          return std::nullopt;
      } else if (body.size() > kXmpSig.size() && body.starts_with(kXmpSig) &&
                 body[kXmpSig.size()] == '\0') {
        // With two packets, which one counts is left to ExifTool.
        if (packet) return std::nullopt;
        packet = body.substr(kXmpSig.size() + 1);
      } else if (!body.starts_with(std::string_view("Exif\0", 5))) {
        return std::nullopt; // extended XMP and anything else
      }
    }
    at = payload + length - 2;
  }
  return std::nullopt;
}

// The record for tags that are all XMP texts, from the photo's packet or
// sidecar; none when any tag or the packet's shape is ExifTool's to read.
std::optional<TagRecord> xmp_record(const std::string& path, const std::vector<std::string>& tags,
                                    const std::optional<std::string>& packet) {
  // wanted and keys grow together, so the index that read_xmp_properties returns for a property
  // also finds its key.
  std::vector<XmpProperty> wanted;
  std::vector<std::string_view> keys;
  for (std::string_view tag : tags) {
    if (tag == "ExifTool:Error") continue;
    const XmpTag* known = nullptr;
    for (const XmpTag& t : kXmpTags)
      if (t.key == tag) known = &t;
    // One tag outside the XMP table rejects the whole record. A photo with a packet that is asked
    // for both a title and IFD0:Make therefore goes to ExifTool.
    if (known == nullptr) return std::nullopt;
    wanted.push_back(known->property);
    keys.push_back(known->key);
  }
  TagRecord record;
  record.path = path;
  record.reported = true;
  if (!packet) return record;
  const auto values = read_xmp_properties(*packet, wanted);
  if (!values) return std::nullopt;
  for (const auto& [at, items] : *values) {
    std::string joined;
    // Several items become one text, so Anna and Ben give "Anna, Ben". Digits alone, such as 2024,
    // are declined here although numeric_looking lets them pass, which makes this stricter than
    // plain_text.
    for (const std::string& item : items) {
      // ExifTool prints a number-like text as a JSON number, spelled its own way.
      if (numeric_looking(item) || item.find_first_not_of("0123456789") == item.npos)
        return std::nullopt;
      if (!joined.empty()) joined += ", ";
      joined += item;
    }
    if (items.empty() || item_edges_blank(joined)) return std::nullopt;
    record.fields[std::string(keys[at])] = std::move(joined);
  }
  return record;
}

} // namespace

std::optional<TagRecord> native_read_tags(const std::string& path,
                                          const std::vector<std::string>& tags,
                                          const ReadOptions& options) {
  // Extra arguments can change what ExifTool prints, so no native answer is tried with them.
  if (!options.extra_args.empty()) return std::nullopt;
  std::optional<TiffDirectories> dirs;
  try {
    if (options.use_sidecar) {
      const std::filesystem::path target = write_target_path(path);
      // A different target means the tags belong to a sidecar. If it exists, it alone supplies the
      // record and the photo is not opened; if it does not, ExifTool decides.
      if (target != std::filesystem::path(path)) {
        std::error_code ec;
        if (!std::filesystem::exists(target, ec)) return std::nullopt;
        return xmp_record(path, tags, read_user_file(target, kMaxSidecarBytes));
      }
    }
    FileSource src(path);
    // Goes on only with a packet in hand. In the other two cases, no XMP or a layout
    // jpeg_xmp_packet would not judge, exif_only walks the file again and makes its own decision.
    if (auto packet = jpeg_xmp_packet(src); packet && *packet)
      return xmp_record(path, tags, *packet);
    auto found = exif_only(src);
    if (!found) return std::nullopt;
    dirs = std::move(*found);
  } catch (const std::exception&) {
    return std::nullopt; // unreadable here: ExifTool words the error
  }
  TagRecord record;
  record.path = path;
  record.reported = true;
  for (std::string_view tag : tags) {
    // The suffix asks ExifTool for the unconverted value, but the field is stored without it:
    // ExifIFD:ISO# is recorded as ExifIFD:ISO.
    if (tag.ends_with('#')) tag.remove_suffix(1);
    const std::size_t colon = tag.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view group = tag.substr(0, colon);
    // Skipping leaves the field out of the record, which tells the caller that the tag is absent.
    // That differs from returning none, which hands over the whole file.
    if (group.starts_with("XMP") || group == "IPTC" || tag == "Composite:DateTimeOriginal")
      continue; // none in the file
    if (tag == "ExifTool:Error") continue;
    if (group == "GPS") {
      // GPS values are not decoded here. Without a pointer to a GPS directory they are surely
      // absent and can be skipped; with one, the file is ExifTool's.
      if (dirs && dirs->find(Ifd::Primary, kTagGps) != nullptr) return std::nullopt;
      continue;
    }
    if (tag == "ExifIFD:UserComment") {
      if (dirs && dirs->find(Ifd::Exif, kTagUserComment) != nullptr) return std::nullopt;
      continue;
    }
    if (tag == "ExifIFD:ISO") {
      const TiffField* f = dirs ? dirs->find(Ifd::Exif, kTagIso) : nullptr;
      if (f == nullptr) continue;
      // A missing ISO is skipped, but one that is present must be a single SHORT or LONG. A field
      // with two values is declined, not cut down to its first.
      auto v = f->first_unsigned();
      if (f->count != 1 || (f->type != kTiffShort && f->type != kTiffLong) || !v)
        return std::nullopt;
      record.fields[std::string(tag)] = std::to_string(*v);
      continue;
    }
    const TextTag* known = nullptr;
    for (const TextTag& t : kTextTags)
      if (t.key == tag) known = &t;
    if (known == nullptr) return std::nullopt;
    const TiffField* f = dirs ? dirs->find(known->ifd, known->tag) : nullptr;
    if (f == nullptr) continue;
    // The date flag adds the shape test for DateTimeOriginal, so a date written in another form
    // goes to ExifTool.
    auto text = plain_text(*f, known->tag == kTagDateTimeOriginal);
    if (!text) return std::nullopt;
    record.fields[std::string(tag)] = std::move(*text);
  }
  return record;
}

std::optional<std::uint32_t> native_tiff_orientation(const std::string& path) {
  try {
    FileSource src(path);
    std::array<std::uint8_t, 1> first{};
    // Lets in only files that start like a TIFF, because exif_only would accept a JPEG as well.
    if (!src.read_at(0, first) || (first[0] != 'I' && first[0] != 'M')) return std::nullopt;
    auto found = exif_only(src);
    // The outer optional is empty when the file was declined, the inner one when it has no EXIF;
    // neither can give an orientation.
    if (!found || !*found) return std::nullopt;
    const TiffDirectories& dirs = **found;
    if (dirs.find(Ifd::Primary, kTagLeafData) != nullptr) return std::nullopt;
    const TiffField* f = dirs.find(Ifd::Primary, kTagOrientation);
    if (f == nullptr || f->type != kTiffShort || f->count != 1) return std::nullopt;
    const auto v = f->first_unsigned();
    // Valid orientations run from 1 to 8, so a stored 0 or 9 gives none and not a made-up default.
    if (!v || *v < 1 || *v > 8) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
  } catch (const std::exception&) {
    return std::nullopt; // unreadable here: ExifTool has its say
  }
}

std::vector<TagRecord> read_tags_native_first(const std::filesystem::path& program,
                                              const std::vector<std::string>& paths,
                                              const std::vector<std::string>& tags,
                                              const ReadOptions& options) {
  // Declared before the loop so that it stays in place for every sidecar lookup and until the
  // function returns.
  const SidecarListingScope listing;
  std::vector<std::optional<TagRecord>> native(paths.size());
  std::vector<std::string> rest;
  std::vector<std::size_t> rest_at;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // With no tags named there is nothing to look up natively, so every path goes to ExifTool.
    if (!tags.empty()) native[i] = native_read_tags(paths[i], tags, options);
    if (!native[i]) {
      rest.push_back(paths[i]);
      rest_at.push_back(i);
    }
  }
  // Nothing was answered natively, so the original list is passed on and no merge is needed.
  if (rest.size() == paths.size()) return run_chunks_parallel(program, paths, tags, options);
  std::vector<TagRecord> read;
  try {
    read = run_chunks_parallel(program, rest, tags, options);
  } catch (const ReadError&) {
    // A read fails whole only when no path of it answers: the full read decides as before.
    return run_chunks_parallel(program, paths, tags, options);
  }
  // Restores the caller's order. If only b of a, b and c was native, rest_at is 0 and 2, and
  // read[1] lands in out[2]. This relies on read holding one record for each entry of rest, in the
  // same order.
  std::vector<TagRecord> out(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i)
    if (native[i]) out[i] = std::move(*native[i]);
  for (std::size_t k = 0; k < rest_at.size(); ++k)
    out[rest_at[k]] = std::move(read[k]);
  return out;
}

} // namespace lumora::exif
