#pragma once
// Lossless still-image outputs of delivery copies: PNG and TIFF in memory,
// keeping the image's layout (depth and alpha).
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/decode.hpp"

namespace lumora::imaging {

class ImageEncodeError : public std::runtime_error {
public:
  explicit ImageEncodeError(const std::string& text) : std::runtime_error(text) {}
};

// Both throw ImageEncodeError for an image without pixels or a library failure.
std::vector<std::uint8_t> encode_png(const DecodedImage& image);
std::vector<std::uint8_t> encode_tiff(const DecodedImage& image);

} // namespace lumora::imaging
