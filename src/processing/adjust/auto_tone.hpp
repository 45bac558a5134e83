#pragma once
// Slider values computed from a photo's pixels: a complete automatic tone
// suggestion, and the white balance that makes a clicked patch neutral.
#include <optional>

#include "imaging/decode.hpp"
#include "processing/adjust/adjust.hpp"

namespace lumora::processing::adjust {

// Exposure, contrast, highlights, shadows, whites, blacks and vibrance from the
// luma histogram and mean saturation; every other value 0, the curve empty.
AdjustInput auto_tone(const imaging::Rgb8Image& image);

struct WhiteBalance {
  float temp = 0;
  float tint = 0;
};

// The temperature and tint that neutralise the patch around (x, y), given as
// fractions 0..1 of the width and height. Throws CommandError with the text
// the user reads for an empty image or a patch too dark or too bright.
WhiteBalance white_balance_at(const imaging::Rgb8Image& image, float x, float y);

// The patch's half side: max(min(w, h) / 150, 2).
unsigned white_balance_radius(unsigned width, unsigned height);

// The white balance of mean linear red, green and blue; none when they cannot
// be neutralised (too bright, too dark, or no red or blue at all).
std::optional<WhiteBalance> white_balance_of_means(double r, double g, double b);

} // namespace lumora::processing::adjust
