#pragma once
// Which ICC profile a rendered JPEG carries: the source's own (JPEG APP2
// segments, or resource 1039 of an RGB layered document), else the system's
// Adobe RGB (1998) profile for a JPEG that its EXIF marks as Adobe RGB.
// None of the lookups fails: any problem answers none or false.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "imaging/decode.hpp"

namespace lumora::imaging {

using IccProfile = std::vector<std::uint8_t>;

std::optional<IccProfile> output_icc_profile(const std::filesystem::path& source);
std::optional<IccProfile> read_source_icc_profile(const std::filesystem::path& source);
// EXIF InteroperabilityIndex "R03" in a file named .jpg or .jpeg.
bool is_adobe_rgb_tagged(const std::filesystem::path& source);
// Read once per process; none when no Adobe RGB profile is installed.
const std::optional<IccProfile>& system_adobe_rgb_profile();

// The installed profiles tried, in order, for the system Adobe RGB profile.
inline constexpr const char* kAdobeRgbProfilePaths[] = {
    "/usr/share/color/icc/colord/AdobeRGB1998.icc",
    "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc",
};

// The data colour space signature of a profile ("RGB ", "GRAY", "CMYK"), or none.
std::optional<std::uint32_t> icc_colour_space(std::span<const std::uint8_t> profile);
inline constexpr std::uint32_t kIccRgb = 0x52474220; // "RGB "

// Converts 8-bit grey or RGB pixels (alpha kept) described by the profile into
// sRGB. A profile that does not parse, or whose colour space does not match
// the pixels, leaves them unchanged and answers false.
bool convert_to_srgb(DecodedImage& image, std::span<const std::uint8_t> profile);

} // namespace lumora::imaging
