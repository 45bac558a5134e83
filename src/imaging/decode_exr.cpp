// OpenEXR through the library's RGBA interface; the result is linear light.
#include <cstring>
#include <mutex>

#include <IexBaseExc.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include "imaging/codec.hpp"
#include "imaging/decode_gate.hpp"

namespace lumora::imaging::detail {
namespace {

// Serves the library's reads out of bytes already in memory. A seek takes any position unchecked;
// it is the next read that refuses one past the end.
class MemoryStream : public Imf::IStream {
public:
  explicit MemoryStream(Bytes data) : Imf::IStream("memory"), data_(data) {}
  bool read(char c[], int n) override {
    // The inner min stops the unsigned subtraction from wrapping after a seek past the end: with
    // 100 bytes and pos_ at 120 it leaves 100 - 100 = 0, so a read of 1 byte throws.
    if (n < 0 || static_cast<std::uint64_t>(n) > data_.size() - std::min(pos_, data_.size())) {
      throw IEX_NAMESPACE::InputExc("Unexpected end of file.");
    }
    std::memcpy(c, data_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    // Tells whether bytes remain after this read, not whether it worked: a read that ends exactly
    // on the last byte returns false, and a failed one throws.
    return pos_ < data_.size();
  }
  std::uint64_t tellg() override { return pos_; }
  void seekg(std::uint64_t pos) override { pos_ = pos; }

private:
  Bytes data_;
  std::uint64_t pos_ = 0;
};

} // namespace

FloatImage decode_exr(Bytes data, DecodeBudget& budget) {
  // The library's own header checks then refuse absurd sizes before it allocates tables.
  static std::once_flag once;
  // These limits are global to the library, so they are set once per process; threads that arrive
  // together wait here until they are in place.
  std::call_once(once, [] {
    Imf::Header::setMaxImageSize(static_cast<int>(kGenericLimits.max_width),
                                 static_cast<int>(kGenericLimits.max_height));
    Imf::Header::setMaxTileSize(static_cast<int>(kGenericLimits.max_width),
                                static_cast<int>(kGenericLimits.max_height));
  });
  try {
    MemoryStream stream(data);
    Imf::RgbaInputFile file(stream, 0);
    const Imath::Box2i win = file.dataWindow();
    // Window bounds are inclusive, hence the + 1: min.x -10 and max.x 9 make 20 columns. Widening
    // to 64 bits first keeps extreme bounds from overflowing int.
    const std::int64_t w = std::int64_t(win.max.x) - win.min.x + 1;
    const std::int64_t h = std::int64_t(win.max.y) - win.min.y + 1;
    if (w <= 0 || h <= 0) throw DecodeError("exr: empty data window");
    // Both copies of the image are alive during the conversion below: 8 bytes of halves and 16 of
    // floats, so 24 bytes per pixel.
    budget.reserve_pixels(w, h, sizeof(Imf::Rgba) + 4 * sizeof(float));
    const DecodeGate::Pass pass = enter_decode_gate(w, h, sizeof(Imf::Rgba) + 4 * sizeof(float));
    std::vector<Imf::Rgba> halves(static_cast<std::size_t>(w * h));
    // The frame buffer is addressed by absolute pixel coordinates.
    Imf::Rgba* origin = halves.data() - (std::int64_t(win.min.x) + std::int64_t(win.min.y) * w);
    // Strides count pixels here, not bytes: 1 between columns, w between rows.
    file.setFrameBuffer(origin, 1, static_cast<std::size_t>(w));
    file.readPixels(win.min.y, win.max.y);
    FloatImage out{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 4, {}};
    out.samples.resize(halves.size() * 4);
    for (std::size_t p = 0; p < halves.size(); ++p) {
      out.samples[p * 4] = halves[p].r;
      out.samples[p * 4 + 1] = halves[p].g;
      out.samples[p * 4 + 2] = halves[p].b;
      out.samples[p * 4 + 3] = halves[p].a;
    }
    return out;
  } catch (const DecodeError&) {
    // Passed on as it is, so that the handler below does not add a second "exr: " prefix.
    throw;
  } catch (const std::exception& e) {
    throw DecodeError(std::string("exr: ") + e.what());
  }
}

} // namespace lumora::imaging::detail
