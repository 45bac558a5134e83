#pragma once
// Previews: a JPEG of a photo that fits a size, stands upright, keeps the
// photo's colour profile and is written whole. The pixels come from the
// camera's embedded preview (through ExifTool) where one is large enough,
// else from our renderer, else from a plain decode.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "imaging/decode.hpp"
#include "imaging/decode_gate.hpp"

namespace lumora::imaging {

class PreviewError : public std::runtime_error {
public:
  explicit PreviewError(const std::string& text) : std::runtime_error(text) {}
};

// A file that had no embedded preview and whose bytes the renderer refused,
// asked for again unchanged (same size and modification time): answered with
// the first refusal at once, and worth no second warning in the log.
class PreviewRefusedBefore : public PreviewError {
public:
  explicit PreviewRefusedBefore(const std::string& text) : PreviewError(text) {}
};

// True for the error of a file refused before (see PreviewRefusedBefore).
bool refused_before(const std::exception& e);

// Pixels plus the EXIF orientation that still has to be applied to them.
// full_width × full_height is the stored size of the picture: larger than the
// pixels when a JPEG was decoded shrunk for the wanted size.
struct PreviewSource {
  DecodedImage image;
  std::uint32_t orientation = 1;
  std::uint32_t full_width = 0;
  std::uint32_t full_height = 0;
  // The decode's place in the gate: the pixels may be full size, so whoever
  // holds them holds the place.
  DecodeGate::Pass gate{};
};

// Width and height of the upright source before fitting.
struct RenderedSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Embedded previews of a file of this kind, in the order they are tried.
std::vector<std::string_view> embedded_preview_tags(const std::filesystem::path& source);

// Throws PreviewError. With no ExifTool no child process is started.
PreviewSource load_preview_source(const std::filesystem::path& source,
                                  const std::optional<std::filesystem::path>& exiftool,
                                  std::uint32_t max_dim);

// Loads, turns upright, fits, encodes with the output profile at quality and
// writes atomically; the target's folder must exist. Throws PreviewError.
RenderedSize render_preview_file(const std::filesystem::path& source,
                                 const std::filesystem::path& target,
                                 const std::optional<std::filesystem::path>& exiftool,
                                 std::uint32_t max_dim, int quality);

// The XMP sidecar's orientation, else ExifTool's numeric Orientation; 1 when
// neither answers. Never fails.
std::uint32_t exif_orientation_read(const std::filesystem::path& exiftool,
                                    const std::filesystem::path& source);

// ExifTool's "-n -s3 -Orientation" output as an orientation; 1 for anything else.
std::uint32_t parse_exiftool_orientation(std::string_view output);

// "ai", "indd", "pdf", "eps", "jp2", "j2c", "j2k", "jxl".
bool is_design_document_ext(std::string_view path);
// "avif", "gif", "bmp", "ico", "svg": drawn by the web front end itself.
bool is_webview_image_ext(std::string_view path);

} // namespace lumora::imaging
