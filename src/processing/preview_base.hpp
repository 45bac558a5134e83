#pragma once
// The photos being edited, kept decoded at 1,600 pixels for the live previews
// of the edit rail: the three most recently used photos, plus for the latest
// request the cropped image, the blur base of clarity and texture and the last
// preview and before frame written. One plain lock guards every member.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "imaging/decode.hpp"
#include "imaging/icc.hpp"
#include "processing/adjust/adjust.hpp"
#include "processing/crop/crop.hpp"

namespace lumora::processing {

inline constexpr std::uint32_t kPreviewBaseDim = 1600;
inline constexpr std::size_t kPreviewBaseEntries = 3;
inline constexpr std::size_t kPreviewFilesKept = 4;
inline constexpr int kPreviewQuality = 82;
inline constexpr const char* kAdjustPreviewsDir = "adjust-previews";
inline constexpr const char* kAdjustLogTarget = "lumora_local_lib::commands::adjust";

using SharedProfile = std::shared_ptr<const imaging::IccProfile>;

// Upright, at most 1,600 pixels on the long side, with the photo's output
// profile so that previews show the colours the unedited photo shows.
struct PreviewImage {
  imaging::DecodedImage image;
  SharedProfile profile; // null when the photo has none
};

struct PreviewBase {
  struct Decoded {
    std::string path;
    PreviewImage base;
  };
  struct Cropped {
    std::string path;
    std::string crop_key;
    PreviewImage base;
  };
  struct Blur {
    std::string path;
    std::string crop_key;
    std::shared_ptr<const adjust::BlurBase> blur;
  };
  struct LastPreview {
    std::string path;
    std::string crop_key;
    std::string adjust_key;
    std::filesystem::path file;
    adjust::AdjustHistogram histogram;
  };
  struct LastBefore {
    std::string path;
    std::string crop_key;
    std::filesystem::path file;
  };

  std::mutex mutex;
  std::vector<Decoded> decoded; // newest first
  std::optional<Cropped> cropped;
  std::optional<Blur> blur;
  std::optional<LastPreview> last_preview;
  std::optional<LastBefore> last_before;

  // Pixel work done, for tests and the log: decodes, crops, blur bases, files.
  struct Work {
    std::uint64_t decodes = 0;
    std::uint64_t crops = 0;
    std::uint64_t blur_builds = 0;
    std::uint64_t files_written = 0;
  } work;

  // The entry of path moved to the front, or null. Call with the lock held.
  Decoded* find_decoded(const std::string& path);
  // Replaces any entry of path, puts it first, keeps three. Lock held.
  Decoded& add_decoded(std::string path, PreviewImage base);
};

// "none", or the five crop values in fixed notation (six decimals, four for the angle).
std::string crop_key_of(const std::optional<crop::CropInput>& crop);
// The twelve sliders with three decimals, each followed by a comma, then the curve's text.
std::string adjust_key_of(const adjust::AdjustInput& adjust);

// The photo's preview source for 1,600 pixels, upright and fitted. Throws
// CommandError with the decoder's text.
PreviewImage decode_preview_base(const std::filesystem::path& path);

struct PreviewBaseHit {
  PreviewImage base; // after crop and straighten
  double decode_ms = 0;
  double crop_ms = 0;
};

// The cropped preview base of path, decoding and cropping only what the cache
// lacks; holds the lock throughout so that one photo is never decoded twice
// at once. Throws CommandError with the decoder's or the crop's text.
PreviewBaseHit preview_base_get(PreviewBase& base, const std::string& path,
                                const std::optional<crop::CropInput>& crop,
                                const std::string& crop_key);

// Everything held for these photos, e.g. once they have been turned.
void preview_base_forget(PreviewBase& base, const std::vector<std::string>& paths);

// JPEG at quality 82 written in one step (the names are unique per run).
// Throws CommandError "encoding preview: {}" or "writing {}: {}".
std::uint64_t write_preview_jpeg(const imaging::Rgb8Image& image, const std::filesystem::path& path,
                                 const SharedProfile& profile = nullptr);

// "preview-<pid>-<n>.jpg" and "before-<pid>-<n>.jpg", each kind counting on
// its own from 0 in each run; a failed write still uses up its number.
std::string next_preview_file_name();
std::string next_before_file_name();

// Cuts the folder back to the newest `keep` "preview-*.jpg" files; other files
// and every failure are left alone.
void prune_preview_files(const std::filesystem::path& dir, std::size_t keep = kPreviewFilesKept);

struct PreviewAnswer {
  std::filesystem::path file;
  adjust::AdjustHistogram histogram;
};

// The workers of the preview commands; dir is the preview folder, made already.
PreviewAnswer render_adjust_preview(PreviewBase& base, const std::filesystem::path& dir,
                                    const std::string& path, const adjust::AdjustInput& adjust,
                                    const std::optional<crop::CropInput>& crop);
std::filesystem::path render_before_frame(PreviewBase& base, const std::filesystem::path& dir,
                                          const std::string& path,
                                          const std::optional<crop::CropInput>& crop);
adjust::AdjustHistogram preview_histogram(PreviewBase& base, const std::string& path,
                                          const std::optional<crop::CropInput>& crop);
void warm_preview_base(PreviewBase& base, const std::string& path);

// The uncropped preview base of path, decoded under the lock when absent.
imaging::DecodedImage preview_base_uncropped(PreviewBase& base, const std::string& path);

} // namespace lumora::processing
