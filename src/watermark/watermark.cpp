/*
 * Lays a watermark image over a decoded photo. watermark_apply loads the mark, scales it against
 * the photo's longer side, fades its alpha, asks watermark_place for the corner and has composite
 * blend the two as 8-bit RGBA. When no mark is wanted the photo is returned as it came in, without
 * conversion. Loading errors are chained under the photo's label.
 */
#include "watermark/watermark.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "imaging/resize.hpp"
#include "imaging/source_file.hpp"

namespace lumora::watermark {
namespace {

using imaging::DecodedImage;

// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3.
std::int64_t round_half_away(double v) { return static_cast<std::int64_t>(std::round(v)); }

// Indexes both buffers as four bytes per pixel with no row padding, so both images must be RGBA8
// first; watermark_apply converts them.
void composite(DecodedImage& photo, const DecodedImage& mark, MarkPlace at) {
  const std::int64_t pw = photo.width, ph = photo.height;
  const std::int64_t mw = mark.width, mh = mark.height;
  // The bounds keep only mark pixels that land on the photo. With at.x -10, a mark 50 wide and a
  // photo 30 wide, columns 10 to 39 are drawn. A mark wholly outside gives an empty range.
  const std::int64_t x_from = std::max<std::int64_t>(0, -at.x);
  const std::int64_t x_to = std::min<std::int64_t>(mw, pw - at.x);
  const std::int64_t y_from = std::max<std::int64_t>(0, -at.y);
  const std::int64_t y_to = std::min<std::int64_t>(mh, ph - at.y);
  for (std::int64_t my = y_from; my < y_to; ++my) {
    for (std::int64_t mx = x_from; mx < x_to; ++mx) {
      const std::uint8_t* t = mark.samples8.data() + std::size_t(my * mw + mx) * 4;
      std::uint8_t* b = photo.samples8.data() + std::size_t((at.y + my) * pw + at.x + mx) * 4;
      // Besides saving work, this keeps oa above zero, and oa is a divisor below.
      if (t[3] == 0) continue;
      if (t[3] == 255) {
        std::copy_n(t, 4, b);
        continue;
      }
      // Straight (not premultiplied) source-over, truncated. The alpha is
      // written as 1 - (1 - ta)(1 - ba), which is exactly 1 over an opaque photo.
      const float ta = t[3] / 255.0f, ba = b[3] / 255.0f;
      const float oa = 1.0f - (1.0f - ta) * (1.0f - ba);
      for (int c = 0; c < 3; ++c) {
        const float v = (t[c] / 255.0f * ta + (1 - ta) * (b[c] / 255.0f) * ba) / oa * 255.0f;
        b[c] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
      }
      b[3] = static_cast<std::uint8_t>(std::clamp(oa * 255.0f, 0.0f, 255.0f));
    }
  }
}

} // namespace

bool watermark_wanted(const std::optional<WatermarkSpec>& options) {
  return options && !trim_unicode_white_space(options->image_path).empty() &&
         options->opacity_pct > 0;
}

std::optional<DecodedImage> watermark_mark_load(const std::optional<WatermarkSpec>& options) {
  if (!watermark_wanted(options)) return std::nullopt;
  const std::filesystem::path path(options->image_path);
  const std::string name = path_text(path);
  try {
    // The result is not used: the call makes a file that cannot be opened fail as "opening",
    // before the decoder reads the same path and reports its own failures as "decoding".
    open_user_file(path);
  } catch (const UserFileError& e) {
    throw ChainedError(fmt::format("opening watermark {}", name),
                       std::runtime_error(imaging::detail::source_error_text(e)));
  }
  DecodedImage mark;
  try {
    mark = imaging::open_image_any(path);
  } catch (const std::exception& e) {
    throw ChainedError(fmt::format("decoding watermark {}", name), e);
  }
  // watermark_apply later divides by the larger side, so it must not be zero.
  if (std::max(mark.width, mark.height) == 0)
    throw ChainedError(fmt::format("watermark {} decoded to zero pixels", name));
  return mark;
}

MarkPlace watermark_place(std::string_view position, std::uint32_t photo_w, std::uint32_t photo_h,
                          std::uint32_t mark_w, std::uint32_t mark_h) {
  const std::int64_t w = photo_w, h = photo_h, mw = mark_w, mh = mark_h;
  // One margin serves both directions. For a 4000x3000 photo and an 800x200 mark it is 80, so
  // bottom-right lands at 3120, 2720 and center at 1600, 1400, where the margin plays no part.
  const std::int64_t margin = round_half_away(0.02 * double(std::max(w, h)));
  const std::int64_t left = margin, centre = (w - mw) / 2, right = w - mw - margin;
  const std::int64_t top = margin, middle = (h - mh) / 2, bottom = h - mh - margin;
  if (position == "top-left") return {left, top};
  if (position == "top-center") return {centre, top};
  if (position == "top-right") return {right, top};
  if (position == "center-left") return {left, middle};
  if (position == "center") return {centre, middle};
  if (position == "center-right") return {right, middle};
  if (position == "bottom-left") return {left, bottom};
  if (position == "bottom-center") return {centre, bottom};
  // Any name not matched exactly above ends up here too. A mark larger than the space left gives
  // negative coordinates, which composite clips.
  return {right, bottom};
}

DecodedImage watermark_apply(DecodedImage image, const std::optional<WatermarkSpec>& options,
                             std::string_view label) {
  std::optional<DecodedImage> loaded;
  try {
    loaded = watermark_mark_load(options);
  } catch (const std::exception& e) {
    throw ChainedError(fmt::format("watermark composite failed for {}", label), e);
  }
  if (!loaded) return image;
  DecodedImage mark = std::move(*loaded);

  const double photo_long = std::max(image.width, image.height);
  // A percentage outside 1 to 100 is pulled to the nearest bound. At 20 percent of a 4000-pixel
  // side the target is 800, so a 1000x250 mark gets k 0.8 and becomes 800x200.
  const double share = double(std::clamp<std::int64_t>(options->scale_pct, 1, 100)) / 100.0;
  const double target = double(std::max<std::int64_t>(round_half_away(share * photo_long), 1));
  const double k = target / double(std::max(mark.width, mark.height));
  // The floor of 1 keeps a very thin mark from rounding to a zero side.
  const auto w =
      static_cast<std::uint32_t>(std::max<std::int64_t>(round_half_away(k * mark.width), 1));
  const auto h =
      static_cast<std::uint32_t>(std::max<std::int64_t>(round_half_away(k * mark.height), 1));
  if (w != mark.width || h != mark.height)
    mark = imaging::resample_image(mark, w, h, imaging::ResizeFilter::Lanczos3);
  // Must come before the fade, which relies on every fourth byte being alpha.
  mark = imaging::to_rgba8(std::move(mark));

  // Only the upper bound needs a limit, as watermark_wanted has already turned away zero and
  // below.
  const double opacity = double(std::min<std::int64_t>(options->opacity_pct, 100)) / 100.0;
  // Full opacity skips the loop. Otherwise only alpha is scaled, because the colours are not
  // premultiplied: at 50 percent, 255 becomes 127.5 and rounds to 128.
  if (std::abs(opacity - 1.0) > 1.1920929e-7) {
    for (std::size_t i = 3; i < mark.samples8.size(); i += 4)
      mark.samples8[i] = static_cast<std::uint8_t>(
          std::min<std::int64_t>(round_half_away(mark.samples8[i] * opacity), 255));
  }

  // The image is moved from here, so later code must use photo. The result is RGBA8 whatever
  // format came in.
  DecodedImage photo = imaging::to_rgba8(std::move(image));
  composite(photo, mark, watermark_place(options->position, photo.width, photo.height, w, h));
  return photo;
}

WatermarkSpec WatermarkSpec::from_arg(const json& value) {
  records::Fields f(value, "WatermarkSpec");
  // Numbers are not range-checked here; the limits are applied when the mark is drawn.
  return {f.required<std::string>("image_path"), f.required<std::string>("position"),
          f.required<std::int64_t>("opacity_pct"), f.required<std::int64_t>("scale_pct")};
}

json to_json(const WatermarkSpec& options) {
  // The keys are the ones from_arg asks for, so a written spec can be read back.
  json out = json::object();
  out["image_path"] = options.image_path;
  out["position"] = options.position;
  out["opacity_pct"] = options.opacity_pct;
  out["scale_pct"] = options.scale_pct;
  return out;
}

} // namespace lumora::watermark
