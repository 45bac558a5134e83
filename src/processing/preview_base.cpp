/*
 * Decodes a photo to a base of at most 1,600 pixels a side and derives crops, adjusted previews,
 * before frames and histograms from it. A request is turned into text keys; when path and keys
 * match what PreviewBase holds, that is reused, otherwise preview_base_get supplies the cropped
 * base and the frame is rendered, written as a JPEG and recorded. PreviewBase is shared between
 * calls under base.mutex. The renderers lock it themselves only for look-ups and stores, while
 * preview_base_get and preview_base_uncropped keep it through a decode. After a file's pixels
 * change, preview_base_forget has to drop its entries, which are matched by path and not by
 * content.
 */
#include "processing/preview_base.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/text.hpp"
#include "imaging/jpeg_output.hpp"
#include "imaging/preview.hpp"
#include "imaging/resize.hpp"
#include "logging/log.hpp"

namespace lumora::processing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using imaging::DecodedImage;

// The whole base's histogram is counted by up to four kept helper threads
// while the calling thread adjusts and encodes the box, and then counts what
// they have left: counting it alone took longer than adjusting and encoding
// the box together, and threads started for each preview could wait
// milliseconds before they first ran.
constexpr unsigned kHistogramHelpers = 4;

std::atomic<std::uint64_t> g_preview_counter{0};
std::atomic<std::uint64_t> g_before_counter{0};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Any failure of stat counts as missing, so the callers render the frame again rather than hand
// out a path that cannot be reached.
bool file_exists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The copy that leaves the lock; the cached entry stays as it is.
PreviewImage copy_of(const PreviewImage& base) { return base; }

void write_whole_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd || !write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                   bytes.size())))
    throw CommandError(fmt::format("writing {}: {}", path_text(path), std::strerror(errno)));
}

} // namespace

// The text is compared as a whole to find a cached crop, so values that differ only past the
// printed decimals share an entry: 0.1234561 and 0.1234564 both print as 0.123456. A crop that
// changes nothing gets a key of its own, not "none".
std::string crop_key_of(const std::optional<crop::CropInput>& crop) {
  if (!crop) return "none";
  return fmt::format("{:.6f},{:.6f},{:.6f},{:.6f},{:.4f}", crop->crop_x, crop->crop_y, crop->crop_w,
                     crop->crop_h, crop->rotation_deg);
}

// A slider left out here could be moved without changing the key, and last_preview would then
// answer with the old frame. An exposure of 0.5 adds "0.500," to the text.
std::string adjust_key_of(const adjust::AdjustInput& a) {
  std::string key;
  for (float v : {a.temp, a.tint, a.exposure, a.contrast, a.highlights, a.shadows, a.whites,
                  a.blacks, a.vibrance, a.saturation, a.clarity, a.texture})
    key += fmt::format("{:.3f},", v);
  return key + adjust::curve_points_text(a.curve);
}

