#pragma once
// The photos being edited, kept decoded at 1,600 pixels for the live previews
// of the edit rail: the three most recently used photos, plus for the latest
// request the cropped image, that image fitted to the page's box, the blur
// base of clarity and texture and the last preview and before frame written. One plain lock guards
// every member.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "edits/adjust_data.hpp"
#include "imaging/decode.hpp"
#include "imaging/icc.hpp"

namespace lumora::processing {

inline constexpr std::size_t kPreviewBaseEntries = 3;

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
  // The cropped image shrunk to the page's picture box.
  struct Fitted {
    std::string path;
    std::string crop_key;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    imaging::DecodedImage image;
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
  std::optional<Fitted> fitted;
  std::optional<LastPreview> last_preview;
  std::optional<LastBefore> last_before;

  // Pixel work done, for tests and the log: decodes, crops, blur bases, files.
  struct Work {
    std::uint64_t decodes = 0;
    std::uint64_t crops = 0;
    std::uint64_t blur_builds = 0;
    std::uint64_t fits = 0;
    std::uint64_t files_written = 0;
  } work;

  // The entry of path moved to the front, or null. Call with the lock held.
  Decoded* find_decoded(const std::string& path);
  // Replaces any entry of path, puts it first, keeps three. Lock held.
  Decoded& add_decoded(std::string path, PreviewImage base);
};

} // namespace lumora::processing
