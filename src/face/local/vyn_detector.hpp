#pragma once
// The own face detector (vyn_face_det_v1). The photo is shrunk to a working
// image of at most 2,500 px on its long side, letterboxed onto 960 × 960 and
// run through the caller's model; the surviving faces come back in photo
// pixels and, for the recogniser's alignment, in working-image pixels.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "face/local/tensor.hpp"
#include "imaging/decode.hpp"

namespace lumora::face::local {

// One detected face: fifteen 32-bit floats in this order.
struct FaceDetection {
  // Five x, y pairs in pixels of the input image: two eyes, nose tip, two mouth corners.
  std::array<float, 10> landmarks{};
  float x = 0, y = 0, w = 0, h = 0; // fractions of the image size, each clamped to 0..1
  float score = 0;
};

inline constexpr std::size_t kMaxFaces = 20;
inline constexpr std::uint32_t kVynInputSide = 960;
inline constexpr std::uint32_t kVynWorkingMaxSide = 2500;

struct OwnDetectorOutput {
  std::vector<FaceDetection> faces;                     // at most 20, highest score first
  std::vector<std::array<float, 10>> working_landmarks; // per face, in working-image pixels
  // The shrunk working image; none when the input already fits and is its own
  // working image, so that a photo is never copied just to be handed back.
  std::optional<imaging::Rgb8Image> downscaled;

  const imaging::Rgb8Image& working_image(const imaging::Rgb8Image& input) const {
    return downscaled ? *downscaled : input;
  }
};

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

// Both detectors refuse an empty image or a short buffer with
// "source buffer {} bytes is too small for {}×{} RGB".
void check_rgb8_input(const imaging::Rgb8Image& image);

// The working size; the input's own size when no shrink applies.
ImageSize vyn_working_size(ImageSize input);

// None when the input is its own working image.
std::optional<imaging::Rgb8Image> vyn_working_image(const imaging::Rgb8Image& image);

struct VynLetterbox {
  double scale = 0; // 960 / long side of the working image
  ImageSize content;
  std::uint32_t pad_x = 0, pad_y = 0; // offset of the content on the canvas
};

VynLetterbox vyn_letterbox(ImageSize working);

// The model input [1, 3, 960, 960]: the working image resized onto a canvas of
// 114 at the letterbox offset, planes R, G, B, values / 255.
Tensor vyn_pack_input(const imaging::Rgb8Image& working, const VynLetterbox& letterbox);

struct VynFaces {
  std::vector<FaceDetection> faces;
  std::vector<std::array<float, 10>> working_landmarks;
};

// Threshold, suppression, the 20-face cap and the mapping back, from the
// model's outputs (the one named "output0" is read).
VynFaces vyn_decode_output(const std::vector<Tensor>& outputs, const VynLetterbox& letterbox,
                           ImageSize full, ImageSize working);

// log_name starts the per-photo log line: the model that ran, as the engine's
// start line names it (the default detector's output is read the same way).
OwnDetectorOutput detect_faces_vyn(const imaging::Rgb8Image& image, const RunModel& run_model,
                                   std::string_view log_name = "vyn_face_det");

} // namespace lumora::face::local
