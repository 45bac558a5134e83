#pragma once
// The live previews of the edit rail over the photos PreviewBase keeps decoded
// (lib/preview_base_state.hpp): the keys of an edit, the preview source's
// decode, the preview and before frames and their files.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "imaging/decode.hpp"
#include "imaging/resize.hpp"
#include "lib/preview_base_state.hpp"
#include "processing/adjust/adjust.hpp"
#include "processing/crop/crop.hpp"

namespace lumora::processing {

inline constexpr std::uint32_t kPreviewBaseDim = 1600;
inline constexpr std::size_t kPreviewFilesKept = 4;
inline constexpr int kPreviewQuality = 82;
inline constexpr const char* kAdjustPreviewsDir = "adjust-previews";
inline constexpr const char* kAdjustLogTarget = "lumora_local_lib::commands::adjust";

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

// The box the page shows the preview in, in device pixels. A preview larger
// than the box is shrunk to fit it (never enlarged), so the web view neither
// decodes nor draws pixels it would only scale away.
struct PreviewFit {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The size of a width × height picture fitted inside the box, keeping its
// shape; its own size when it fits already.
imaging::FitSize preview_fit_size(std::uint32_t width, std::uint32_t height, const PreviewFit& fit);

struct PreviewAnswer {
  std::filesystem::path file;
  adjust::AdjustHistogram histogram;
};

// The workers of the preview commands; dir is the preview folder, made already.
// The histogram is always of the whole preview base, whatever the fit.
PreviewAnswer render_adjust_preview(PreviewBase& base, const std::filesystem::path& dir,
                                    const std::string& path, const adjust::AdjustInput& adjust,
                                    const std::optional<crop::CropInput>& crop,
                                    const std::optional<PreviewFit>& fit = std::nullopt);
std::filesystem::path render_before_frame(PreviewBase& base, const std::filesystem::path& dir,
                                          const std::string& path,
                                          const std::optional<crop::CropInput>& crop);
adjust::AdjustHistogram preview_histogram(PreviewBase& base, const std::string& path,
                                          const std::optional<crop::CropInput>& crop);
void warm_preview_base(PreviewBase& base, const std::string& path);

// The uncropped preview base of path, decoded under the lock when absent.
imaging::DecodedImage preview_base_uncropped(PreviewBase& base, const std::string& path);

} // namespace lumora::processing
