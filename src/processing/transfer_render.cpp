#include "processing/transfer_render.hpp"

#include <stdexcept>

namespace lumora::processing {

std::string render_transfer_output(const TransferRender&) {
  throw std::runtime_error(
      "rendering is not in this build yet, so resizing, recompressing, sharpening, watermarking "
      "and format changes cannot be done; transfer without them to copy the file as it is");
}

} // namespace lumora::processing
