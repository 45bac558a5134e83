#pragma once
// A QR code drawn as an SVG document of our own over the encoder's module
// matrix: level M, the smallest version that fits, a 4-module quiet zone, at
// most 240 pixels a side.
#include <string>
#include <string_view>

namespace lumora::catalog_sync {

// Throws CommandError with the encoder's reason: "data too long" when no
// version holds the text.
std::string qr_svg(std::string_view text);

} // namespace lumora::catalog_sync
