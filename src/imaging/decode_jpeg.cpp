/*
 * Decodes JPEG data through TurboJPEG into 8-bit grey or RGB, at full size or at a reduced scale
 * that the decoder produces directly. The header is read first, and the output size is settled
 * from it. Only then are the budget charged and the decode gate entered, so no pixel memory is
 * taken before both. CMYK images pass through a buffer of their own and are turned into RGB at the
 * end.
 */
#include <algorithm>
#include <memory>

#include <turbojpeg.h>

#include "imaging/codec.hpp"
#include "imaging/decode_gate.hpp"

namespace lumora::imaging::detail {

DecodedImage decode_jpeg(Bytes data, DecodeBudget& budget) {
  // A wanted side of 0 turns scaling off, and null means that the stored size is not reported.
  return decode_jpeg_scaled(data, budget, 0, nullptr);
}

DecodedImage decode_jpeg_scaled(Bytes data, DecodeBudget& budget, std::uint32_t min_long_side,
                                StoredSize* stored) {
  std::unique_ptr<void, decltype(&tjDestroy)> tj(tjInitDecompress(), tjDestroy);
  if (!tj) throw DecodeError("jpeg: cannot start the decoder");
  auto error = [&] { return DecodeError(std::string("jpeg: ") + tjGetErrorStr2(tj.get())); };
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), data.data(), static_cast<unsigned long>(data.size()), &width,
                          &height, &subsamp, &colorspace) != 0) {
    throw error();
  }
  budget.check_dimensions(width, height);
  // This is the size in the header, before scaling, and it is set even when decoding fails later.
  if (stored != nullptr) *stored = {std::uint32_t(width), std::uint32_t(height)};
  if (min_long_side > 0) {
    // The smallest n/8 scale whose longer side still reaches the wanted size.
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    const int long_side = std::max(width, height);
    int best_w = width, best_h = height;
    for (int i = 0; i < count; ++i) {
      const tjscalingfactor f = factors[i];
      // The library also offers enlarging factors, which are skipped.
      if (f.num > f.denom) continue;
      const int sw = TJSCALED(width, f), sh = TJSCALED(height, f);
      // The min keeps small images at full size instead of asking for more than they have. For
      // 4000 × 3000 and a wanted side of 1000, 2/8 gives 1000 × 750 and is chosen, as 1/8 reaches
      // only 500.
      if (std::max(sw, sh) >= std::min<std::int64_t>(min_long_side, long_side) &&
          std::int64_t(sw) * sh < std::int64_t(best_w) * best_h) {
        best_w = sw, best_h = sh;
      }
    }
    width = best_w, height = best_h;
  }
  const bool grey = colorspace == TJCS_GRAY;
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  const int pixel_format = grey ? TJPF_GRAY : cmyk ? TJPF_CMYK : TJPF_RGB;
  const int pixel_size = tjPixelSize[pixel_format];
  budget.reserve_pixels(width, height, pixel_size);
  // Room for libjpeg's working memory, which stays below one more copy of the output.
  budget.reserve_pixels(width, height, pixel_size);
  const DecodeGate::Pass pass = enter_decode_gate(width, height, 2 * pixel_size);

  DecodedImage img = make_image(width, height, grey ? PixelLayout::Grey8 : PixelLayout::Rgb8);
  std::vector<std::uint8_t> cmyk_buf;
  std::uint8_t* target = img.samples8.data();
  if (cmyk) {
    cmyk_buf.resize(std::size_t(width) * height * 4);
    target = cmyk_buf.data();
  }
  // Pitch 0 means tightly packed rows. A mere warning, such as for data that ends early, still
  // returns the image; the scan limit makes progressive files with excessive scans fail.
  if (tjDecompress2(tj.get(), data.data(), static_cast<unsigned long>(data.size()), target, width,
                    0, height, pixel_format, TJFLAG_ACCURATEDCT | TJFLAG_LIMITSCANS) != 0 &&
      tjGetErrorCode(tj.get()) != TJERR_WARNING) {
    throw error();
  }
  if (cmyk) {
    // Adobe writes CMYK JPEGs inverted (255 = no ink), which is what libjpeg hands back.
    for (std::size_t p = 0; p < std::size_t(width) * height; ++p) {
      const std::uint8_t* s = cmyk_buf.data() + p * 4;
      for (int k = 0; k < 3; ++k) {
        // With inverted inks, each colour is its ink value times black: 200 and 128 give 200 × 128
        // / 255 = 100.
        img.samples8[p * 3 + k] = static_cast<std::uint8_t>(unsigned(s[k]) * s[3] / 255);
      }
    }
  }
  return img;
}

} // namespace lumora::imaging::detail
