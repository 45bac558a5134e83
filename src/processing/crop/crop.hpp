#pragma once
// A photo's crop: a rectangle in normalised coordinates of the straightened
// canvas plus a straightening angle, and the one step that cuts it out of the
// upright image. Pure functions on owned images.
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "imaging/decode.hpp"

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

// A cut that would keep nothing of the photo.
class CropError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The full frame without straightening; render paths skip the step then.
bool crop_is_identity(const CropInput& crop);

// The identity crop returns the image untouched. Straightening gives 8-bit
// RGBA with opaque black where the turned photo does not reach; a cut alone
// keeps the layout. A left edge at the right border (or a top edge at the
// bottom) gives an image without columns (or rows).
imaging::DecodedImage crop_and_straighten(imaging::DecodedImage image, const CropInput& crop);

// crop_and_straighten for every render and preview: a cut that keeps no
// column or row throws CropError instead of handing on an empty image.
imaging::DecodedImage crop_and_straighten_checked(imaging::DecodedImage image,
                                                  const CropInput& crop);

json to_json(const CropInput& crop);
json to_json(const CropRecord& record);

} // namespace lumora::processing::crop
