#pragma once
// Baseline JPEG encoding with an ICC profile spliced in as APP2 segments.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/decode.hpp"

namespace lumora::imaging {

class JpegEncodeError : public std::runtime_error {
public:
  explicit JpegEncodeError(const std::string& text) : std::runtime_error(text) {}
};

// Profile bytes per APP2 segment; a profile of more than 255 segments is left out.
inline constexpr std::size_t kIccChunkSize = 65519;

// Previews halve the chroma; delivery copies keep every sample.
enum class ChromaSampling { Halved420, Full444 };

// Baseline JFIF, quality 1 to 100 (0 counts as 1, above 100 as 100). The
// image is converted plainly (alpha dropped, not composited). An empty or
// absent profile embeds nothing. Throws JpegEncodeError "encode jpeg: {}".
std::vector<std::uint8_t> encode_jpeg_with_icc(const DecodedImage& image, int quality,
                                               std::span<const std::uint8_t> profile,
                                               ChromaSampling sampling = ChromaSampling::Halved420);
std::vector<std::uint8_t> encode_jpeg_with_icc(const Rgb8Image& image, int quality,
                                               std::span<const std::uint8_t> profile,
                                               ChromaSampling sampling = ChromaSampling::Halved420);

// The APP2 segments that carry the profile, in order; empty when it needs
// no segment or more than 255.
std::vector<std::uint8_t> icc_app2_segments(std::span<const std::uint8_t> profile);

} // namespace lumora::imaging
