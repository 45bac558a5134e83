#pragma once
// The shirt colour of a chest crop from the colour-and-region model.
#include <cstdint>
#include <optional>
#include <string_view>

#include "face/local/engine.hpp"
#include "imaging/decode.hpp"

namespace lumora::face {

inline constexpr std::string_view kColorRegionLogTarget =
    "lumora_local_lib::face::color_region_model";
inline constexpr std::uint32_t kColorRegionSide = 192;
// Smaller crops hold too little shirt for the model; the histogram decides.
inline constexpr std::uint32_t kColorRegionMinSide = 8;

// Packed 0xRRGGBB from output values 4..6, or none: no model in the engine, a
// crop under 8 pixels on a side, or a failed run (logged as a warning).
std::optional<std::uint32_t> region_model_color(LocalEngine& engine,
                                                const imaging::Rgb8Image& crop);

} // namespace lumora::face
