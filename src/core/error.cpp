/*
 * Flattens a failure and its causes into copied texts, so the chain outlives the exceptions it
 * came from.
 */
#include "core/error.hpp"

namespace lumora {

ChainedError::ChainedError(const std::string& text, const std::exception& cause)
    : std::runtime_error(text) {
  // The direct cause goes in before its own causes, which keeps the list outermost first.
  causes_.push_back(cause.what());
  if (const auto* chained = dynamic_cast<const ChainedError*>(&cause)) {
    causes_.insert(causes_.end(), chained->causes_.begin(), chained->causes_.end());
    causes_private_ = chained->causes_private_;
  }
}

std::string error_chain_text(const std::exception& error) {
  std::string text = error.what();
  if (const auto* chained = dynamic_cast<const ChainedError*>(&error)) {
    for (const std::string& cause : chained->causes()) {
      text += ": ";
      text += cause;
    }
  }
  return text;
}

} // namespace lumora
