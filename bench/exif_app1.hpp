#pragma once
// The EXIF segment the benchmarks' generated camera JPEGs carry, so every
// metadata reader sees a capture time as a camera writes it.
#include <cstdint>
#include <string>

namespace bench_fixture {

inline void put16be(std::string& s, unsigned v) { s += char(v >> 8), s += char(v & 0xFF); }

// APP1 with a little-endian TIFF: IFD0 pointing to an Exif IFD with DateTimeOriginal.
inline std::string exif_app1() {
  std::string t = "II*";
  t += '\0';
  auto u16 = [&](unsigned v) { t += char(v & 0xFF), t += char(v >> 8); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  u32(8);
  u16(1);
  u16(0x8769), u16(4), u32(1), u32(26);
  u32(0);
  u16(1);
  u16(0x9003), u16(2), u32(20), u32(44);
  u32(0);
  t += "2024:05:06 07:08:09";
  t += '\0';
  std::string payload = std::string("Exif\0\0", 6) + t;
  std::string seg = "\xFF\xE1";
  put16be(seg, unsigned(payload.size() + 2));
  return seg + payload;
}

} // namespace bench_fixture
