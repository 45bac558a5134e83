#pragma once
// Our system renderer: pixels for the files that only a dedicated library or
// program can draw (camera raw, PDF and Illustrator, EPS, JPEG 2000, JPEG XL,
// HEIF), and a plain decode for everything else. Each renderer is asked for
// about max_dim on the longer side and answers at most that.
//
// Pixels come back as stored: where the file's EXIF orientation is applied by
// the caller (camera raw, HEIF, ordinary photos) nothing is rotated here.
// Orientations that are not EXIF's (a PDF page's rotation, a JPEG XL
// codestream's) belong to the drawing and are applied.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "imaging/decode.hpp"
#include "imaging/source_file.hpp"

namespace lumora::imaging {

class RenderError : public std::runtime_error {
public:
  explicit RenderError(const std::string& text) : std::runtime_error(text) {}
};

// The file's own bytes were refused (not a format the library reads, or
// broken data): the same bytes are refused again, so a caller may remember it.
class RenderRefused : public RenderError {
public:
  explicit RenderRefused(const std::string& text) : RenderError(text) {}
};

// Throws RenderError.
DecodedImage system_render_preview(const std::filesystem::path& source, std::uint32_t max_dim);

namespace detail {

// Each throws RenderError with its library's text.
DecodedImage render_raw(const std::filesystem::path& source, std::uint32_t max_dim);
DecodedImage render_pdf(const std::filesystem::path& source, std::uint32_t max_dim);
DecodedImage render_eps(const std::filesystem::path& source, std::uint32_t max_dim);
DecodedImage render_jp2(const std::filesystem::path& source, std::uint32_t max_dim);
DecodedImage render_jxl(const std::filesystem::path& source, std::uint32_t max_dim);
DecodedImage render_heif_stored(const std::filesystem::path& source, std::uint32_t max_dim);

// Pixel ceilings of one render: what a decode of the generic path may hold.
inline constexpr std::uint64_t kRenderMaxSide = 40000;
inline constexpr std::uint64_t kRenderMaxBytes = 1073741824;

// Whole file into memory, refusing one larger than the render ceiling.
FileBytes read_render_input(const std::filesystem::path& source);

} // namespace detail
} // namespace lumora::imaging
