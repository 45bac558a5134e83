// The focus check's face detail score on faces drawn from one pattern at
// several sizes, contrasts and blurs, as a camera would record them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "face/local/aligner.hpp"
#include "face/local/face_detail.hpp"

namespace lumora {
namespace {

using face::LandmarkFit;
using face::Landmarks;

struct Photo {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  Landmarks marks{};
};

// Detail at every scale, amplitude falling with frequency as in natural
// scenes, over template coordinates, so that faces drawn at any size hold the
// same pattern.
struct Wave {
  double fx, fy, phase, amplitude;
};
const std::vector<Wave>& waves() {
  static const std::vector<Wave> all = [] {
    std::vector<Wave> out;
    for (int k = 0; k < 16; ++k) {
      const double f = 0.02 * std::pow(25.0, k / 15.0); // cycles per template pixel
      const double angle = 2.399 * k;
      out.push_back(
          {6.2832 * f * std::cos(angle), 6.2832 * f * std::sin(angle), double(k), 0.8 / f});
    }
    return out;
  }();
  return all;
}
double pattern(double u, double v) {
  double value = 0;
  for (const Wave& w : waves())
    value += w.amplitude * std::sin(w.fx * u + w.fy * v + w.phase);
  return value;
}

// The template scaled by `scale` at (left, top), each pixel the mean of 2 × 2
// points of the pattern; grey = mean + gain × pattern.
Photo face_photo(double scale, double gain, double mean = 128, double left = 40, double top = 30) {
  Photo p;
  p.width = static_cast<std::uint32_t>(112 * scale + 2 * left);
  p.height = static_cast<std::uint32_t>(112 * scale + 2 * top);
  p.pixels.resize(std::size_t(p.width) * p.height * 3);
  for (std::uint32_t y = 0; y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width; ++x) {
      double sum = 0;
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
          sum += pattern((x + (j + 0.5) / 2 - 0.5 - left) / scale,
                         (y + (i + 0.5) / 2 - 0.5 - top) / scale);
      const double g = std::clamp(mean + gain * sum / 4, 0.0, 255.0);
      for (int c = 0; c < 3; ++c)
        p.pixels[(std::size_t(y) * p.width + x) * 3 + c] = static_cast<std::uint8_t>(g + 0.5);
    }
  for (std::size_t i = 0; i < 5; ++i)
    p.marks[i] = {float(face::kFaceTemplate[i].x * scale + left),
                  float(face::kFaceTemplate[i].y * scale + top)};
  return p;
}

// A Gaussian blur of standard deviation sigma pixels, rows then columns.
Photo blurred(Photo p, double sigma) {
  const int r = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> kernel(2 * r + 1);
  double total = 0;
  for (int d = -r; d <= r; ++d)
    total += kernel[d + r] = std::exp(-d * d / (2 * sigma * sigma));
  const int w = int(p.width), h = int(p.height);
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::uint8_t> out(p.pixels.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          double sum = 0;
          for (int d = -r; d <= r; ++d) {
            const int xx = pass == 0 ? std::clamp(x + d, 0, w - 1) : x;
            const int yy = pass == 1 ? std::clamp(y + d, 0, h - 1) : y;
            sum += kernel[d + r] * p.pixels[(std::size_t(yy) * w + xx) * 3 + c];
          }
          out[(std::size_t(y) * w + x) * 3 + c] = static_cast<std::uint8_t>(sum / total + 0.5);
        }
    p.pixels = std::move(out);
  }
  return p;
}

double score(const Photo& p, LandmarkFit fit = LandmarkFit::LeastSquares) {
  return face::face_detail_score(p.pixels, p.width, p.height, p.marks, fit);
}

TEST(FaceDetail, SizeAndContrastLeaveTheScoreAndBlurTakesItDown) {
  const double sharp = score(face_photo(2.0, 1.0)); // a face of about 220 pixels
  ASSERT_GT(sharp, 100);
  struct Case {
    const char* what;
    Photo photo;
    double low, high; // the score's bounds as fractions of the sharp face's
  };
  const Case cases[] = {
      {"the same face at half the size", face_photo(1.0, 1.0), 0.75, 1.1},
      {"at 0.45 of the size", face_photo(0.9, 1.0), 0.7, 1.1},
      {"a third of the contrast, dark", face_photo(2.0, 1.0 / 3, 40), 0.9, 1.1},
      {"half the contrast, bright", face_photo(2.0, 0.5, 190), 0.9, 1.1},
      {"a slight blur, 1 pixel", blurred(face_photo(2.0, 1.0), 1.0), 0.5, 1.0},
      {"blurred by 3 pixels", blurred(face_photo(2.0, 1.0), 3.0), 0.0, 0.35},
      {"blurred by 3 pixels, darker", blurred(face_photo(2.0, 0.5, 80), 3.0), 0.0, 0.35},
      {"half size, blurred by 1.5 pixels", blurred(face_photo(1.0, 1.0), 1.5), 0.0, 0.35},
  };
  for (const Case& c : cases) {
    const double s = score(c.photo);
    EXPECT_GE(s, c.low * sharp) << c.what << ": " << s << " against " << sharp;
    EXPECT_LE(s, c.high * sharp) << c.what << ": " << s << " against " << sharp;
  }
}

TEST(FaceDetail, FlatFacesAndFacesAtTheEdgeHoldNoDetail) {
  Photo flat = face_photo(2.0, 0.0, 90);
  EXPECT_EQ(score(flat), 0.0);
  // Half the face past the top left corner: the edge repeats, no black border
  // with an edge of its own comes in.
  Photo corner = flat;
  for (auto& m : corner.marks) {
    m.x -= 150;
    m.y -= 150;
  }
  EXPECT_EQ(score(corner), 0.0);
  // Both fits score a face whose landmarks sit on the template alike.
  const Photo sharp = face_photo(2.0, 1.0);
  EXPECT_NEAR(score(sharp, LandmarkFit::Robust), score(sharp), 1e-3 * score(sharp));
}

TEST(FaceDetail, DegenerateLandmarksAndBadBuffersAreRefused) {
  Photo p = face_photo(1.0, 1.0);
  Landmarks one_spot;
  one_spot.fill({50, 50});
  try {
    face::face_detail_score(p.pixels, p.width, p.height, one_spot, LandmarkFit::LeastSquares);
    ADD_FAILURE() << "no error";
  } catch (const face::AlignError& e) {
    EXPECT_STREQ(e.what(), "landmarks are degenerate (all five on one spot)");
  }
  p.pixels.pop_back();
  EXPECT_THROW(score(p), face::AlignError);
}

} // namespace
} // namespace lumora
