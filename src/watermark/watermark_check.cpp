/*
 * Tries out a chosen mark by really loading it and dropping the image; whatever the load throws
 * becomes the text of its error chain.
 */
#include "watermark/watermark_check.hpp"

#include <exception>

#include <fmt/format.h>

#include "core/error.hpp"

namespace lumora::watermark {

std::optional<std::string> watermark_unavailable_reason(const WatermarkChoice& choice) {
  if (!choice.mark) return fmt::format("watermark preset {} no longer exists", choice.preset_id);
  try {
    watermark_mark_load(choice.mark);
  } catch (const std::exception& e) {
    return error_chain_text(e);
  }
  return std::nullopt;
}

} // namespace lumora::watermark
