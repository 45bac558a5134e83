// Radiance RGBE (.hdr): flat, old-style and adaptive run-length scanlines.
#include <cmath>
#include <cstring>

#include "imaging/codec.hpp"
#include "imaging/decode_gate.hpp"

namespace lumora::imaging::detail {
namespace {

[[noreturn]] void fail(const std::string& why) { throw DecodeError("hdr: " + why); }

} // namespace

FloatImage decode_hdr(Bytes data, DecodeBudget& budget) {
  std::size_t pos = 0;
  // Returns the next header line without its newline and steps past it. A line that the data ends
  // before closing is an error, so pos stays within the data afterwards.
  auto line = [&]() {
    std::string out;
    while (pos < data.size() && data[pos] != '\n') {
      out.push_back(static_cast<char>(data[pos++]));
      if (out.size() > 4096) fail("header line too long");
    }
    if (pos >= data.size()) fail("truncated header");
    ++pos;
    return out;
  };
  std::string first = line();
  if (first.rfind("#?", 0) != 0) fail("not a Radiance file");
  for (;;) {
    std::string l = line();
    // An empty line ends the header. Variables other than FORMAT are skipped, and a file that
    // names no format is taken as RGBE.
    if (l.empty()) break;
    if (l.rfind("FORMAT=", 0) == 0 && l != "FORMAT=32-bit_rle_rgbe") fail("unsupported " + l);
  }
  std::string res = line();
  char ya[3] = {}, xa[3] = {};
  unsigned long long h = 0, w = 0;
  // Accepts rows stored top to bottom and pixels left to right, as in "-Y 480 +X 640"; the other
  // axis orders are refused. %2s plus its terminator fills the 3-byte arrays.
  if (std::sscanf(res.c_str(), "%2s %llu %2s %llu", ya, &h, xa, &w) != 4 ||
      std::strcmp(ya, "-Y") != 0 || std::strcmp(xa, "+X") != 0) {
    fail("unsupported resolution line");
  }
  if (w == 0 || h == 0) fail("empty image");
  budget.reserve_pixels(w, h, 3 * sizeof(float));
  budget.reserve(w * 4);
  const DecodeGate::Pass pass = enter_decode_gate(w, h, 3 * sizeof(float));
  FloatImage out{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 3, {}};
  out.samples.resize(std::size_t(w) * h * 3);
  std::vector<std::uint8_t> scan(std::size_t(w) * 4);
  auto byte = [&]() -> std::uint8_t {
    if (pos >= data.size()) fail("truncated image data");
    return data[pos++];
  };
  for (std::uint64_t y = 0; y < h; ++y) {
    // Each scanline picks its own coding. The adaptive one starts with 2, 2 and the width in two
    // bytes: 1000 is stored as 3, 232. Widths outside 8 to 32767 cannot use it.
    bool adaptive = w >= 8 && w < 32768 && data.size() - pos >= 4 && data[pos] == 2 &&
                    data[pos + 1] == 2 && !(data[pos + 2] & 0x80);
    if (adaptive) {
      if ((std::uint64_t(data[pos + 2]) << 8 | data[pos + 3]) != w) fail("scanline width mismatch");
      pos += 4;
      // The four components are stored one after another, each as a full row, and are interleaved
      // again in scan.
      for (int c = 0; c < 4; ++c) {
        std::uint64_t x = 0;
        while (x < w) {
          unsigned n = byte();
          // A count above 128 is a run: 131 followed by 7 writes three 7s. Up to 128 it is the
          // number of literal bytes that follow.
          if (n > 128) {
            n -= 128;
            std::uint8_t v = byte();
            if (n > w - x) fail("run past the end of a scanline");
            for (unsigned k = 0; k < n; ++k)
              scan[(x++) * 4 + c] = v;
          } else {
            if (n == 0 || n > w - x) fail("bad scanline data");
            for (unsigned k = 0; k < n; ++k)
              scan[(x++) * 4 + c] = byte();
          }
        }
      }
    } else {
      std::uint64_t x = 0;
      int shift = 0;
      while (x < w) {
        // Braced initialisers are evaluated left to right, so the bytes are taken in file order.
        std::uint8_t px[4] = {byte(), byte(), byte(), byte()};
        // A pixel of 1, 1, 1 repeats the one before it, so it cannot come first. Repeats in a row
        // supply higher bytes of the count: 4 and then 1 add 4 + 256 = 260 pixels.
        if (px[0] == 1 && px[1] == 1 && px[2] == 1) {
          if (x == 0 || shift > 24) fail("bad run in old-style scanline");
          std::uint64_t n = std::uint64_t(px[3]) << shift;
          if (n > w - x) fail("run past the end of a scanline");
          for (std::uint64_t k = 0; k < n; ++k, ++x)
            std::memcpy(&scan[x * 4], &scan[(x - 1) * 4], 4);
          shift += 8;
        } else {
          std::memcpy(&scan[x * 4], px, 4);
          ++x;
          shift = 0;
        }
      }
    }
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::uint8_t* s = &scan[x * 4];
      float* d = out.samples.data() + (y * w + x) * 3;
      // The three colours share one exponent, biased by 128; the further 8 turns byte mantissas
      // into fractions. A byte of 128 with exponent 129 gives 128 × 2^-7 = 1.0. Exponent 0 means
      // black.
      float f = s[3] == 0 ? 0.0f : std::ldexp(1.0f, int(s[3]) - (128 + 8));
      d[0] = s[0] * f, d[1] = s[1] * f, d[2] = s[2] * f;
    }
  }
  return out;
}

} // namespace lumora::imaging::detail
