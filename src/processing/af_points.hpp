#pragma once
// The camera's autofocus areas, from one ExifTool record of its maker notes
// (numeric values, bare tag names), as rectangles on the upright image.
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace lumora::focus {

enum class AfStatus { kOk, kNone, kUnsupported, kUnplaceable };

// "ok", "none", "unsupported", "unplaceable".
std::string_view af_status_text(AfStatus status);

// Fractions of the upright image; w and h above 0, x + w and y + h at most 1.
struct AfPoint {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  bool in_focus = false;
};

struct AfReading {
  AfStatus status = AfStatus::kNone;
  std::vector<AfPoint> points; // empty unless the status is ok
};

// Never fails: every defect of the record ends in one of the statuses.
AfReading af_points_read(const json& record);

} // namespace lumora::focus
