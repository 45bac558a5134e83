/*
 * Feeds one fuzz input to the metadata parsers and writers and returns a text naming the first
 * broken property, or an empty string if none was found. run_input picks a runner by the first
 * byte. The runners build on each other: IIM data is wrapped into a resource block for run_irb,
 * and the XMP, resource block and TIFF runners wrap their bytes into a JPEG for run_jpeg. Calls
 * cast to void are made just to see that they return.
 */
#include "fuzz_entry.hpp"

#include <vector>

#include "vyn/carry.hpp"
#include "vyn/iim.hpp"
#include "vyn/merge.hpp"
#include "vyn/stamp.hpp"
#include "vyn/text.hpp"

namespace vyn::fuzzing {
namespace {

using Kind = JpegMergeOutcome::Kind;

// Lists, escapes, a contact field, a blank removal and IIM twins.
const std::vector<WriteField> kFields = {
    {"XMP-iptcExt:PersonInImage", "Ann Lee, Bo Berg", true},
    {"XMP-dc:Description", "Caption & <more>", false},
    {"XMP-dc:Subject", "a, b", true},
    {"XMP-iptcCore:CreatorCity", "Oslo", false},
    {"XMP-photoshop:DateCreated", "", false},
};
const std::vector<WriteField> kStampFields = {{"XMP-iptcExt:PersonInImage", "Ann Lee", true},
                                              {"XMP-photoshop:City", "Oslo", false}};

std::string text(const Bytes& b) { return {b.begin(), b.end()}; }

// The two length bytes count themselves, so the payload can be at most 65535 - 2 = 65533 bytes and
// is cut there. A payload of 300 gives 302, written as 01 2E.
std::string segment(unsigned char marker, std::string_view payload) {
  if (payload.size() > 65533) payload = payload.substr(0, 65533);
  std::string s = {'\xFF', static_cast<char>(marker), static_cast<char>((payload.size() + 2) >> 8),
                   static_cast<char>((payload.size() + 2) & 0xFF)};
  return s.append(payload);
}
// SOI, one segment, then an end of image where the scan would be.
std::string jpeg_around(const std::string& segment) { return "\xFF\xD8" + segment + "\xFF\xD9"; }

// A successful answer must itself be a JPEG whose headers walk cleanly.
bool walks(std::string_view jpeg) {
  return jpeg.size() >= 4 && jpeg.starts_with("\xFF\xD8") && !walk_jpeg_segments(jpeg).failed;
}

// The file after a writer applied the outcome; "" when there is none.
std::string applied(std::string_view file, const JpegMergeOutcome& o) {
  if (o.kind == Kind::Rewrite) return text(o.bytes);
  // Patches overwrite as many bytes as they bring, so the length stays the same as long as they
  // lie inside the file. With no patches the input comes back unchanged.
  std::string out(file);
  for (const auto& p : o.patches)
    out.replace(p.offset, p.bytes.size(), text(p.bytes));
  return out;
}

// whole_file is false for a prefix, which is checked for a sound answer but not for repeated
// writing.
std::string check_merge(std::string_view input, bool whole_file) {
  JpegMergeOutcome o = merge_fields_into_jpeg(input, kFields);
  // Refusing the input is allowed, as long as the failure carries an error.
  if (o.kind == Kind::Failed) return o.error.empty() ? "failure without a code" : "";
  if (o.kind == Kind::Rewrite && !walks(text(o.bytes))) return "merge made an unwalkable JPEG";
  if (o.kind == Kind::InPlace) {
    // Must come before applied(), where replace would throw for an offset beyond the end.
    if (o.patches.size() != 1 || o.patches[0].offset + o.patches[0].bytes.size() > input.size())
      return "patch outside the file";
    if (!walks(applied(input, o))) return "patch made an unwalkable JPEG";
  }
  if (!whole_file || o.kind == Kind::Unchanged) return "";
  // Once the fields are in, writing them again must settle on fixed bytes.
  const std::string once = applied(input, o);
  // The second write may still differ from the first; only the third has to leave the bytes as
  // they are.
  JpegMergeOutcome second = merge_fields_into_jpeg(once, kFields);
  if (second.kind == Kind::Failed) return "a merged file refused the same fields: " + second.error;
  const std::string twice = applied(once, second);
  JpegMergeOutcome third = merge_fields_into_jpeg(twice, kFields);
  if (third.kind == Kind::Failed || applied(twice, third) != twice)
    return "a third write changed the file";
  return "";
}

std::string run_jpeg(std::string_view b) {
  // Taken before stamping, because a stamp must refuse a file whose headers do not walk, besides
  // producing one that does.
  const bool input_walks = walks(b);
  (void)walk_jpeg_segments(b);
  auto s = stamp_xmp_into_jpeg(b, kStampFields);
  if (s.ok() && !walks(text(s->bytes))) return "stamp made an unwalkable JPEG";
  if (s.ok() && !input_walks) return "stamp accepted an unwalkable JPEG";
  if (std::string p = check_merge(b, true); !p.empty()) return p;
  // The writer first offers a prefix; every answer but a rewrite holds for the whole file.
  if (std::string p = check_merge(b.substr(0, b.size() / 2), false); !p.empty()) return p;
  (void)carry_date_created(b, kFields);
  return "";
}

std::string run_xmp(std::string_view b) {
  auto m = merge_xmp_packet(b, kFields);
  // Invalid UTF-8 in the result counts only when the input was valid, since bad bytes may have
  // come in with it.
  if (m.ok() && m->has_value() && !is_valid_utf8(**m) && is_valid_utf8(b))
    return "merge made invalid UTF-8";
  (void)append_fields_to_packet(b, kStampFields);
  (void)strip_packet_padding(b);
  (void)set_packet_padding(b, 333);
  (void)trim_unicode_white_space(b);
  const std::string sig(kXmpSignature);
  return run_jpeg(jpeg_around(segment(0xE1, sig + std::string(b))));
}

std::string run_irb(std::string_view b) {
  auto r = parse_photoshop_irb(b);
  if (r.ok()) {
    // Compares the parsed forms, not the bytes, so the writer is free to lay out the block
    // differently from the input.
    auto again = parse_photoshop_irb(as_text(write_photoshop_irb(*r)));
    if (!again.ok() || *again != *r) return "resource block did not read back after writing";
  }
  auto m = merge_iim_into_app13(b, kFields);
  if (m.ok() && m->kind == IimMerge::Kind::NewPayload && !parse_photoshop_irb(as_text(m->payload)))
    return "IIM merge made an unreadable block";
  return run_jpeg(jpeg_around(segment(0xED, b)));
}

std::string run_iim(std::string_view b) {
  auto d = parse_iim_datasets(b);
  if (d.ok()) {
    // What parses must survive our own writer and parse back the same.
    auto again = parse_iim_datasets(as_text(write_iim_datasets(*d)));
    if (!again.ok() || *again != *d) return "IIM did not read back after writing";
  }
  // Puts the raw bytes, parsed or not, into an IPTC resource with an empty name, so that damaged
  // IIM also reaches the merge and the JPEG code.
  Bytes data(b.begin(), b.end());
  std::string block = text(write_photoshop_irb({{kIptcResourceId, {}, data}}));
  return run_irb(block);
}

std::string run_tiff(std::string_view b) {
  (void)read_exif_date_time_original(b);
  (void)tiff_has_embedded_iptc(b);
  // The length 6 keeps the two NULs of the Exif signature, at which a plain literal would end.
  return run_jpeg(jpeg_around(segment(0xE1, std::string("Exif\0\0", 6) + std::string(b))));
}

} // namespace

// The counterpart of run_input: one byte for the kind, then the bytes that its runner receives.
std::string make_input(InputKind kind, std::string_view bytes) {
  return static_cast<char>(kind) + std::string(bytes);
}

std::string run_input(std::string_view data) {
  if (data.empty()) return "";
  std::string_view b = data.substr(1);
  try {
    // Goes through unsigned char because a byte from 0x80 up could be negative as a char, and so
    // would its remainder. The modulo lets any first byte choose a kind.
    switch (static_cast<InputKind>(static_cast<unsigned char>(data[0]) % kInputKinds)) {
    case InputKind::Jpeg: return run_jpeg(b);
    case InputKind::Xmp: return run_xmp(b);
    case InputKind::Irb: return run_irb(b);
    case InputKind::Iim: return run_iim(b);
    case InputKind::Tiff: return run_tiff(b);
    }
  } catch (const std::exception& e) {
    // A std::exception leaving the code under test is itself a finding, so it is returned as text
    // and not passed on.
    return std::string("escaped ") + e.what();
  }
  return "";
}

} // namespace vyn::fuzzing
