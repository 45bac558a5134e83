#include "imaging/preview.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/extension.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "exif/exiftool.hpp"
#include "exif/xmp_sidecar.hpp"
#include "imaging/icc.hpp"
#include "imaging/jpeg_output.hpp"
#include "imaging/render.hpp"
#include "imaging/resize.hpp"
#include "logging/log.hpp"

namespace lumora::imaging {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::imaging::preview";
// An embedded preview of this size or less is a placeholder, not a picture.
constexpr std::size_t kMinEmbeddedBytes = 1024;

bool ext_in(std::string_view path, std::initializer_list<std::string_view> set) {
  const std::string ext = extension_lower(path);
  return std::find(set.begin(), set.end(), ext) != set.end();
}

std::uint32_t long_side(const DecodedImage& image) { return std::max(image.width, image.height); }

// Files the renderer refused, by path, until they change: the thumbnail and
// preview loaders ask again and again, and each ask costs ExifTool and LibRaw.
struct FileVersion {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileVersion&) const = default;
};
struct Refusal {
  FileVersion version;
  std::string text;
};
constexpr std::size_t kMaxRefusals = 4096;
std::mutex g_refusals_lock;
std::map<std::string, Refusal> g_refusals;

FileVersion version_of(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size,
          std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

std::optional<std::string> refusal_of(const std::filesystem::path& source, const FileVersion& v) {
  std::lock_guard lock(g_refusals_lock);
  auto it = g_refusals.find(source.native());
  if (it == g_refusals.end()) return std::nullopt;
  if (it->second.version == v) return it->second.text;
  g_refusals.erase(it);
  return std::nullopt;
}

void remember_refusal(const std::filesystem::path& source, const FileVersion& v,
                      const std::string& text) {
  std::lock_guard lock(g_refusals_lock);
  if (g_refusals.size() >= kMaxRefusals) g_refusals.clear();
  g_refusals[source.native()] = {v, text};
}

// The first acceptable embedded preview, decoded for the wanted size.
std::optional<SizedDecode> embedded_preview(const std::filesystem::path& exiftool,
                                            const std::filesystem::path& source,
                                            std::uint32_t max_dim) {
  const std::vector<std::string_view> tags = embedded_preview_tags(source);
  if (tags.empty() || exif::file_kind_error(source)) return std::nullopt;
  exif::ExifTool& tool = exif::shared_exiftool(exiftool);
  for (std::string_view tag : tags) {
    exif::ExifToolOutput got;
    try {
      got = tool.run({"-b", fmt::format("-{}", tag), exif::file_argument(source)});
    } catch (const exif::ExifToolError& e) {
      log::debug(kTarget, "embedded preview of {}: {}", path_text(source), e.what());
      return std::nullopt;
    }
    if (got.status != 0 || got.out.size() <= kMinEmbeddedBytes) continue;
    try {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(got.out.data());
      return decode_image_bytes_for_size({bytes, got.out.size()}, max_dim);
    } catch (const DecodeError& e) {
      log::debug(kTarget, "embedded {} of {} does not decode: {}", tag, path_text(source),
                 e.what());
      return std::nullopt;
    }
  }
  return std::nullopt;
}

PreviewSource source_of(SizedDecode decoded, std::uint32_t orientation) {
  return PreviewSource{std::move(decoded.image), orientation, decoded.full_width,
                       decoded.full_height};
}

PreviewSource source_of(DecodedImage image, std::uint32_t orientation) {
  const std::uint32_t w = image.width, h = image.height;
  return PreviewSource{std::move(image), orientation, w, h};
}

} // namespace

std::vector<std::string_view> embedded_preview_tags(const std::filesystem::path& source) {
  const std::string ext = extension_lower(source);
  if (ext == "indd") return {"PageImage"};
  if (ext == "eps" || ext == "ai") {
    return {"PhotoshopThumbnail", "TIFFPreview", "PreviewTIFF",
            "ThumbnailTIFF",      "PreviewPNG",  "ThumbnailPNG"};
  }
  if (is_design_document_ext(ext)) return {};
  return {"JpgFromRaw", "PreviewImage", "OtherImage", "ThumbnailImage"};
}

