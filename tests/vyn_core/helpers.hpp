#pragma once
// Byte builders for JPEG segments, resource blocks and IIM data.
#include <string>
#include <string_view>
#include <vector>

#include "fixtures.hpp"
#include "vyn/iim.hpp"
#include "vyn/stamp.hpp"
#include "vyn/write_field.hpp"

namespace vyn::testing {

inline std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

inline std::string segment(unsigned char marker, std::string_view payload) {
  std::string s = {'\xFF', static_cast<char>(marker), static_cast<char>((payload.size() + 2) >> 8),
                   static_cast<char>((payload.size() + 2) & 0xFF)};
  s += payload;
  return s;
}
inline std::string xmp_segment(std::string_view packet) {
  return segment(0xE1, std::string(kXmpSignature) + std::string(packet));
}
inline std::string exif_segment(const lumora::imaging::fixtures::Bytes& tiff) {
  return segment(0xE1, std::string("Exif\0\0", 6) + str(tiff));
}
inline std::string app0() {
  return segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
}

// The bytes a real encoder writes after the headers, from a tiny real JPEG.
inline std::string image_data() {
  static const std::string data = [] {
    std::string j =
        str(lumora::imaging::fixtures::jpeg(8, 8, lumora::imaging::fixtures::Bytes(192, 90)));
    return j.substr(walk_jpeg_segments(j).end);
  }();
  return data;
}
// SOI, the given segments, then a real image.
inline std::string jpeg_with(const std::vector<std::string>& segments) {
  std::string j = "\xFF\xD8";
  for (const auto& s : segments)
    j += s;
  return j + image_data();
}

inline std::string iim(const std::vector<IimDataset>& d) { return str(write_iim_datasets(d)); }
inline IimDataset ds(int record, int dataset, std::string_view data) {
  return {static_cast<std::uint8_t>(record), static_cast<std::uint8_t>(dataset),
          Bytes(data.begin(), data.end())};
}
inline Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The positions of every segment as (marker, payload) in file order.
inline std::vector<std::pair<int, std::string>> segments_of(std::string_view jpeg) {
  std::vector<std::pair<int, std::string>> out;
  for (const auto& s : walk_jpeg_segments(jpeg).segments)
    out.emplace_back(s.marker, std::string(s.payload));
  return out;
}

} // namespace vyn::testing
