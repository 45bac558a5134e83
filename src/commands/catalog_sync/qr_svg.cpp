/*
 * Encodes the text with libqrencode and writes each dark module as a unit square in a single SVG
 * path. The path is drawn in module units and scaled by a whole number of pixels, so module edges
 * fall on pixel edges.
 */
#include "commands/catalog_sync/qr_svg.hpp"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "core/error.hpp"

namespace lumora::catalog_sync {
namespace {

constexpr int kQuietZone = 4;
constexpr int kMaxPixels = 240;

struct FreeCode {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

} // namespace

std::string qr_svg(std::string_view text) {
  const std::string data(text); // the encoder reads a terminated string
  // Cleared first, so that a value left by an earlier call is not reported as the encoder's
  // reason.
  errno = 0;
  std::unique_ptr<QRcode, FreeCode> code(
      QRcode_encodeString(data.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  if (!code) {
    const int saved = errno;
    if (saved == ERANGE) throw CommandError("data too long");
    throw CommandError(saved != 0 ? std::strerror(saved) : "the QR encoder failed");
  }

  const int modules = code->width;
  const int side = modules + 2 * kQuietZone;
  // Whole pixels per module, rounded down: 21 modules make a side of 29, so 8 pixels each and a
  // size of 232, not 240.
  const int px = std::max(1, kMaxPixels / side);
  const int size = side * px;

  std::string out =
      fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}px\" "
                  "height=\"{0}px\" viewBox=\"0 0 {0} {0}\" shape-rendering=\"crispEdges\">\n"
                  "<rect x=\"0\" y=\"0\" width=\"{0}\" height=\"{0}\" fill=\"#fff\"/>\n"
                  "<path fill=\"#000\" transform=\"scale({1})\" d=\"",
                  size, px);
  // The matrix is stored row by row; the quiet zone shifts each module right and down.
  for (int y = 0; y < modules; ++y)
    for (int x = 0; x < modules; ++x)
      if (code->data[y * modules + x] & 1) // bit 0: a dark module
        out += fmt::format("M{} {}h1v1h-1z", x + kQuietZone, y + kQuietZone);
  out += "\"/>\n</svg>\n";
  return out;
}

} // namespace lumora::catalog_sync
