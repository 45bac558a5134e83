/*
 * Renders the stored preview and thumbnail of a photo and works out where they belong and with
 * which size and quality. Settings are read as text, parsed strictly and then clamped; the shard
 * folder and the two file names come from the content hash. render_catalog_derivatives uses none
 * of these itself: it takes finished targets and sizes in its requests, decodes once, and passes
 * the same pixels from the preview step on to the thumbnail step.
 */
#include "processing/catalog/derivatives.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <span>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "db/derivative_store.hpp"
#include "db/photo_files.hpp"
#include "db/settings.hpp"
#include "imaging/decode.hpp"
#include "imaging/icc.hpp"
#include "imaging/jpeg_output.hpp"
#include "imaging/preview.hpp"
#include "imaging/resize.hpp"
#include "processing/viewer_batches.hpp"

namespace lumora::processing::catalog {

namespace fs = std::filesystem;

std::optional<std::uint64_t> parse_setting_unsigned(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // After the one optional plus a digit must follow, so "++5", "-5" and " 5" all give none.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so "80%" parses as 80 but ends early
  // and is refused. With max 255, "300" is refused as well.
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

PreviewSettings catalog_preview_settings(db::DbPool& pool) {
  auto read = [&](std::string_view key) -> std::optional<std::string> {
    try {
      return db::settings_get_value(pool, key);
    } catch (const std::exception&) {
      return std::nullopt; // an unreadable setting is an absent one
    }
  };
  PreviewSettings out;
  if (auto text = read(kPreviewDimSetting)) {
    // "500" becomes 1024 and "9000" becomes 4096, but a number above UINT32_MAX does not parse and
    // leaves the default of 2048.
    if (auto v = parse_setting_unsigned(*text, UINT32_MAX))
      out.dim = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*v, 1024, 4096));
  }
  if (auto text = read(kPreviewQualitySetting)) {
    // "100" and "255" both become 95; "256" does not parse and leaves the default of 80.
    if (auto v = parse_setting_unsigned(*text, UINT8_MAX))
      out.quality = static_cast<std::uint8_t>(std::clamp<std::uint64_t>(*v, 60, 95));
  }
  return out;
}

fs::path derivative_shard_dir(db::DbPool& pool, std::string_view content_hash) {
  const fs::path dir = db::derivative_store_dir(pool) / std::string(content_hash.substr(0, 2));
  std::error_code ec;
  // An existing folder is no error here, so the call can be repeated for every file of a shard.
  fs::create_directories(dir, ec);
  if (ec) {
    throw ChainedError(fmt::format("creating {}", path_text(dir)),
                       std::runtime_error(ec.message()));
  }
  return dir;
}

std::string preview_file_name(std::string_view content_hash) {
  return fmt::format("{}-p.jpg", content_hash);
}
std::string thumb_file_name(std::string_view content_hash) {
  return fmt::format("{}-t.jpg", content_hash);
}

bool path_inside_store(const fs::path& store, const fs::path& file) {
  std::error_code ec;
  // The weak form accepts paths whose last parts do not exist, so a file that is already gone can
  // still be judged.
  const fs::path s = fs::weakly_canonical(fs::absolute(store, ec), ec);
  if (ec || s.empty()) return false;
  const fs::path f = fs::weakly_canonical(fs::absolute(file, ec), ec);
  if (ec || f.empty()) return false;
  auto si = s.begin();
  auto fi = f.begin();
  // Whole path parts are compared, not text: "/data/store2/x.jpg" is outside "/data/store"
  // although its text begins the same way.
  for (; si != s.end(); ++si, ++fi) {
    if (si->empty()) continue; // a trailing separator
    if (fi == f.end() || *si != *fi) return false;
  }
  return fi != f.end(); // the store folder itself is no file of it
}

