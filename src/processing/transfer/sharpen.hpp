#pragma once
// Output sharpening of a delivery copy: an unsharp mask on luminance at one of
// four levels, chosen per delivery after the copy is resized.
#include <cstdint>
#include <optional>
#include <string_view>

#include "imaging/decode.hpp"

namespace lumora::processing::transfer {

// 0 off, 1 low, 2 standard, 3 high.
using SharpenLevel = std::uint8_t;

struct SharpenSettings {
  float amount = 0;
  float threshold = 0; // in 8-bit luminance steps
};

// "off" or empty, "low", "standard", "high": trimmed, ASCII case ignored;
// nullopt for anything else (callers answer "invalid sharpen: {}").
std::optional<SharpenLevel> sharpen_level_parse(std::string_view text);
// The level's name as send recipes store it; levels above 3 count as high.
std::string_view sharpen_level_name(SharpenLevel level);
SharpenSettings sharpen_settings(SharpenLevel level);
// The blur radius (Gaussian sigma) for an image of this size.
float sharpen_radius(std::uint32_t width, std::uint32_t height);

// Level 0 returns the image untouched. Otherwise 8-bit RGB and RGBA are
// sharpened in place (alpha never changes) and every other layout comes back
// as 8-bit RGB, alpha dropped without compositing.
imaging::DecodedImage sharpen_for_output(imaging::DecodedImage image, SharpenLevel level);

} // namespace lumora::processing::transfer
