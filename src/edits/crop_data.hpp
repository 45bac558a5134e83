#pragma once
// A photo's crop as data: what the front end sends, recipes carry and the
// database stores. Cutting it out of a photo is processing's
// (processing/crop/crop.hpp).
#include <array>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace lumora::processing::crop {

// The crop as the front end sends it; the full frame is 0, 0, 1, 1, 0.
// Out-of-range values are kept; they are clamped only when used.
struct CropInput {
  float crop_x = 0;       // left edge, fraction of the width
  float crop_y = 0;       // top edge, fraction of the height
  float crop_w = 1;       // fraction of the width
  float crop_h = 1;       // fraction of the height
  float rotation_deg = 0; // positive turns the picture clockwise

  // Every field required (core/record.hpp).
  static constexpr std::array<std::string_view, 5> kFields = {"crop_x", "crop_y", "crop_w",
                                                              "crop_h", "rotation_deg"};
  static CropInput from_arg(const json& value);
};

// The stored crop of one photo.
struct CropRecord : CropInput {
  std::string file_path;

  static constexpr std::array<std::string_view, 6> kFields = {
      "file_path", "crop_x", "crop_y", "crop_w", "crop_h", "rotation_deg"};
  static CropRecord from_arg(const json& value);
};

json to_json(const CropInput& crop);
json to_json(const CropRecord& record);

} // namespace lumora::processing::crop
