#pragma once
// A photo's adjustments (twelve sliders and a tone curve) and the one pixel
// pipeline that bakes them in: local contrast, per-channel tone tables, then
// vibrance and saturation. Pure functions; no database, files or shared state.
#include <cstdint>
#include <functional>
#include <vector>

#include "core/json.hpp"
#include "edits/adjust_data.hpp"
#include "imaging/decode.hpp"

namespace lumora::processing::adjust {

// Any slider beyond 0.0005 or an active curve (a NaN slider counts as neutral).
bool adjustments_active(const AdjustInput& adjust);

// Returns the image untouched when nothing is active; otherwise 8-bit RGB of
// the same size, alpha composited over white first. blur is used only when it
// was built for this image's size.
imaging::DecodedImage apply_adjustments(imaging::DecodedImage image, const AdjustInput& adjust,
                                        const BlurBase* blur = nullptr);

BlurBase blur_base_build(const imaging::Rgb8Image& image);
AdjustHistogram adjust_histogram_compute(const imaging::Rgb8Image& image);

// The histogram of apply_adjustments(image, adjust) without keeping its pixels.
// Tones and colours are worked pixel by pixel, so parts of the image are
// adjusted and counted by up to `helpers` of the kept helper threads while
// `before` (when given) runs on this thread, which then counts the parts no
// helper has taken. Clarity and texture reach across pixels, so with them
// `before` runs first and the whole is then adjusted here. An exception of
// `before` comes out once the helpers have stopped.
AdjustHistogram adjusted_histogram(const imaging::Rgb8Image& image, const AdjustInput& adjust,
                                   unsigned helpers, const std::function<void()>& before = {});

} // namespace lumora::processing::adjust
