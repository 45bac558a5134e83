/*
 * Turns one photo and its stored edits into JPEG bytes and writes them as a delivery copy.
 * render_derivative is the outermost call: render_derivative_bytes runs render_pixels, which
 * decodes through render_decode_source and applies the edits, then hands the pixels and their
 * MetadataSource to the size-capped encoder. The decode gate's pass travels with the pixels from
 * RenderSource to RenderedPixels, so the place is held until encoding is over. Decode, crop,
 * adjustment, encode and write failures surface as ChainedError, while a missed size cap or a
 * failed time stamp is only logged.
 */
#include "processing/transfer/render.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.hpp"
#include "core/extension.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "db/photo_files.hpp"
#include "exif/exiftool.hpp"
#include "exif/metadata_write.hpp"
#include "exif/xmp_sidecar.hpp"
#include "imaging/jpeg_output.hpp"
#include "imaging/preview.hpp"
#include "imaging/resize.hpp"
#include "logging/log.hpp"

namespace lumora::processing::transfer {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::processing::transfer";
constexpr std::string_view kImagingTarget = "lumora_local_lib::imaging";

// Goes by the file name alone; the file is not opened.
bool is_raw(const fs::path& p) {
  return db::photo_file_class(p.filename().native()) == db::PhotoFileClass::Raw;
}

// The larger of ExifTool's width and height lines; 0 when it cannot tell.
std::uint32_t raw_long_side(const fs::path& exiftool, const fs::path& source) {
  if (exif::file_kind_error(source)) return 0; // a device or FIFO would hold the shared reader
  exif::ExifToolOutput r;
  try {
    // -n asks for plain numbers and -s3 for bare values, so the answer is one value per line:
    // "6000" and "4000" give 6000.
    r = exif::shared_exiftool(exiftool).run(
        {"-n", "-s3", "-ImageWidth", "-ImageHeight", exif::file_argument(source)});
  } catch (const std::exception&) {
    return 0;
  }
  if (r.status != 0) return 0;
  std::uint32_t best = 0;
  std::string_view rest = r.out;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = trim_ascii_white_space(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
    // A line counts only if it is a number from end to end; text or a value beyond 32 bits is
    // skipped, and best stays 0 when no line qualifies.
    if (ec == std::errc() && end == line.data() + line.size() && !line.empty())
      best = std::max(best, v);
  }
  return best;
}

std::uint32_t long_side(const imaging::DecodedImage& image) {
  return std::max(image.width, image.height);
}

exif::DerivativeSource derivative_source(const MetadataSource& m) {
  exif::DerivativeSource d;
  // Set only when the pixels were turned, so that viewers do not turn them a second time;
  // otherwise the field keeps its default.
  if (m.turned_upright) d.orientation = m.orientation;
  d.source_path = path_text(m.source);
  if (m.sidecar) d.sidecar_path = path_text(*m.sidecar);
  return d;
}

} // namespace

int render_quality(std::int64_t jpeg_quality) {
  if (jpeg_quality == 0) return 92;
  // Clamped while still 64 bits wide, so the cast cannot wrap: -5 gives 50 and 1000 gives 100.
  return static_cast<int>(std::clamp<std::int64_t>(jpeg_quality, 50, 100));
}

