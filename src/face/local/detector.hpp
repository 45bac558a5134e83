#pragma once
// The SCRFD face detector (scrfd_10g_bnkps): the photo resized onto the
// top-left of a black 640 × 640 canvas, anchor heads of strides 8, 16 and 32
// decoded, greedy suppression up to 20 faces.
#include <cstdint>
#include <vector>

#include "face/local/tensor.hpp"
#include "face/local/vyn_detector.hpp"
#include "imaging/decode.hpp"

namespace lumora::face::local {

inline constexpr std::uint32_t kScrfdInputSide = 640;

struct ScrfdLetterbox {
  float scale = 0; // min(640 / width, 640 / height), in 32-bit floats
  ImageSize content;
};

ScrfdLetterbox scrfd_letterbox(ImageSize image);

// The 640 × 640 canvas: the image resized by the triangle filter (widened when
// shrinking) at the top-left, black elsewhere.
imaging::Rgb8Image scrfd_canvas(const imaging::Rgb8Image& image, const ScrfdLetterbox& letterbox);

// The model input [1, 3, 640, 640]: planes R, G, B, values (v − 127.5) / 128.
Tensor scrfd_pack_input(const imaging::Rgb8Image& canvas);

// Classifies the heads by their last dimension and row count, decodes the
// anchors, suppresses and maps back to fractions and pixels of the image.
std::vector<FaceDetection> scrfd_decode_outputs(const std::vector<Tensor>& outputs,
                                                const ScrfdLetterbox& letterbox, ImageSize image);

std::vector<FaceDetection> detect_faces_scrfd(const imaging::Rgb8Image& image,
                                              const RunModel& run_model);

} // namespace lumora::face::local
