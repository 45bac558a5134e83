#pragma once
// A photo's crop: a rectangle in normalised coordinates of the straightened
// canvas plus a straightening angle, and the one step that cuts it out of the
// upright image. Pure functions on owned images.
#include <stdexcept>
#include <string>

#include "edits/crop_data.hpp"
#include "imaging/decode.hpp"

namespace lumora::processing::crop {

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

} // namespace lumora::processing::crop
