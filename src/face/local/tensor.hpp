#pragma once
// What the face detectors hand to a model and get back: 32-bit float tensors
// with their shapes, so that pre- and post-processing need no runtime.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora::face::local {

struct Tensor {
  std::string name; // the model's output name; empty for an input
  std::vector<std::int64_t> shape;
  std::vector<float> data; // row-major
};

// Runs one inference and returns every output in the model's output order.
// Its errors pass through the detectors unchanged, so the runner words them
// ("vyn_face_det session.run", "extracting tensor …").
using RunModel = std::function<std::vector<Tensor>(const Tensor& input)>;

class DetectorError : public std::runtime_error {
public:
  explicit DetectorError(const std::string& text) : std::runtime_error(text) {}
};

// "[1, 15, 20]".
std::string shape_text(const std::vector<std::int64_t>& shape);

// The number of values the shape holds. A negative dimension, or data of
// another length, is refused before anything indexes into it.
std::size_t checked_size(const Tensor& tensor);

} // namespace lumora::face::local
