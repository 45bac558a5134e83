#pragma once
// Add-only stamping of fields into a JPEG's XMP and a new IPTC block.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyn/write_field.hpp"

namespace vyn {

// The 29-byte XMP signature that opens an XMP APP1 payload.
inline constexpr std::string_view kXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
inline constexpr std::string_view kExtendedXmpSignature = "http://ns.adobe.com/xmp/extension/";
inline constexpr std::size_t kMaxStampPacket = 65504;

struct StampResult {
  Bytes bytes;
  // The IIM block was too large for one APP13 segment and was left out; the
  // XMP holds every field. The caller logs it.
  bool iim_left_out = false;
};

Expected<StampResult> stamp_xmp_into_jpeg(std::string_view jpeg,
                                          const std::vector<WriteField>& fields);

struct RenderedProperties {
  std::string text;
  std::map<std::string, std::string> namespaces; // prefix -> URI, ascending
};
Expected<RenderedProperties> render_xmp_properties(const std::vector<WriteField>& fields);
Expected<std::string> build_new_xmp_packet(const std::vector<WriteField>& fields);
Expected<std::string> append_fields_to_packet(std::string_view packet,
                                              const std::vector<WriteField>& fields);

// A Photoshop resource block with the IIM of the fields and its MD5 digest;
// none when no field has an IIM twin with a value.
std::optional<Bytes> build_iim_block(const std::vector<WriteField>& fields);

void write_xmp_app1_segment(Bytes& out, std::string_view packet);
void write_app13_segment(Bytes& out, const Bytes& block);

// The packet header lines shared by every new packet, up to and including
// the rdf:RDF start tag and its line feed.
std::string xmp_packet_head();

// One APPn or COM segment, or the marker that ended the walk.
struct JpegSegment {
  std::uint8_t marker;
  std::size_t start, end; // end: one past the segment
  std::string_view payload;
};
struct JpegWalk {
  std::vector<JpegSegment> segments;
  std::size_t end = 0; // where the first marker that is not APPn or COM starts
  // A bad start byte, too few bytes, or a length that is short or runs past,
  // met after the segments listed.
  bool failed = false;
};
// The segment headers from offset 2 up to the first other marker.
JpegWalk walk_jpeg_segments(std::string_view jpeg);

bool is_xmp_segment(const JpegSegment& s);

// Index one past the ">" that ends the start tag whose text begins at or
// before from, skipping quoted runs; npos when the tag is not closed.
std::size_t start_tag_end(std::string_view text, std::size_t from);
bool is_photoshop_segment(const JpegSegment& s);

} // namespace vyn