// RAW files go through the preview loader with a target size; others are decoded whole, so
// wanted_long_side matters in the RAW branch alone.
RenderSource render_decode_source(const fs::path& source, const std::optional<fs::path>& exiftool,
                                  std::int64_t wanted_long_side) {
  const std::int64_t wanted = std::max<std::int64_t>(wanted_long_side, 0);
  RenderSource out;
  if (is_raw(source)) {
    if (!exiftool)
      throw ChainedError(fmt::format(
          "{} is RAW — rendering it needs the bundled exiftool, which could not be resolved",
          path_text(source)));
    // ExifTool opens the path by name: a FIFO or device there would hold it.
    try {
      open_user_file(source);
    } catch (const std::exception& e) {
      throw ChainedError(e.what());
    }
    // With no size asked for, the target is the long side ExifTool reports, or 0 if it cannot
    // tell. A request beyond 32 bits is capped before the cast, which would otherwise wrap it to
    // some smaller target.
    const std::uint32_t target =
        wanted > 0 ? static_cast<std::uint32_t>(std::min<std::int64_t>(wanted, UINT32_MAX))
                   : raw_long_side(*exiftool, source);
    imaging::PreviewSource preview;
    try {
      preview = imaging::load_preview_source(source, exiftool, target);
    } catch (const std::exception& e) {
      throw ChainedError(e.what());
    }
    if (wanted > 0 && long_side(preview.image) < wanted)
      log::warn(kImagingTarget,
                "{}: only {}px of rendered detail available (asked for {}px) — exporting at "
                "native size",
                path_text(source), long_side(preview.image), wanted);
    out.image = std::move(preview.image);
    out.orientation = preview.orientation;
    out.upright = false;
    out.gate = std::move(preview.gate);
    return out;
  }
  // Taken before decoding, so that the decode itself counts against the gate, and kept in the
  // result so that the place outlives this call.
  out.gate = imaging::enter_decode_gate_for_file(source);
  try {
    out.image = imaging::open_image_any(source);
  } catch (const std::exception& e) {
    throw ChainedError(fmt::format("decoding {}", path_text(source)), e);
  }
  const std::string ext = extension_lower(source);
  // These pixels count as upright already: the orientation tag is not read, and render_pixels
  // therefore does not turn them again.
  if (ext == "heic" || ext == "heif") {
    out.orientation = 1;
    out.upright = true;
  } else {
    out.orientation = imaging::read_exif_orientation(source);
    out.upright = false;
  }
  return out;
}

// Scales the longer side to long_edge and the other in proportion: 6000 × 4000 at 2048 becomes
// 2048 × 1365. The early return also covers an empty image, which would otherwise divide by zero
// below.
imaging::DecodedImage resize_to_long_edge(imaging::DecodedImage image, std::int64_t long_edge,
                                          bool dont_enlarge) {
  const std::uint32_t w = image.width, h = image.height;
  const std::int64_t m = std::max(w, h);
  if (long_edge <= 0 || long_edge == m || (long_edge > m && dont_enlarge) || w == 0 || h == 0)
    return image;
  // Beyond what a JPEG can hold the encoder refuses it with its own reason.
  const double l = static_cast<double>(std::min<std::int64_t>(long_edge, UINT32_MAX));
  // The lower bound keeps a very narrow image from losing a side: 10000 × 10 at a long edge of 100
  // gives 0.1, which rounds to 0 and is raised to 1.
  auto other = [&](double num, double den) {
    return static_cast<std::uint32_t>(std::max(std::round(l * num / den), 1.0));
  };
  const std::uint32_t nw = w >= h ? static_cast<std::uint32_t>(l) : other(w, h);
  const std::uint32_t nh = w >= h ? other(h, w) : static_cast<std::uint32_t>(l);
  return imaging::resample_image(image, nw, nh, imaging::ResizeFilter::Lanczos3);
}

namespace {

// Transparent areas would otherwise print whatever colour they happen to store.
imaging::Rgb8Image encoder_input(const imaging::DecodedImage& image) {
  // JPEG stores each dimension in 16 bits, hence 65535. Checking first avoids building an RGB copy
  // of an image that cannot be encoded.
  if (image.width == 0 || image.height == 0 || image.width > 65535 || image.height > 65535)
    throw ChainedError("encoding JPEG",
                       imaging::JpegEncodeError(fmt::format("{} × {} pixels cannot be a JPEG",
                                                            image.width, image.height)));
  return imaging::to_rgb8_over_white(image);
}

std::vector<std::uint8_t> encode_rgb(const imaging::Rgb8Image& rgb, int quality) {
  try {
    return imaging::encode_jpeg_with_icc(rgb, std::max(quality, 1), {},
                                         imaging::ChromaSampling::Full444);
  } catch (const std::exception& e) {
    throw ChainedError("encoding JPEG", e);
  }
}

} // namespace

std::vector<std::uint8_t> jpeg_encode(const imaging::DecodedImage& image, int quality) {
  return encode_rgb(encoder_input(image), quality);
}

