#pragma once
// The 512-px browse thumbnails, which are also the focus check's scoring copy:
// one decode writes the thumbnail and scores the frame. Video posters grabbed
// by the front end are stored in the same place.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "imaging/decode.hpp"
#include "processing/sharpness.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::browse {

inline constexpr int kThumbQuality = 80;
inline constexpr std::string_view kNoThumbAudio = "no-thumbnail:audio";
inline constexpr std::string_view kNoThumbVideo = "no-thumbnail:video";
inline constexpr std::string_view kNoThumbView = "no-thumbnail:view";

// The answer of browse_thumbnail: a path, or a marker/error text thrown as CommandError.
std::string browse_thumbnail(AppState& app, const std::string& file_path);
// Stores a poster JPEG for a video; the first one stored for a video version wins.
std::string browse_thumb_store(AppState& app, const std::string& file_path,
                               std::span<const std::uint8_t> bytes);

struct ThumbResult {
  std::uint32_t width = 0; // the upright source, before any shrinking
  std::uint32_t height = 0;
  std::optional<sharpness::FrameScore> score;
};

// Writes the marked thumbnail of source to thumb_path and scores the frame.
// Takes no lock and writes no row. Throws std::runtime_error with the step's text.
ThumbResult blur_score_via_thumb(const std::filesystem::path& source,
                                 const std::filesystem::path& thumb_path,
                                 const std::optional<std::filesystem::path>& exiftool);

// The score the image would get as a 512-px quality-80 JPEG; none when
// encoding or decoding fails.
std::optional<sharpness::FrameScore> thumb_frame_score(const imaging::DecodedImage& image);

// Records a frame score for a photo whose thumbnail exists; every failure is logged.
void blur_ride_along_rescore(AppState& app, const std::string& photo_path, std::int64_t stamp,
                             const std::filesystem::path& thumb_path);

// Fewer than 3 of the 8 × 8 grid samples brighter than R + G + B = 45; a poster
// that cannot be decoded is not black.
bool poster_is_black(const std::filesystem::path& poster);
bool frame_is_black(const imaging::Rgb8Image& frame);

// Tests only: ride-along jobs queued or running.
std::size_t ride_along_in_flight();

} // namespace lumora::browse
