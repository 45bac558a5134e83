#pragma once
// The blur calibration report: every photo of a folder scored on a small
// decode, written as a CSV, a folder of thumbnails and a dark contact sheet
// sorted blurriest first, for choosing the sensitivity thresholds.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lumora::labs {

struct CalibrationEntry {
  std::string file_path;
  std::string name;
  std::string extension;
  std::string thumb; // file name inside the thumbs folder
  std::uint32_t decoded_w = 0;
  std::uint32_t decoded_h = 0;
  float frame_score = 0;
  bool raw = false;
  bool low_confidence = false;
};

struct CalibrationFailure {
  std::string file_path;
  std::string error;
};

// p1, p5, p10, p25 and p50 of the trustworthy scores of entries sorted by score.
std::array<float, 5> calibration_percentiles(const std::vector<CalibrationEntry>& sorted);

std::string calibration_csv(const std::vector<CalibrationEntry>& sorted,
                            const std::vector<CalibrationFailure>& failures);
std::string calibration_html(const std::vector<CalibrationEntry>& sorted,
                             const std::vector<CalibrationFailure>& failures);

struct ThumbSize {
  std::uint32_t width;
  std::uint32_t height;
};
// Fits 320 × 320, each side rounded and at least 1; small images are enlarged.
ThumbSize calibration_thumb_size(std::uint32_t width, std::uint32_t height);

} // namespace lumora::labs
