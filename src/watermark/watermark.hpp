#pragma once
// The watermark of a delivery: a mark image scaled to the photo, placed at one
// of nine positions and composited over it. A mark that was asked for but
// cannot be drawn is an error for that photo, never a copy without a mark.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "imaging/decode.hpp"

namespace lumora::watermark {

struct WatermarkSpec {
  std::string image_path;
  std::string position;     // "top-left" … "bottom-right"; anything else is bottom-right
  std::int64_t opacity_pct; // 0 or less: no watermark; above 100 counts as 100
  std::int64_t scale_pct;   // the mark's long side, percent of the photo's; limited to 1..100

  // Every field required (core/record.hpp).
  static constexpr std::array<std::string_view, 4> kFields = {"image_path", "position",
                                                              "opacity_pct", "scale_pct"};
  static WatermarkSpec from_arg(const json& value);
};

struct MarkPlace {
  std::int64_t x, y; // top-left corner; negative when the mark is larger than the photo
};

// Nothing to draw, silently: no watermark, a blank path, or opacity 0 or less.
bool watermark_wanted(const std::optional<WatermarkSpec>& options);

// The mark decoded, when one is wanted; nullopt when nothing is to be drawn.
// A mark that is wanted but cannot be drawn throws ChainedError:
// "opening watermark {}", "decoding watermark {}" over the cause, or
// "watermark {} decoded to zero pixels". The per-file check before a
// delivery starts calls it too.
std::optional<imaging::DecodedImage>
watermark_mark_load(const std::optional<WatermarkSpec>& options);

// Where a w × h mark goes on a photo_w × photo_h photo.
MarkPlace watermark_place(std::string_view position, std::uint32_t photo_w, std::uint32_t photo_h,
                          std::uint32_t mark_w, std::uint32_t mark_h);

// Returns the image untouched when nothing is to be drawn, else 8-bit RGBA of
// the same size with the mark. A mark that cannot be drawn throws ChainedError
// "watermark composite failed for {label}" over the reason.
imaging::DecodedImage watermark_apply(imaging::DecodedImage image,
                                      const std::optional<WatermarkSpec>& options,
                                      std::string_view label);

json to_json(const WatermarkSpec& options);

} // namespace lumora::watermark
