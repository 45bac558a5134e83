// EPS (and PostScript-based Illustrator files) through Ghostscript as a child
// process: sandboxed (-dSAFER), time-limited, cropped to the bounding box and
// drawn at the resolution that makes its longer side max_dim, into a file of
// our private temporary folder.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/text.hpp"
#include "exif/exiftool.hpp"
#include "imaging/render.hpp"
#include "imaging/source_file.hpp"
#include "platform/child_process.hpp"
#include "platform/temp_files.hpp"

namespace lumora::imaging::detail {
namespace {

constexpr std::size_t kHeaderScan = 256 * 1024;
constexpr auto kGhostscriptTimeout = std::chrono::seconds(30);

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// The long side in points of the %%BoundingBox (or %%HiResBoundingBox) comment.
std::optional<double> bounding_box_long_side(std::FILE* file) {
  std::vector<std::uint8_t> head(kHeaderScan);
  head.resize(std::fread(head.data(), 1, head.size(), file));
  std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  // A DOS EPS keeps its PostScript at an offset given in its binary header.
  if (head.size() >= 12 && le32(head.data()) == 0xC6D3D0C5u) {
    std::uint32_t at = le32(head.data() + 4);
    if (at >= head.size() || std::fseek(file, long(at), SEEK_SET) != 0) return std::nullopt;
    head.assign(kHeaderScan, 0);
    head.resize(std::fread(head.data(), 1, head.size(), file));
    text = std::string_view(reinterpret_cast<const char*>(head.data()), head.size());
  }
  for (std::string_view key : {"%%HiResBoundingBox:", "%%BoundingBox:"}) {
    std::size_t at = text.find(key);
    if (at == std::string_view::npos) continue;
    std::string line(text.substr(at + key.size(), 200));
    line = line.substr(0, line.find_first_of("\r\n"));
    double v[4];
    if (std::sscanf(line.c_str(), "%lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]) != 4) continue;
    const double side = std::max(std::abs(v[2] - v[0]), std::abs(v[3] - v[1]));
    if (side > 0.0) return side;
  }
  return std::nullopt;
}

// Ghostscript reads "%" in an output name as a page-number template.
std::string output_file_argument(const std::filesystem::path& path) {
  std::string out = "-sOutputFile=";
  for (char c : path.native()) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

} // namespace

DecodedImage render_eps(const std::filesystem::path& source, std::uint32_t max_dim) {
  // Checked here: Ghostscript would wait on a FIFO until its time limit.
  const UniqueFile file = open_source_stdio<RenderError>(source);
  // Without a bounding box the page is taken to be A4 (842 points high).
  const double long_side = bounding_box_long_side(file.get()).value_or(842.0);
  const double dpi = std::clamp(72.0 * max_dim / long_side, 1.0, 20000.0);

  std::optional<platform::TempFile> out;
  try {
    out.emplace("eps-render", ".ppm");
  } catch (const std::exception& e) {
    throw RenderError(fmt::format("gs output file: {}", e.what()));
  }
  const std::vector<std::string> args = {"-q",
                                         "-dSAFER",
                                         "-dBATCH",
                                         "-dNOPAUSE",
                                         "-dEPSCrop",
                                         "-dFirstPage=1",
                                         "-dLastPage=1",
                                         "-sDEVICE=ppmraw",
                                         fmt::format("-r{:.3f}", dpi),
                                         "-dTextAlphaBits=4",
                                         "-dGraphicsAlphaBits=4",
                                         output_file_argument(out->path()),
                                         "-f",
                                         exif::file_argument(source)};
  platform::ChildResult run;
  try {
    run = platform::run_child("gs", args, {.timeout = kGhostscriptTimeout, .max_output = 1 << 20});
  } catch (const std::system_error& e) {
    throw RenderError(fmt::format("gs spawn: {}", e.code().message()));
  }
  if (run.timed_out) throw RenderError("gs did not finish within 30 s");
  if (run.exit_status != 0) {
    std::string err = std::string(trim_unicode_white_space(lossy_utf8(run.err)));
    if (err.empty()) err = std::string(trim_unicode_white_space(lossy_utf8(run.out)));
    throw RenderError(fmt::format("gs failed: {}", err));
  }
  try {
    return open_image_any(out->path());
  } catch (const DecodeError& e) {
    throw RenderError(fmt::format("decode gs output: {}", e.what()));
  }
}

} // namespace lumora::imaging::detail