// Encodes at the full quality first and searches lower ones only if the result, metadata included,
// exceeds the cap. The cap is a goal, not a guarantee: when even the floor quality is too large
// the copy is still delivered and the miss logged, so a caller with a hard limit has to check the
// size of bytes.
EncodedJpeg jpeg_encode_size_capped(const imaging::DecodedImage& image,
                                    const MetadataSource& metadata, int quality,
                                    std::int64_t cap_kb, const std::optional<fs::path>& exiftool,
                                    bool embed) {
  const int q = std::max(quality, 1);
  EncodedJpeg out;
  // Converted once for all the encodes of the search.
  const imaging::Rgb8Image rgb = encoder_input(image);
  auto encode = [&](int at) {
    ++out.encodes;
    return encode_rgb(rgb, at);
  };
  // Runs again for the chosen encode after a search; each call overwrites metadata_copied, which
  // thus describes the bytes delivered.
  auto with_metadata = [&](std::vector<std::uint8_t> bare) {
    if (!embed) {
      out.metadata_copied = false;
      return bare;
    }
    exif::DerivativeBytes d = exif::copy_metadata_to_derivative(
        exiftool, derivative_source(metadata), bare, image.width, image.height, "jpg");
    out.metadata_copied = d.metadata_copied;
    return std::move(d.bytes);
  };
  std::vector<std::uint8_t> bare = encode(q);
  // Read before bare is moved away: n is the size without metadata, f below the size with it.
  const std::uint64_t n = bare.size();
  std::vector<std::uint8_t> final_bytes = with_metadata(std::move(bare));
  const std::uint64_t f = final_bytes.size();
  out.quality = q;
  // 2^54 KiB is 2^64 bytes, which would wrap to 0 in the multiplication, so caps from there up
  // count as no cap.
  constexpr std::int64_t kCapLimit = std::int64_t(1) << 54;
  if (cap_kb <= 0 || cap_kb >= kCapLimit || f <= std::uint64_t(cap_kb) * 1024) {
    out.bytes = std::move(final_bytes);
    return out;
  }
  const std::uint64_t c = std::uint64_t(cap_kb) * 1024;
  // The search compares bare encodes, so the metadata's share is taken off the cap first. With a
  // 500 KB cap (512000 bytes), n = 590000 and f = 600000, the overhead is 10000 and a bare encode
  // may take 502000.
  const std::uint64_t overhead = f > n ? f - n : 0;
  const std::uint64_t t = c > overhead ? c - overhead : 0;
  // The search stops at 50 unless the caller's quality is already lower. With q at 50 or less the
  // range lo to hi is empty and the loop does not run.
  const int floor = std::min(q, 50);
  std::optional<std::vector<std::uint8_t>> chosen;
  int chosen_q = floor;
  int lo = floor, hi = q - 1;
  // Bisects for the highest quality that fits, relying on size growing with quality. From q = 92
  // the range is 50 to 91: 70 is tried first, then 81 if it fitted or 59 if not, at most 6 encodes
  // in all.
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    std::vector<std::uint8_t> attempt = encode(mid);
    if (attempt.size() <= t) {
      chosen = std::move(attempt);
      chosen_q = mid;
      lo = mid + 1;
    } else if (mid == floor) {
      break;
    } else {
      hi = mid - 1;
    }
  }
  // Nothing fitted, or the range was empty: the floor quality is delivered whatever its size.
  if (!chosen) {
    chosen = encode(floor);
    chosen_q = floor;
  }
  out.bytes = with_metadata(std::move(*chosen));
  out.quality = chosen_q;
  // Measured on the finished bytes, because the overhead was taken from the first encode and the
  // metadata may take a different size here.
  const std::uint64_t f2 = out.bytes.size();
  if (f2 <= c)
    log::info(kTarget, "{}: {} KB size cap met at quality {} ({} KB)", path_text(metadata.source),
              cap_kb, chosen_q, f2 / 1024);
  else
    log::warn(kTarget, "{}: {} KB size cap NOT met at the quality floor of {} — delivering {} KB",
              path_text(metadata.source), cap_kb, floor, f2 / 1024);
  return out;
}