namespace {

PreviewSource load_preview_source_here(const std::filesystem::path& source,
                                       const std::optional<std::filesystem::path>& exiftool,
                                       std::uint32_t max_dim) {
  // ExifTool and the renderers open the path by name: a FIFO would hold them.
  struct stat info {};
  try {
    open_user_file(source, &info);
  } catch (const UserFileError& e) {
    throw PreviewError(e.what());
  }
  const std::string ext = extension_lower(source);
  // Every renderer behind ExifTool refuses such a file anyway; ExifTool would
  // first read all of it, once per preview tag.
  if (exiftool && static_cast<std::uint64_t>(info.st_size) > detail::kRenderMaxBytes) {
    throw PreviewError(
        fmt::format("{} is larger than {}", path_text(source), size_text(detail::kRenderMaxBytes)));
  }
  if (!exiftool) {
    const std::uint32_t orientation =
        ext == "heic" || ext == "heif" ? 1 : read_exif_orientation(source);
    try {
      return source_of(open_image_for_size(source, max_dim), orientation);
    } catch (const DecodeError& e) {
      throw PreviewError(fmt::format("decode {}: {}", path_text(source), e.what()));
    }
  }

  const FileVersion version = version_of(info);
  if (std::optional<std::string> refused = refusal_of(source, version))
    throw PreviewRefusedBefore(*refused);
  const bool design = is_design_document_ext(ext);
  std::optional<SizedDecode> embedded = embedded_preview(*exiftool, source, max_dim);
  const std::uint32_t orientation = design ? 1 : exif_orientation_read(*exiftool, source);
  if (embedded && long_side(embedded->image) >= max_dim) {
    return source_of(std::move(*embedded), orientation);
  }
  try {
    return source_of(system_render_preview(source, max_dim), orientation);
  } catch (const RenderError& e) {
    if (embedded) {
      log::debug(kTarget, "{}; using the smaller embedded preview", e.what());
      return source_of(std::move(*embedded), orientation);
    }
    if (design) {
      throw PreviewError(fmt::format("no preview for {}: no embedded one and no system renderer",
                                     path_text(source)));
    }
    std::string text = fmt::format("no embedded preview in {} and renderer fallback failed: {}",
                                   path_text(source), e.what());
    if (dynamic_cast<const RenderRefused*>(&e)) remember_refusal(source, version, text);
    throw PreviewError(text);
  }
}

} // namespace

bool refused_before(const std::exception& e) {
  return dynamic_cast<const PreviewRefusedBefore*>(&e) != nullptr;
}

PreviewSource load_preview_source(const std::filesystem::path& source,
                                  const std::optional<std::filesystem::path>& exiftool,
                                  std::uint32_t max_dim) {
  DecodeGate::Pass pass = enter_decode_gate_for_file(source);
  PreviewSource out = load_preview_source_here(source, exiftool, max_dim);
  out.gate = std::move(pass);
  return out;
}

RenderedSize render_preview_file(const std::filesystem::path& source,
                                 const std::filesystem::path& target,
                                 const std::optional<std::filesystem::path>& exiftool,
                                 std::uint32_t max_dim, int quality) {
  PreviewSource loaded = load_preview_source(source, exiftool, max_dim);
  const bool swaps = loaded.orientation >= 5 && loaded.orientation <= 8;
  const RenderedSize size = swaps ? RenderedSize{loaded.full_height, loaded.full_width}
                                  : RenderedSize{loaded.full_width, loaded.full_height};
  DecodedImage upright = apply_exif_orientation(std::move(loaded.image), loaded.orientation);
  const std::optional<IccProfile> profile = output_icc_profile(source);
  const std::span<const std::uint8_t> icc =
      profile ? std::span<const std::uint8_t>(*profile) : std::span<const std::uint8_t>();
  std::vector<std::uint8_t> jpeg;
  try {
    if (auto fitted = fit_to_max_dim(upright, max_dim)) {
      jpeg = encode_jpeg_with_icc(*fitted, quality, icc);
    } else {
      jpeg = encode_jpeg_with_icc(upright, quality, icc);
    }
    write_file_atomic(target, jpeg);
  } catch (const std::runtime_error& e) {
    throw PreviewError(e.what());
  }
  return size;
}

std::uint32_t parse_exiftool_orientation(std::string_view output) {
  const std::string text = lossy_utf8(output);
  std::string_view v = trim_unicode_white_space(text);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return 1;
  return n;
}

std::uint32_t exif_orientation_read(const std::filesystem::path& exiftool,
                                    const std::filesystem::path& source) {
  if (auto sidecar = exif::xmp_sidecar_orientation_read(source)) return *sidecar;
  if (exif::file_kind_error(source)) return 1;
  try {
    auto got = exif::shared_exiftool(exiftool).run(
        {"-n", "-s3", "-Orientation", exif::file_argument(source)});
    return parse_exiftool_orientation(got.out);
  } catch (const exif::ExifToolError& e) {
    log::debug(kTarget, "orientation of {}: {}", path_text(source), e.what());
    return 1;
  }
}

bool is_design_document_ext(std::string_view path) {
  return ext_in(path, {"ai", "indd", "pdf", "eps", "jp2", "j2c", "j2k", "jxl"});
}

bool is_webview_image_ext(std::string_view path) {
  return ext_in(path, {"avif", "gif", "bmp", "ico", "svg"});
}

} // namespace lumora::imaging
