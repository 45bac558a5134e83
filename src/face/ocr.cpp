/*
 * Reads a headshot's number by running the jersey reader over the image and keeping the ASCII
 * digits of the leading read, with a missing engine, missing models or an unusable read all ending
 * in no number.
 */
#include "face/ocr.hpp"

#include <string_view>

#include "face/local/jersey_detector.hpp"
#include "logging/log.hpp"

namespace lumora::face {
namespace {

constexpr std::string_view kOcrTarget = "lumora_local_lib::face::ocr";

} // namespace

std::optional<std::string> read_headshot_number(LocalEngine* engine,
                                                const imaging::Rgb8Image& image) {
  if (engine == nullptr) {
    log::warn(kOcrTarget, "ocr (headshot-full): LocalEngine not initialized — returning no number");
    return std::nullopt;
  }
  if (!engine->has_jersey_models()) return std::nullopt;
  const std::vector<OcrRead> reads =
      dedupe_ocr_reads(detect_jersey_numbers(*engine, image, HEADSHOT_READ_OPTIONS));
  // Only the most confident read counts; the less confident are not tried.
  std::string digits;
  if (!reads.empty())
    for (char c : reads.front().text)
      if (c >= '0' && c <= '9') digits.push_back(c);
  // Too many digits are refused, not cut: "No. 7" yields 7, while "123" yields none.
  if (digits.empty() || digits.size() > 2) {
    log::info(kOcrTarget, "ocr (headshot-full): no jersey number above threshold");
    return std::nullopt;
  }
  log::info(kOcrTarget, "ocr (headshot-full): parsed={}", digits);
  return digits;
}

} // namespace lumora::face
