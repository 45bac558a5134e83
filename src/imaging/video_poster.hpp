#pragma once
// A video's poster frame, decoded by GStreamer in this process: the web view
// cannot hand its frames back, so the core grabs them for the browse grid.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "imaging/decode.hpp"

namespace lumora::imaging {

struct PosterGrab {
  enum class Outcome {
    Frame,   // frame holds the chosen frame, at the video's own size
    NoVideo, // the file has no video stream (a recording, a broken clip)
    Black,   // every frame tried was refused
    Failed,  // it could not be decoded, or the time ran out; error says why
  };
  Outcome outcome = Outcome::Failed;
  Rgb8Image frame;
  std::string error;
};

// Seeks to 0.1 of the duration, but not before 0.5 s nor after the duration
// less 0.05 s, and takes that frame unless refuse(frame) says it is black;
// then tries 0.3 and 0.5 of the duration. Gives up once budget has passed.
// Blocks: never call it on the main thread.
PosterGrab grab_video_poster(const std::filesystem::path& video, std::chrono::milliseconds budget,
                             const std::function<bool(const Rgb8Image&)>& refuse);

} // namespace lumora::imaging
