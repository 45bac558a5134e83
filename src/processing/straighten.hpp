#pragma once
// Finds the tilt of a photo's horizon or verticals from a histogram of
// gradient directions, for the crop panel's automatic straightening.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "imaging/decode.hpp"

namespace lumora::processing {

inline constexpr std::uint32_t kStraightenDim = 1200;

// The size measured: the image's own up to 1,200 px on the long side, else
// the long side brought to 1,200 with both sides rounded.
struct StraightenSize {
  std::uint32_t width;
  std::uint32_t height;
};
StraightenSize straighten_work_size(std::uint32_t width, std::uint32_t height);

// Degrees, positive when the level lines are turned clockwise; none when no
// clear level line stands out or the tilt is within 0.15°.
std::optional<float> estimate_tilt(const imaging::Rgb8Image& image);

// The photo as stored in its file (no orientation, no crop), measured; the
// sign follows the picture as shown, so a mirrored orientation turns it.
// Throws CommandError "opening {}: {}" or "decoding {}: {}".
std::optional<float> straighten_photo(const std::filesystem::path& path);

} // namespace lumora::processing
