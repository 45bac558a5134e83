#pragma once
// Whether the watermark a delivery asked for can be drawn, checked for each
// file before anything is written: a mark that was chosen but is gone must
// fail the file, never let it out unmarked.
#include <cstdint>
#include <optional>
#include <string>

#include "watermark/watermark.hpp"

namespace lumora::watermark {

// The watermark preset a delivery asked for; mark is none when the preset no
// longer exists.
struct WatermarkChoice {
  std::int64_t preset_id = 0;
  std::optional<WatermarkSpec> mark;
};

// Why the chosen mark cannot be drawn, written for the person; none when it
// can, and when the preset draws nothing at all (a blank image or opacity 0).
std::optional<std::string> watermark_unavailable_reason(const WatermarkChoice& choice);

} // namespace lumora::watermark