PreviewImage decode_preview_base(const fs::path& path) {
  imaging::PreviewSource source;
  try {
    source = imaging::load_preview_source(path, std::nullopt, kPreviewBaseDim);
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
  PreviewImage out;
  out.image = imaging::apply_exif_orientation(std::move(source.image), source.orientation);
  // A source still above the limit is shrunk here, so that 3200 × 2400 becomes 1600 × 1200. A
  // picture that fits already keeps its pixel layout, while a resized one becomes RGB over white.
  if (std::max(out.image.width, out.image.height) > kPreviewBaseDim) {
    const imaging::Rgb8Image fitted =
        imaging::resize_rgb8(imaging::to_rgb8_over_white(std::move(out.image)), kPreviewBaseDim,
                             imaging::ResizeFilter::Bilinear);
    out.image = DecodedImage{
        fitted.width, fitted.height, imaging::PixelLayout::Rgb8, std::move(fitted.pixels), {}};
  }
  if (auto profile = imaging::output_icc_profile(path))
    out.profile = std::make_shared<const imaging::IccProfile>(std::move(*profile));
  return out;
}

PreviewBaseHit preview_base_get(PreviewBase& base, const std::string& path,
                                const std::optional<crop::CropInput>& crop,
                                const std::string& crop_key) {
  std::lock_guard lock(base.mutex);
  PreviewBaseHit hit;
  PreviewBase::Decoded* entry = base.find_decoded(path);
  if (entry == nullptr) {
    const auto start = Clock::now();
    PreviewImage decoded = decode_preview_base(path);
    ++base.work.decodes;
    hit.decode_ms = ms_since(start);
    entry = &base.add_decoded(path, std::move(decoded));
  }
  // One crop is held at a time, so going back to an earlier one crops again, but without a new
  // decode as long as the decoded base is still held.
  if (!base.cropped || base.cropped->path != path || base.cropped->crop_key != crop_key) {
    const auto start = Clock::now();
    // The crop consumes its input, so it works on a copy and the decoded entry stays usable for
    // the next crop.
    PreviewImage image = copy_of(entry->base);
    // An identity crop stores the plain base under its key and does not count as a crop in work.
    if (crop && !crop::crop_is_identity(*crop)) {
      try {
        image.image = crop::crop_and_straighten_checked(std::move(image.image), *crop);
      } catch (const std::exception& e) {
        throw CommandError(e.what());
      }
      ++base.work.crops;
    }
    // Reached only when the crop succeeded: a throw leaves the former cropped entry in place, and
    // the decoded base remains for the next try.
    base.cropped = PreviewBase::Cropped{path, crop_key, std::move(image)};
    hit.crop_ms = ms_since(start);
  }
  hit.base = copy_of(base.cropped->base);
  return hit;
}

// The derived entries go together with the decoded one: a crop, blur, fitted copy or finished
// frame left behind would still match path and keys and show the old pixels.
void preview_base_forget(PreviewBase& base, const std::vector<std::string>& paths) {
  std::lock_guard lock(base.mutex);
  for (const std::string& path : paths) {
    std::erase_if(base.decoded, [&](const PreviewBase::Decoded& d) { return d.path == path; });
    if (base.cropped && base.cropped->path == path) base.cropped.reset();
    if (base.blur && base.blur->path == path) base.blur.reset();
    if (base.fitted && base.fitted->path == path) base.fitted.reset();
    if (base.last_preview && base.last_preview->path == path) base.last_preview.reset();
    if (base.last_before && base.last_before->path == path) base.last_before.reset();
  }
}

std::uint64_t write_preview_jpeg(const imaging::Rgb8Image& image, const fs::path& path,
                                 const SharedProfile& profile) {
  std::vector<std::uint8_t> jpeg;
  try {
    const std::span<const std::uint8_t> icc =
        profile ? std::span<const std::uint8_t>(*profile) : std::span<const std::uint8_t>();
    jpeg = imaging::encode_jpeg_with_icc(image, kPreviewQuality, icc);
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("encoding preview: {}", e.what()));
  }
  write_whole_file(path, jpeg);
  return jpeg.size();
}

// The process id keeps names apart from those of another running process, and the counter keeps
// them apart within this one: process 812 starts with preview-812-0.jpg, then preview-812-1.jpg.
// The counter is atomic because names are taken without the base's lock.
std::string next_preview_file_name() {
  return fmt::format("preview-{}-{}.jpg", ::getpid(), g_preview_counter.fetch_add(1));
}

std::string next_before_file_name() {
  return fmt::format("before-{}-{}.jpg", ::getpid(), g_before_counter.fetch_add(1));
}

void prune_preview_files(const fs::path& dir, std::size_t keep) {
  struct Entry {
    fs::path path;
    struct timespec mtime;
  };
  std::vector<Entry> files;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    if (!is_valid_utf8(name) || name.size() <= 7 || !name.starts_with("preview-") ||
        !name.ends_with(".jpg"))
      continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    files.push_back({it->path(), info.st_mtim});
  }
  if (files.size() <= keep) return;
  // Newest first, with nanoseconds deciding within one second, so that the oldest files lie from
  // index keep on: with keep 4 and 6 files, indexes 4 and 5 are removed.
  std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
    return a.mtime.tv_nsec > b.mtime.tv_nsec;
  });
  for (std::size_t i = keep; i < files.size(); ++i)
    fs::remove(files[i].path, ec);
}

imaging::FitSize preview_fit_size(std::uint32_t width, std::uint32_t height,
                                  const PreviewFit& fit) {
  if (width <= fit.width && height <= fit.height) return {width, height};
  // The smaller ratio is used so that both sides fit: 1600 × 1200 in a box of 800 × 500 gives
  // ratios of 0.5 and about 0.4167, hence 667 × 500.
  const double scale = std::min(double(fit.width) / width, double(fit.height) / height);
  // The side that binds rounds to the box exactly; the other never past it.
  const auto side = [&](std::uint32_t n, std::uint32_t limit) {
    // The lower bound keeps a thin picture from losing a side: 1600 × 1 in 400 × 400 scales the
    // height to 0.25, which rounds to 0 and becomes 1. A box side of 0 is raised to 1 too, since
    // clamp needs an upper limit no smaller than the lower one.
    return std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::lround(n * scale)), 1,
                                     std::max<std::uint32_t>(limit, 1));
  };
  return {side(width, fit.width), side(height, fit.height)};
}

