/*
 * Measures how far a photo leans. straighten_photo opens and decodes the file and hands the plain
 * RGB frame to estimate_tilt, which shrinks it to the working size, gathers the strong gradients
 * in a histogram of directions folded to 90 degrees and reads the angle off its highest peak near
 * level. The sign is turned last, for mirrored orientations. No state is kept between calls.
 */
#include "processing/straighten.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "imaging/decode_gate.hpp"
#include "imaging/resize.hpp"
#include "processing/browse_formats.hpp"

namespace lumora::processing {
namespace {

// The bins share 90 degrees, so each is a quarter of a degree wide and bin 180 starts at 0
// degrees.
constexpr int kBins = 360;

std::vector<std::uint8_t> grey_of(const imaging::Rgb8Image& image) {
  const std::size_t n = std::size_t(image.width) * image.height;
  std::vector<std::uint8_t> grey(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float v = 0.2126f * image.pixels[3 * i] + 0.7152f * image.pixels[3 * i + 1] +
                    0.0722f * image.pixels[3 * i + 2];
    grey[i] = static_cast<std::uint8_t>(std::min(std::round(v), 255.0f));
  }
  return grey;
}

// Lower case and without the dot, so "IMG.HEIC" gives "heic"; the comparisons in straighten_photo
// rely on that form.
std::string extension_of(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

} // namespace

StraightenSize straighten_work_size(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t longer = std::max(width, height);
  if (longer <= kStraightenDim) return {width, height};
  const float scale = static_cast<float>(kStraightenDim) / static_cast<float>(longer);
  const auto side = [&](std::uint32_t v) {
    // A very thin image must not round to nothing: 6000 × 2 scales by 0.2 to 1200 × 0.4, which is
    // raised to 1200 × 1.
    return std::max<std::uint32_t>(
        static_cast<std::uint32_t>(std::round(scale * static_cast<float>(v))), 1);
  };
  return {side(width), side(height)};
}

std::optional<float> estimate_tilt(const imaging::Rgb8Image& source) {
  const StraightenSize size = straighten_work_size(source.width, source.height);
  // Left empty when no resize is needed; the next statement takes a zero width as the sign to use
  // the source itself, without a copy.
  const imaging::Rgb8Image resized = size.width == source.width && size.height == source.height
                                         ? imaging::Rgb8Image{}
                                         : imaging::resample_rgb8(source, size.width, size.height,
                                                                  imaging::ResizeFilter::Bilinear);
  const imaging::Rgb8Image& image = resized.width > 0 ? resized : source;
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  if (w == 0 || h == 0) return std::nullopt;
  const std::vector<std::uint8_t> grey = grey_of(image);
  // Coordinates past the border repeat the edge pixel, so the frame's own outline adds no false
  // level or upright edges.
  const auto at = [&](int x, int y) {
    return static_cast<int>(
        grey[std::size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]);
  };

  std::array<double, kBins> hist{};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The 3 × 3 Sobel pair, gx across and gy down. Each lies within 4 × 255 = 1020 either way.
      const int gx = std::clamp(-at(x - 1, y - 1) + at(x + 1, y - 1) - 2 * at(x - 1, y) +
                                    2 * at(x + 1, y) - at(x - 1, y + 1) + at(x + 1, y + 1),
                                -32768, 32767);
      const int gy = std::clamp(-at(x - 1, y - 1) - 2 * at(x, y - 1) - at(x + 1, y - 1) +
                                    at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1),
                                -32768, 32767);
      const auto fx = static_cast<float>(gx), fy = static_cast<float>(gy);
      const float m = std::sqrt(fx * fx + fy * fy);
      // Weak gradients are mostly noise and soft texture; the ones kept count by their strength,
      // so long hard edges decide.
      if (m < 120.0f) continue;
      // Both polarities and both horizontal and vertical edges fold together.
      float a = std::atan2(fy, fx) * 57.29578f + 90.0f;
      // With y pointing down, a level line turned 5 degrees clockwise has its gradient at 95
      // degrees: 95 + 90 = 185, which folds to 5 and falls in bin 200. fmod keeps the sign of a
      // negative angle, hence the correction at both ends.
      a = std::fmod(a, 90.0f);
      if (a >= 45.0f) a -= 90.0f;
      if (a < -45.0f) a += 90.0f;
      const int bin = std::min(static_cast<int>((a + 45.0f) / 90.0f * kBins), kBins - 1);
      hist[std::max(bin, 0)] += m;
    }
  }
  double total = 0;
  for (double v : hist)
    total += v;
  if (total <= 0) return std::nullopt;

  const auto wrap = [](int i) { return ((i % kBins) + kBins) % kBins; };
  int peak = 120;
  double peak_value = -1;
  // Bins 120 to 240 are -15 to +15 degrees; stronger lines outside that range are not taken for a
  // tilt. The mean of five bins keeps one lone spike from winning.
  for (int i = 120; i <= 240; ++i) {
    double s = 0;
    for (int d = -2; d <= 2; ++d)
      s += hist[wrap(i + d)];
    s /= 5;
    if (s > peak_value) {
      peak_value = s;
      peak = i;
    }
  }
  // The peak must stand a quarter above the average bin, or the directions are too evenly spread
  // to name one.
  if (peak_value < 1.25 * (total / kBins)) return std::nullopt;

  double weighted = 0, weight = 0;
  // The weighted mean of the bins within 2 degrees of the peak gives an angle finer than the bin
  // width.
  for (int i = peak - 8; i <= peak + 8; ++i) {
    weighted += static_cast<double>(i) * hist[wrap(i)];
    weight += hist[wrap(i)];
  }
  const double position = weight > 0 ? weighted / weight : peak;
  const float angle = static_cast<float>(position / kBins) * 90.0f - 45.0f;
  if (std::abs(angle) < 0.15f) return std::nullopt;
  return angle;
}

std::optional<float> straighten_photo(const std::filesystem::path& path) {
  try {
    // Opened first only to tell a file that cannot be opened from one that cannot be decoded, as
    // the two carry different error texts.
    open_user_file(path);
  } catch (const UserFileError& e) {
    const int code = e.kind() == UserFileError::Kind::Folder ? EISDIR : e.error_number();
    const std::string cause = code != 0 ? std::strerror(code) : e.what();
    throw CommandError(fmt::format("opening {}: {}", path_text(path), cause));
  }
  // Camera raw files are outside the general codecs (a DNG would pass as a TIFF).
  const std::string ext = extension_of(path);
  if (browse::is_raw_ext(ext))
    throw CommandError(
        fmt::format("decoding {}: camera raw files cannot be measured", path_text(path)));
  imaging::DecodedImage decoded;
  try {
    decoded = imaging::open_image_any(path);
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("decoding {}: {}", path_text(path), e.what()));
  }
  std::optional<float> tilt = estimate_tilt(imaging::to_rgb8_plain(std::move(decoded)));
  // Measured on the stored frame: a mirror shows the picture with the tilt
  // reversed. HEIC comes out of its decoder as shown already.
  const std::uint32_t orientation =
      ext == "heic" || ext == "heif" ? 1 : imaging::read_exif_orientation(path);
  // 2, 4, 5 and 7 are the mirrored EXIF orientations. The pure turns 3, 6 and 8 keep the sign,
  // since a quarter turn maps level lines onto upright ones and the angle is folded to 90 degrees.
  if (tilt && (orientation == 2 || orientation == 4 || orientation == 5 || orientation == 7))
    tilt = -*tilt;
  return tilt;
}

} // namespace lumora::processing
