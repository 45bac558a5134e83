// The PNM family: P1 to P6 (plain and raw bitmaps, grey maps and pixmaps) and P7 (PAM).
#include <cctype>

#include "imaging/codec.hpp"
#include "imaging/decode_gate.hpp"

namespace lumora::imaging::detail {
namespace {

[[noreturn]] void fail(const std::string& why) { throw DecodeError("pnm: " + why); }

// Cursor over the file's text parts. It starts at 2, just past the 'P' and the kind digit, and the
// sample loops carry on from where the header left it.
struct Tokens {
  Bytes data;
  std::size_t pos = 2;

  void skip_space() {
    while (pos < data.size()) {
      if (data[pos] == '#') {
        // Stops on the line end itself, which the next turn of the outer loop skips as white
        // space.
        while (pos < data.size() && data[pos] != '\n' && data[pos] != '\r')
          ++pos;
      } else if (std::isspace(data[pos])) {
        ++pos;
      } else {
        break;
      }
    }
  }
  // Returns an empty string at the end of the data, which the P7 header loop takes as a truncated
  // header. The 65th character of a token fails.
  std::string word() {
    skip_space();
    std::string out;
    while (pos < data.size() && !std::isspace(data[pos]) && data[pos] != '#') {
      out.push_back(static_cast<char>(data[pos++]));
      if (out.size() > 64) fail("header token too long");
    }
    return out;
  }
  std::uint64_t number() {
    skip_space();
    std::uint64_t v = 0;
    std::size_t start = pos;
    // v is at most 4294967295 before each multiplication, so the 64-bit value cannot wrap before
    // the range check. The first non-digit ends the number and is left unread.
    while (pos < data.size() && data[pos] >= '0' && data[pos] <= '9') {
      v = v * 10 + (data[pos++] - '0');
      if (v > UINT32_MAX) fail("number out of range");
    }
    if (pos == start) fail(pos >= data.size() ? "truncated file" : "expected a number");
    return v;
  }
};

} // namespace

// Reads the header into w, h, maxval and depth, charges the budget, enters the gate and then fills
// the image with one of four loops: packed bits, bitmap digits, binary samples or decimal samples.
// P7 differs from P5 and P6 only in its header, and shares their binary loop.
DecodedImage decode_pnm(Bytes data, DecodeBudget& budget) {
  if (data.size() < 2 || data[0] != 'P' || data[1] < '1' || data[1] > '7') fail("not a PNM file");
  const char kind = static_cast<char>(data[1]);
  Tokens t{data};
  std::uint64_t w = 0, h = 0, maxval = 1, depth = 1;
  if (kind == '7') {
    bool have_w = false, have_h = false, have_depth = false, have_max = false;
    // Fields may come in any order, and a repeated one overwrites the earlier value.
    for (;;) {
      std::string key = t.word();
      if (key.empty()) fail("truncated header");
      if (key == "ENDHDR") break;
      // The tuple type is skipped to the end of its line; DEPTH alone picks the layout.
      if (key == "TUPLTYPE") {
        while (t.pos < data.size() && data[t.pos] != '\n')
          ++t.pos;
        continue;
      }
      std::uint64_t v = t.number();
      if (key == "WIDTH")
        w = v, have_w = true;
      else if (key == "HEIGHT")
        h = v, have_h = true;
      else if (key == "DEPTH")
        depth = v, have_depth = true;
      else if (key == "MAXVAL")
        maxval = v, have_max = true;
      else
        fail("unknown header field " + key);
    }
    if (!have_w || !have_h || !have_depth || !have_max) fail("incomplete header");
    if (depth < 1 || depth > 4) fail("unsupported depth " + std::to_string(depth));
  } else {
    w = t.number();
    h = t.number();
    // Bitmaps carry no maximum value in their header, so maxval keeps its initial 1.
    if (kind != '1' && kind != '4') maxval = t.number();
    depth = (kind == '3' || kind == '6') ? 3 : 1;
  }
  if (w == 0 || h == 0) fail("empty image");
  if (maxval == 0 || maxval > 65535) fail("invalid maximum value");
  const bool wide = maxval > 255;
  const bool raw = kind >= '4';
  // Raw data starts after exactly one white-space character.
  if (raw) {
    if (t.pos >= data.size()) fail("truncated file");
    ++t.pos;
  }
  // Comes before the product below, since w and h can each be as large as 4294967295 here.
  budget.check_dimensions(w, h);
  const std::uint64_t samples = w * h * depth;
  if (raw) {
    // P4 rows are padded to whole bytes, so a width of 10 takes 2 bytes per row. This check lets
    // the raw loops index the data without testing for its end.
    std::uint64_t need = kind == '4' ? (w + 7) / 8 * h : samples * (wide ? 2 : 1);
    if (data.size() - t.pos < need) fail("truncated image data");
  }
  static constexpr PixelLayout k8[] = {PixelLayout::Grey8, PixelLayout::GreyAlpha8,
                                       PixelLayout::Rgb8, PixelLayout::Rgba8};
  static constexpr PixelLayout k16[] = {PixelLayout::Grey16, PixelLayout::GreyAlpha16,
                                        PixelLayout::Rgb16, PixelLayout::Rgba16};
  budget.reserve_pixels(w, h, depth * (wide ? 2 : 1));
  // 16-bit pixels are copied to 8-bit for every rendition while they are still held.
  const DecodeGate::Pass pass = enter_decode_gate(w, h, depth * (wide ? 2 + 1 : 1));
  DecodedImage img = make_image(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                wide ? k16[depth - 1] : k8[depth - 1]);
  const std::uint64_t full = wide ? 65535 : 255;
  // Stretches 0..maxval to the full 8- or 16-bit range, rounding to nearest. With maxval 15, a
  // sample of 7 gives (7 * 255 + 7) / 15 = 119; with maxval 255 samples stay as they are.
  auto put = [&](std::uint64_t i, std::uint64_t v) {
    if (v > maxval) fail("sample above the maximum value");
    std::uint64_t scaled = (v * full + maxval / 2) / maxval;
    if (wide)
      img.samples16[i] = static_cast<std::uint16_t>(scaled);
    else
      img.samples8[i] = static_cast<std::uint8_t>(scaled);
  };
  if (kind == '4') {
    const std::uint64_t row = (w + 7) / 8;
    for (std::uint64_t y = 0; y < h; ++y) {
      for (std::uint64_t x = 0; x < w; ++x) {
        // The leftmost pixel is the highest bit and a set bit is black. Pixel x = 10 is in byte 1
        // of its row, shifted down by 5.
        bool black = (data[t.pos + y * row + x / 8] >> (7 - x % 8)) & 1;
        img.samples8[y * w + x] = black ? 0 : 255;
      }
    }
  } else if (kind == '1') {
    // Bitmap digits may stand without spaces between them, so they are taken one character at a
    // time; number() would read "0110" as a single value.
    for (std::uint64_t i = 0; i < samples; ++i) {
      t.skip_space();
      if (t.pos >= data.size()) fail("truncated image data");
      char ch = static_cast<char>(data[t.pos++]);
      if (ch != '0' && ch != '1') fail("invalid bitmap sample");
      img.samples8[i] = ch == '1' ? 0 : 255;
    }
  } else if (raw) {
    for (std::uint64_t i = 0; i < samples; ++i) {
      const std::uint8_t* s = data.data() + t.pos + i * (wide ? 2 : 1);
      // Two-byte samples are stored high byte first: 0x01 0x2C is 300.
      put(i, wide ? (std::uint64_t(s[0]) << 8 | s[1]) : s[0]);
    }
  } else {
    // Plain samples have no fixed length to check beforehand, so data that ends early is noticed
    // by number() when it finds no digit.
    for (std::uint64_t i = 0; i < samples; ++i)
      put(i, t.number());
  }
  return img;
}

} // namespace lumora::imaging::detail
