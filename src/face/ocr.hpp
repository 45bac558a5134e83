#pragma once
// The jersey number of a headshot: a portrait of one player, read with the
// jersey reader tuned for portraits (centre band only, no edge band, lower
// thresholds). Log lines go to lumora_local_lib::face::ocr.
#include <optional>
#include <string>

#include "imaging/decode.hpp"

namespace lumora::face {

class LocalEngine;

// One or two ASCII digits, or none when no engine is loaded (engine null), it
// has no jersey models, or nothing acceptable was read. image: the whole headshot, upright,
// alpha over white. Throws only what the jersey box detector throws.
std::optional<std::string> read_headshot_number(LocalEngine* engine,
                                                const imaging::Rgb8Image& image);

} // namespace lumora::face