void stamp_source_mtime(const fs::path& source, const fs::path& output) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) {
    log::warn(kTarget, "no mtime on {} — leaving {} stamped now: {}", path_text(source),
              path_text(output), std::generic_category().message(errno));
    return;
  }
  // Non-blocking, so that something swapped in for the output cannot hold us.
  const int fd = ::open(output.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    log::warn(kTarget, "could not reopen {} to stamp it: {}", path_text(output),
              std::generic_category().message(errno));
    return;
  }
  // The first entry, the access time, is left alone; the second carries the source's modification
  // time with its nanoseconds.
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  if (::futimens(fd, times) != 0)
    log::warn(kTarget, "could not stamp {}: {}", path_text(output),
              std::generic_category().message(errno));
  ::close(fd);
}

// The order of steps matters: the turn comes first so that the crop acts on the upright photo,
// resizing precedes sharpening because the sharpening radius follows the final size, and the
// watermark comes last so that it is neither scaled nor sharpened.
RenderedPixels render_pixels(const fs::path& source, const RenderOptions& options) {
  RenderSource decoded = render_decode_source(source, options.exiftool, options.max_long_edge);
  RenderedPixels out;
  out.gate = std::move(decoded.gate);
  out.metadata.source = source;
  out.metadata.turned_upright = decoded.upright;
  imaging::DecodedImage image = std::move(decoded.image);
  // 1 needs no turn and EXIF defines nothing beyond 8; in either case the pixels and
  // turned_upright stay as they are.
  if (!decoded.upright && decoded.orientation >= 2 && decoded.orientation <= 8) {
    image = imaging::apply_exif_orientation(std::move(image), decoded.orientation);
    out.metadata.turned_upright = true;
  }
  if (is_raw(source)) out.metadata.sidecar = exif::xmp_sidecar_find(source);
  if (options.crop && !crop::crop_is_identity(*options.crop)) {
    try {
      image = crop::crop_and_straighten_checked(std::move(image), *options.crop);
    } catch (const std::exception& e) {
      throw ChainedError(fmt::format("applying crop to {}", path_text(source)), e);
    }
  }
  if (options.adjust && adjust::adjustments_active(*options.adjust)) {
    try {
      image = adjust::apply_adjustments(std::move(image), *options.adjust);
    } catch (const std::exception& e) {
      throw ChainedError(fmt::format("applying adjustments to {}", path_text(source)), e);
    }
  }
  image = resize_to_long_edge(std::move(image), options.max_long_edge, options.dont_enlarge);
  image = sharpen_for_output(std::move(image), options.sharpen);
  // A chosen mark that cannot be drawn throws: the copy never leaves unmarked.
  image = watermark::watermark_apply(std::move(image), options.watermark, path_text(source));
  out.image = std::move(image);
  return out;
}

// The local pixels keeps the gate's pass alive until the encoder returns.
EncodedJpeg render_derivative_bytes(const fs::path& source, const RenderOptions& options) {
  RenderedPixels pixels = render_pixels(source, options);
  return jpeg_encode_size_capped(pixels.image, pixels.metadata,
                                 render_quality(options.jpeg_quality), options.max_file_size_kb,
                                 options.exiftool, options.embed_metadata);
}

DerivativeOutcome render_derivative(const fs::path& source, const fs::path& output,
                                    const RenderOptions& options) {
  EncodedJpeg jpeg = render_derivative_bytes(source, options);
  try {
    // An exception means the write failed and ends the call; a returned code concerns only the
    // folder's sync, so work goes on.
    if (std::error_code ec = write_user_file(output, jpeg.bytes))
      log::warn(kTarget, "could not sync the folder of {}: {}", path_text(output), ec.message());
  } catch (const std::exception& e) {
    throw ChainedError(fmt::format("writing {}", path_text(output)), e);
  }
  // Has to follow the write, which leaves the file with the current time.
  stamp_source_mtime(source, output);
  return {jpeg.metadata_copied};
}

} // namespace lumora::processing::transfer
