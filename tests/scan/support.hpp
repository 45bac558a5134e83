#pragma once
// Photos for the folder scan tests: camera-like JPEGs with EXIF dates and an
// optional XMP packet, written where a test wants them.
#include <filesystem>
#include <string>

#include "fixtures.hpp"

namespace lumora::scan_test {

namespace fs = std::filesystem;
namespace fx = imaging::fixtures;
using fx::Bytes;

// An XMP packet with the given properties inside its rdf:Description.
inline std::string xmp_packet(const std::string& attributes, const std::string& elements = {}) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description " + attributes + ">" +
         elements + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// A segment inserted right after the JPEG's SOI marker.
inline Bytes with_segment(Bytes jpeg, std::uint8_t marker, const Bytes& payload) {
  Bytes seg = {0xFF, marker, std::uint8_t((payload.size() + 2) >> 8),
               std::uint8_t((payload.size() + 2) & 0xFF)};
  seg.insert(seg.end(), payload.begin(), payload.end());
  jpeg.insert(jpeg.begin() + 2, seg.begin(), seg.end());
  return jpeg;
}

inline Bytes with_xmp(Bytes jpeg, const std::string& packet) {
  std::string payload = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + packet;
  return with_segment(std::move(jpeg), 0xE1, Bytes(payload.begin(), payload.end()));
}

// A 4x4 JPEG taken at date (with sub-seconds), optionally with XMP and with
// filler APP2 segments of filler_bytes in all before the EXIF.
inline Bytes camera_jpeg(const std::string& date, const std::string& subsec = {},
                         const std::string& xmp = {}, std::size_t filler_bytes = 0) {
  Bytes jpg =
      fx::jpeg(4, 4, Bytes(4 * 4 * 3, 128),
               fx::exif_block({.orientation = 1, .exif_entries = fx::date_entries(date, subsec)}));
  if (!xmp.empty()) jpg = with_xmp(std::move(jpg), xmp);
  while (filler_bytes > 0) {
    const std::size_t n = std::min<std::size_t>(filler_bytes, 65000);
    jpg = with_segment(std::move(jpg), 0xE2, Bytes(n, 0x20));
    filler_bytes -= n;
  }
  return jpg;
}

} // namespace lumora::scan_test
