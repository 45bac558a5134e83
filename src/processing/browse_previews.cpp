/*
 * Renders the large JPEGs of the browse viewer and keeps them in the previews folder. The browse
 * functions first check that the photo opens, then decide whether it needs a substitute, and look
 * for a cached file under a key made from the photo and an edge length. A hit is answered at once;
 * a miss is rendered, recorded in the cache index and then answered. The variant for the
 * recognition pipeline uses the same cache, but falls back to the original photo where the others
 * throw.
 */
#include "processing/browse_previews.hpp"

#include <sys/stat.h>

#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "imaging/icc.hpp"
#include "imaging/jpeg_output.hpp"
#include "imaging/preview.hpp"
#include "imaging/resize.hpp"
#include "logging/log.hpp"
#include "processing/browse_cache.hpp"
#include "processing/browse_formats.hpp"
#include "processing/folder_scan.hpp"

namespace lumora::browse {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::commands::browse_thumbs";

// Any stat failure counts as absent, not just a missing file, so the caller goes on to render.
bool has_metadata(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

struct Probe {
  BrowseCacheKey key;
  fs::path path;
  // A snapshot from the time of the probe. browse_preview and browse_fit_preview look again once
  // they hold the render lock.
  bool exists = false;
};

Probe preview_cache_probe(const fs::path& root, const std::string& file_path, std::uint32_t dim) {
  Probe p;
  p.key = cache_key_for_file(fs::path(file_path), dim);
  // Creates the folder as a side effect, so a later render has somewhere to write.
  p.path = create_dir_logged(root, kPreviewsDir) / p.key.cache_key;
  p.exists = has_metadata(p.path);
  return p;
}

// The order matters: raw and layered files are rendered whatever the later lists say, view-only
// files unless the web view draws them, and other photos only when they are on the undrawn list.
// So "psd" and "heic" give true, and "gif" gives false.
bool needs_rendered_preview(const std::string& ext) {
  if (is_raw_ext(ext) || is_layered_document_ext(ext)) return true;
  if (is_view_only_format("." + ext)) return !is_webview_drawn_ext(ext);
  return is_webview_undrawn_photo_ext(ext);
}

// Wider than raw: design documents need the program as well. Asking for it before the render makes
// a missing ExifTool fail with its own install message.
bool uses_exiftool(const std::string& ext) {
  return is_raw_ext(ext) || imaging::is_design_document_ext(ext);
}

void write_fit_preview(const std::string& file_path, const fs::path& target) {
  imaging::PreviewSource src = imaging::load_preview_source(file_path, std::nullopt, kFitDim);
  // Turned upright before encoding, because the result is written as plain pixels plus a colour
  // profile and no orientation is passed on.
  imaging::DecodedImage upright =
      imaging::apply_exif_orientation(std::move(src.image), src.orientation);
  const auto profile = imaging::output_icc_profile(file_path);
  // Borrows the bytes of profile, which therefore has to stay alive until the encoding is done.
  const std::span<const std::uint8_t> icc =
      profile ? std::span<const std::uint8_t>(*profile) : std::span<const std::uint8_t>();
  std::vector<std::uint8_t> jpeg;
  // Photos are shrunk and never enlarged: 6000 by 4000 exceeds the 3,072-px limit and is resized,
  // while 3000 by 2000 is encoded as it is.
  if (std::max(upright.width, upright.height) > kFitDim) {
    imaging::Rgb8Image rgb = imaging::to_rgb8_over_white(upright);
    jpeg = imaging::encode_jpeg_with_icc(
        imaging::resize_rgb8(rgb, kFitDim, imaging::ResizeFilter::Lanczos3), kFitQuality, icc);
  } else {
    jpeg = imaging::encode_jpeg_with_icc(upright, kFitQuality, icc);
  }
  // Written atomically because other requests test for this path without holding the lock and must
  // not find half a file.
  write_file_atomic(target, jpeg);
}

} // namespace

std::string answer_path(const fs::path& path, const char* not_utf8) {
  if (!is_valid_utf8(path.native())) throw CommandError(not_utf8);
  return path.native();
}

std::string browse_preview(AppState& app, const std::string& file_path) {
  const std::string ext = file_name_ext(file_path);
  // Comes before the early return, so a file the web view draws itself must also open.
  require_photo_file(file_path);
  if (!needs_rendered_preview(ext)) return file_path;
  const fs::path root = app_cache_dir();
  Probe probe = blocking_step("preview probe task join",
                              [&] { return preview_cache_probe(root, file_path, kPreviewDim); });
  // Answered before ExifTool is looked up, so cached previews still show when the program is not
  // installed.
  if (probe.exists) return answer_path(probe.path, "preview path not UTF-8");

  std::optional<fs::path> exiftool;
  if (uses_exiftool(ext)) exiftool = exiftool_program();
  blocking_step("preview task join", [&] {
    RenderLock lock(probe.key.cache_key);
    // Another request may have rendered the file while this one waited for the lock. The return
    // leaves just this step; the path is still answered below.
    if (has_metadata(probe.path)) return;
    try {
      imaging::render_preview_file(file_path, probe.path, exiftool, kPreviewDim, kPreviewQuality);
    } catch (const std::exception& e) {
      // Lowers the log level for a file that was refused before; the caller gets the same error
      // text either way.
      if (imaging::refused_before(e))
        log::debug(kTarget, "browse preview: {}: {}", file_path, e.what());
      else
        log::warn(kTarget, "browse preview: {}: {}", file_path, e.what());
      // Converted to CommandError so that blocking_step passes the text on without its own prefix.
      throw CommandError(e.what());
    }
    // Reached only after a successful render, so a failed one leaves no index row.
    record_browse_cache_entry(app, probe.key, kPreviewsDir, file_path, kPreviewDim);
  });
  return answer_path(probe.path, "preview path not UTF-8");
}

std::optional<std::string> browse_managed_preview(AppState& app, const std::string& file_path) {
  require_photo_file(file_path);
  if (is_raw_ext(file_name_ext(file_path))) return std::nullopt;
  bool needed = blocking_step("managed-preview probe join", [&] {
    // Both conditions must hold: no embedded profile, and a tag that says Adobe RGB. A file with a
    // profile is ruled out without looking at the tag.
    return !imaging::read_source_icc_profile(file_path) && imaging::is_adobe_rgb_tagged(file_path);
  });
  if (!needed) return std::nullopt;
  const fs::path root = app_cache_dir();
  // Uses the same folder and edge length as browse_preview, so a preview made by either one serves
  // both.
  Probe probe = blocking_step("managed-preview probe task join",
                              [&] { return preview_cache_probe(root, file_path, kPreviewDim); });
  if (probe.exists) return answer_path(probe.path, "managed preview path not UTF-8");
  blocking_step("managed-preview task join", [&] {
    try {
      imaging::render_preview_file(file_path, probe.path, std::nullopt, kPreviewDim,
                                   kPreviewQuality);
    } catch (const std::exception& e) {
      throw CommandError(e.what());
    }
    record_browse_cache_entry(app, probe.key, kPreviewsDir, file_path, kPreviewDim);
  });
  return answer_path(probe.path, "managed preview path not UTF-8");
}

std::optional<std::string> browse_fit_preview(AppState& app, const std::string& file_path) {
  require_photo_file(file_path);
  const std::string ext = file_name_ext(file_path);
  // HEIC and HEIF stay out on purpose: their header is not read here, and
  // their browse preview is already a rendered 2,560-px one.
  static constexpr std::string_view kFitFormats[] = {"jpg", "jpe",  "jpeg", "jfif", "png",
                                                     "tif", "tiff", "webp", "heic", "heif"};
  if (std::find(std::begin(kFitFormats), std::end(kFitFormats), ext) == std::end(kFitFormats))
    return std::nullopt;
  const fs::path root = app_cache_dir();
  std::optional<Probe> probe =
      blocking_step("fit-preview probe task join", [&]() -> std::optional<Probe> {
        auto size = image_header_size(file_path);
        // Only the header has been read so far, so small photos leave without a decode. The limit
        // itself is excluded: a long edge of exactly 3,072 px gets no substitute.
        if (!size || std::max(size->width, size->height) <= kFitDim) return std::nullopt;
        return preview_cache_probe(root, file_path, kFitDim);
      });
  if (!probe) return std::nullopt;
  if (probe->exists) return answer_path(probe->path, "fit preview path not UTF-8");
  blocking_step("fit-preview task join", [&] {
    RenderLock lock(probe->key.cache_key);
    if (has_metadata(probe->path)) return;
    try {
      write_fit_preview(file_path, probe->path);
    } catch (const std::exception& e) {
      log::warn(kTarget, "fit preview: {}: {}", file_path, e.what());
      throw CommandError(e.what());
    }
    // Stored with the larger edge length, which tells this entry from the 2,560-px preview of the
    // same photo.
    record_browse_cache_entry(app, probe->key, kPreviewsDir, file_path, kFitDim);
  });
  return answer_path(probe->path, "fit preview path not UTF-8");
}

fs::path preview_path_for_pipeline(AppState&, const fs::path& path) {
  if (!is_raw_ext(file_name_ext(path))) return path;
  // The folder, the ExifTool lookup and the render all sit inside the try, so a failure in any of
  // them is logged and the original path is handed back.
  try {
    const fs::path dir = create_dir_logged(app_cache_dir(), kPreviewsDir);
    const fs::path preview = dir / cache_key_for_file(path, kPreviewDim).cache_key;
    if (has_metadata(preview)) return preview;
    // ExifTool is looked up only here, after the cache has missed.
    imaging::render_preview_file(path, preview, exiftool_program(), kPreviewDim, kPreviewQuality);
    return preview;
  } catch (const std::exception& e) {
    log::warn(kTarget, "preview_path_for_pipeline: {} — using original: {}", path_text(path),
              e.what());
    return path;
  }
}

} // namespace lumora::browse