namespace {

// The cropped base shrunk to size, made once per photo, crop and box.
DecodedImage fitted_base(PreviewBase& base, const std::string& path, const std::string& crop_key,
                         const DecodedImage& cropped, imaging::FitSize size) {
  {
    std::lock_guard lock(base.mutex);
    const auto& f = base.fitted;
    if (f && f->path == path && f->crop_key == crop_key && f->width == size.width &&
        f->height == size.height)
      return f->image;
  }
  // The lock is free while resampling, so two calls may both shrink the same base; the results are
  // alike, and the later store replaces the earlier.
  imaging::Rgb8Image small =
      imaging::resample_rgb8(imaging::to_rgb8_over_white(cropped), size.width, size.height,
                             imaging::ResizeFilter::Bilinear);
  DecodedImage out{
      small.width, small.height, imaging::PixelLayout::Rgb8, std::move(small.pixels), {}};
  std::lock_guard lock(base.mutex);
  ++base.work.fits;
  base.fitted = PreviewBase::Fitted{path, crop_key, size.width, size.height, out};
  return out;
}

} // namespace

PreviewAnswer render_adjust_preview(PreviewBase& base, const fs::path& dir, const std::string& path,
                                    const adjust::AdjustInput& adjust,
                                    const std::optional<crop::CropInput>& crop,
                                    const std::optional<PreviewFit>& fit) {
  const auto start = Clock::now();
  const std::string crop_key = crop_key_of(crop);
  // The box belongs to the key, as the same edit shown in another box needs a frame of another
  // size; a box of 800 × 600 adds "|800x600".
  const std::string adjust_key =
      adjust_key_of(adjust) + (fit ? fmt::format("|{}x{}", fit->width, fit->height) : "");
  {
    std::lock_guard lock(base.mutex);
    const auto& last = base.last_preview;
    // A repeat of the last request gets the same file and histogram without any rendering,
    // provided the file is still in the folder.
    if (last && last->path == path && last->crop_key == crop_key &&
        last->adjust_key == adjust_key && file_exists(last->file))
      return PreviewAnswer{last->file, last->histogram};
  }
  PreviewBaseHit hit = preview_base_get(base, path, crop, crop_key);

  // A slider at 0.0004 counts as unset, in line with the key, where it prints as 0.000.
  const bool local = std::abs(adjust.clarity) > 0.0005f || std::abs(adjust.texture) > 0.0005f;
  // Tones and colours are worked out pixel by pixel, so the shown pixels can
  // be adjusted at the box's size; clarity and texture reach across pixels at
  // the base's scale, so with them the whole base is adjusted and then shrunk.
  const imaging::FitSize shown =
      fit ? preview_fit_size(hit.base.image.width, hit.base.image.height, *fit)
          : imaging::FitSize{hit.base.image.width, hit.base.image.height};
  const bool shrink = shown.width != hit.base.image.width || shown.height != hit.base.image.height;
  std::optional<DecodedImage> small;
  if (shrink && !local) small = fitted_base(base, path, crop_key, hit.base.image, shown);

  auto local_start = Clock::now();
  // Held by shared pointer, so another call may replace the cached blur while this one is still
  // using it.
  std::shared_ptr<const adjust::BlurBase> blur;
  if (local) {
    {
      std::lock_guard lock(base.mutex);
      if (base.blur && base.blur->path == path && base.blur->crop_key == crop_key)
        blur = base.blur->blur;
    }
    // Built from the cropped but unadjusted base, so it depends on path and crop alone and can be
    // used again as the sliders move.
    if (!blur) {
      blur = std::make_shared<const adjust::BlurBase>(
          adjust::blur_base_build(imaging::to_rgb8_over_white(hit.base.image)));
      std::lock_guard lock(base.mutex);
      ++base.work.blur_builds;
      base.blur = PreviewBase::Blur{path, crop_key, blur};
    }
  }
  const double local_ms = ms_since(local_start);

  adjust::AdjustRecord record;
  static_cast<adjust::AdjustInput&>(record) = adjust;
  record.file_path = path;
  const fs::path file = dir / next_preview_file_name();
  imaging::Rgb8Image rgb;
  adjust::AdjustHistogram histogram;
  std::uint64_t bytes = 0;
  double lut_ms = 0;
  double encode_ms = 0;
  if (small) {
    // The histogram is of the whole base, counted by helper threads while the
    // shown pixels are adjusted and encoded here; what they have not taken by
    // then is counted here as well.
    const imaging::Rgb8Image whole = imaging::to_rgb8_over_white(std::move(hit.base.image));
    const auto lut_start = Clock::now();
    Clock::time_point encode_start;
    // The lambda fills rgb, bytes, lut_ms and encode_start by reference, and they are read only
    // after this call has returned. The encoding time taken below therefore also covers the
    // counting left over after the file was written.
    histogram = adjust::adjusted_histogram(whole, record, kHistogramHelpers, [&] {
      // No blur is passed, because small is made only when clarity and texture are off.
      rgb = imaging::to_rgb8_over_white(
          adjust::apply_adjustments(std::move(*small), record, nullptr));
      lut_ms = ms_since(lut_start);
      encode_start = Clock::now();
      bytes = write_preview_jpeg(rgb, file, hit.base.profile);
    });
    encode_ms = ms_since(encode_start);
  } else {
    const auto lut_start = Clock::now();
    rgb = imaging::to_rgb8_over_white(
        adjust::apply_adjustments(std::move(hit.base.image), record, blur.get()));
    lut_ms = ms_since(lut_start);
    const auto encode_start = Clock::now();
    // Counted before the shrink, so that it covers the whole base here too.
    histogram = adjust::adjust_histogram_compute(rgb);
    if (shrink)
      rgb = imaging::resample_rgb8(rgb, shown.width, shown.height, imaging::ResizeFilter::Bilinear);
    bytes = write_preview_jpeg(rgb, file, hit.base.profile);
    encode_ms = ms_since(encode_start);
  }
  log::debug(kAdjustLogTarget,
             "adjust_preview {}x{} total={:.0f}ms decode={:.0f}ms crop={:.0f}ms local={:.0f}ms "
             "lut={:.0f}ms encode={:.0f}ms ({} KB)",
             rgb.width, rgb.height, ms_since(start), hit.decode_ms, hit.crop_ms, local_ms, lut_ms,
             encode_ms, bytes / 1024);

  prune_preview_files(dir);
  if (!is_valid_utf8(file.native())) throw CommandError("preview path not UTF-8");
  std::lock_guard lock(base.mutex);
  ++base.work.files_written;
  // Recorded only once the file is written, so a failed render leaves the former record as it was.
  base.last_preview = PreviewBase::LastPreview{path, crop_key, adjust_key, file, histogram};
  return PreviewAnswer{file, std::move(histogram)};
}

