/*
 * Checks that a tensor's shape agrees with its data, and words shapes for error messages.
 */
#include "face/local/tensor.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace lumora::face::local {

std::string shape_text(const std::vector<std::int64_t>& shape) {
  return fmt::format("[{}]", fmt::join(shape, ", "));
}

// Shape [1, 15, 20] needs 300 values; an empty shape counts as 1. The negative flag sticks, so
// later dimensions cannot hide it.
std::size_t checked_size(const Tensor& tensor) {
  std::size_t n = 1;
  bool negative = false;
  for (std::int64_t d : tensor.shape) {
    negative = negative || d < 0;
    n *= negative ? 0 : static_cast<std::size_t>(d);
  }
  if (negative || n != tensor.data.size())
    throw DetectorError(fmt::format("output {} has shape {} but holds {} values", tensor.name,
                                    shape_text(tensor.shape), tensor.data.size()));
  return n;
}

} // namespace lumora::face::local