namespace {

bool regular_file_at(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// EXIF orientations 5 to 8 include a quarter turn, so width and height change places.
bool swaps_sides(std::uint32_t orientation) { return orientation >= 5 && orientation <= 8; }

// An empty fitted means there is no scaled copy, and upright is written at its own size.
void write_jpeg(const fs::path& target, const imaging::DecodedImage& upright,
                const std::optional<imaging::Rgb8Image>& fitted, int quality,
                std::span<const std::uint8_t> icc) {
  const std::vector<std::uint8_t> jpeg = fitted
                                             ? imaging::encode_jpeg_with_icc(*fitted, quality, icc)
                                             : imaging::encode_jpeg_with_icc(upright, quality, icc);
  write_file_atomic(target, jpeg);
}

// Takes the image by value and moves its pixel buffer on, so a caller that moves its image in pays
// for no copy.
imaging::DecodedImage as_decoded(imaging::Rgb8Image image) {
  imaging::DecodedImage out;
  out.width = image.width;
  out.height = image.height;
  out.layout = imaging::PixelLayout::Rgb8;
  out.samples8 = std::move(image.pixels);
  return out;
}

} // namespace

CatalogRender render_catalog_derivatives(const fs::path& source,
                                         const std::optional<fs::path>& exiftool,
                                         const std::optional<DerivativeRequest>& preview,
                                         const std::optional<DerivativeRequest>& thumb,
                                         const std::optional<fs::path>& rendered_preview) {
  const bool from_rendered = !preview && rendered_preview && regular_file_at(*rendered_preview);
  const fs::path decoded_file = from_rendered ? *rendered_preview : source;
  const std::optional<fs::path> tool = from_rendered ? std::nullopt : exiftool;

  std::uint32_t hint = kThumbDim;
  if (preview) {
    // One decode has to serve both files, so the larger side is asked for: 2048 and 512 give a
    // hint of 2048.
    hint = thumb ? std::max(preview->long_side, thumb->long_side) : preview->long_side;
  } else if (thumb) {
    hint = thumb->long_side;
  }

  imaging::PreviewSource loaded = imaging::load_preview_source(decoded_file, tool, hint);
  CatalogRender out;
  out.from_rendered_preview = from_rendered;
  // A full size of 0 means the loader gave none; the decoded image's own size is used then. Both
  // are read here because the image is moved away further down.
  std::uint32_t full_w = loaded.full_width ? loaded.full_width : loaded.image.width;
  std::uint32_t full_h = loaded.full_height ? loaded.full_height : loaded.image.height;
  // An embedded preview can be a fraction of the sensor: the RAW's own size is the photo's.
  if (!from_rendered && tool &&
      db::photo_file_class(path_text(source)) == db::PhotoFileClass::Raw) {
    try {
      if (auto size = viewers::photo_dimensions_of(*tool, path_text(source));
          size && size->width > 0 && size->height > 0) {
        full_w = size->width;
        full_h = size->height;
      }
    } catch (const std::exception&) {
      // The decoded size stands in.
    }
  }
  // The sizes so far are those before turning: 6000 × 4000 with orientation 6 is reported as 4000
  // × 6000.
  if (swaps_sides(loaded.orientation)) std::swap(full_w, full_h);
  out.width = full_w;
  out.height = full_h;

  imaging::DecodedImage upright =
      imaging::apply_exif_orientation(std::move(loaded.image), loaded.orientation);
  // The profile comes from the file that was decoded, so a thumbnail made from the rendered
  // preview carries that preview's profile.
  const std::optional<imaging::IccProfile> profile = imaging::output_icc_profile(decoded_file);
  // This is a view into profile, which must live until both files are written; it is empty when
  // there is no profile.
  const std::span<const std::uint8_t> icc =
      profile ? std::span<const std::uint8_t>(*profile) : std::span<const std::uint8_t>();

  if (preview) {
    std::optional<imaging::Rgb8Image> fitted = imaging::fit_to_max_dim(upright, preview->long_side);
    write_jpeg(preview->target, upright, fitted, preview->quality, icc);
    // The thumbnail is scaled from the preview's pixels, not from the photo again.
    if (fitted) upright = as_decoded(std::move(*fitted));
  }
  if (thumb) {
    const std::optional<imaging::Rgb8Image> fitted =
        imaging::fit_to_max_dim(upright, thumb->long_side);
    write_jpeg(thumb->target, upright, fitted, thumb->quality, icc);
  }
  return out;
}

} // namespace lumora::processing::catalog