fs::path render_before_frame(PreviewBase& base, const fs::path& dir, const std::string& path,
                             const std::optional<crop::CropInput>& crop) {
  const std::string crop_key = crop_key_of(crop);
  {
    std::lock_guard lock(base.mutex);
    const auto& last = base.last_before;
    if (last && last->path == path && last->crop_key == crop_key && file_exists(last->file))
      return last->file;
  }
  PreviewBaseHit hit = preview_base_get(base, path, crop, crop_key);
  const imaging::Rgb8Image rgb = imaging::to_rgb8_over_white(std::move(hit.base.image));
  const fs::path file = dir / next_before_file_name();
  write_preview_jpeg(rgb, file, hit.base.profile);

  if (!is_valid_utf8(file.native())) throw CommandError("preview path not UTF-8");
  std::lock_guard lock(base.mutex);
  ++base.work.files_written;
  // Before frames are outside the reach of prune_preview_files, so the one being replaced is
  // deleted here; a failed removal is ignored.
  std::optional<PreviewBase::LastBefore> previous = std::move(base.last_before);
  base.last_before.reset();
  if (previous && previous->file != file) {
    std::error_code ec;
    fs::remove(previous->file, ec);
  }
  base.last_before = PreviewBase::LastBefore{path, crop_key, file};
  return file;
}

// Counts the cropped base without any adjustments and writes no file.
adjust::AdjustHistogram preview_histogram(PreviewBase& base, const std::string& path,
                                          const std::optional<crop::CropInput>& crop) {
  PreviewBaseHit hit = preview_base_get(base, path, crop, crop_key_of(crop));
  return adjust::adjust_histogram_compute(imaging::to_rgb8_over_white(std::move(hit.base.image)));
}

void warm_preview_base(PreviewBase& base, const std::string& path) {
  {
    std::lock_guard lock(base.mutex);
    if (base.find_decoded(path) != nullptr) return;
  }
  // Decoded with the lock released, so that other preview calls can go on meanwhile.
  PreviewImage decoded = decode_preview_base(path);
  std::lock_guard lock(base.mutex);
  ++base.work.decodes;
  base.add_decoded(path, std::move(decoded));
}

// Returns a copy, so the caller can change it without touching the cached base; the cached crop is
// neither used nor replaced.
DecodedImage preview_base_uncropped(PreviewBase& base, const std::string& path) {
  std::lock_guard lock(base.mutex);
  PreviewBase::Decoded* entry = base.find_decoded(path);
  if (entry == nullptr) {
    PreviewImage decoded = decode_preview_base(path);
    ++base.work.decodes;
    entry = &base.add_decoded(path, std::move(decoded));
  }
  return entry->base.image;
}

} // namespace lumora::processing
