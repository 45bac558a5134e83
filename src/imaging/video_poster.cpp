/*
 * Picks a poster frame by running a clip through a paused playbin whose sinks discard their
 * output. grab_video_poster prerolls the pipeline, asks whether it has video, then seeks to up to
 * three places and offers each frame to the caller's refuse. State changes and seeks are
 * asynchronous, so wait_settled must report success before current_frame reads the sink. One
 * deadline, set after GStreamer has started, covers the waits. Pipeline's destructor stops and
 * releases the playbin on whichever return is taken.
 */
#include "imaging/video_poster.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <gst/gst.h>
#include <gst/video/video.h>

namespace lumora::imaging {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// playbin's GstPlayFlags: video and audio, so a recording prerolls and is told apart.
constexpr int kPlayVideo = 1 << 0;
constexpr int kPlayAudio = 1 << 1;

// The start is tried once per process; a failure is kept and returned to later callers instead of
// being retried.
const std::string& gst_start_error() {
  static std::once_flag once;
  static std::string error;
  std::call_once(once, [] {
    GError* err = nullptr;
    if (!gst_init_check(nullptr, nullptr, &err)) {
      error = fmt::format("GStreamer could not start: {}", err ? err->message : "unknown error");
      if (err) g_error_free(err);
    }
  });
  return error;
}

struct Pipeline {
  GstElement* playbin = nullptr;
  GstBus* bus = nullptr;
  ~Pipeline() {
    if (playbin) {
      // An element must be in the NULL state before its last reference is dropped, since its
      // streaming threads may still be running.
      gst_element_set_state(playbin, GST_STATE_NULL);
      gst_object_unref(playbin);
    }
    if (bus) gst_object_unref(bus);
  }
};

// Waits for the pipeline to settle after a state change or a seek; the error
// text otherwise ("" when it settled).
std::string wait_settled(GstBus* bus, Clock::time_point deadline) {
  for (;;) {
    const auto left = deadline - Clock::now();
    // Checked before the cast below: GstClockTime is unsigned, so a negative remainder would turn
    // into a very long wait.
    if (left <= Clock::duration::zero()) return "timed out";
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    GstMessage* msg = gst_bus_timed_pop_filtered(
        bus, static_cast<GstClockTime>(ns),
        static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
    if (msg == nullptr) return "timed out";
    std::string error;
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
      GError* err = nullptr;
      gst_message_parse_error(msg, &err, nullptr);
      error = err ? err->message : "decoding failed";
      if (err) g_error_free(err);
    } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS) {
      error = "the clip ended before a frame";
    }
    gst_message_unref(msg);
    return error;
  }
}

// The frame the video sink holds, as tightly packed RGB with square pixels.
std::optional<Rgb8Image> current_frame(GstElement* playbin) {
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGB",
                                      "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
  GstSample* sample = nullptr;
  g_signal_emit_by_name(playbin, "convert-sample", caps, &sample);
  gst_caps_unref(caps);
  if (sample == nullptr) return std::nullopt;
  std::optional<Rgb8Image> out;
  GstVideoInfo info;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (buffer && gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
      gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    const auto w = static_cast<std::uint32_t>(GST_VIDEO_INFO_WIDTH(&info));
    const auto h = static_cast<std::uint32_t>(GST_VIDEO_INFO_HEIGHT(&info));
    const auto stride = static_cast<std::size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
    const std::size_t row = std::size_t(w) * 3;
    // Rows may be padded, and the last one need not be: 5 pixels give a row of 15 bytes, and with
    // stride 16 and 2 rows the map must hold 16 + 15 = 31 bytes.
    if (w > 0 && h > 0 && stride >= row && map.size >= stride * (h - 1) + row) {
      Rgb8Image image;
      image.width = w;
      image.height = h;
      image.pixels.resize(row * h);
      for (std::uint32_t y = 0; y < h; ++y)
        std::memcpy(image.pixels.data() + row * y, map.data + stride * y, row);
      out = std::move(image);
    }
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return out;
}

PosterGrab failed(std::string error) {
  PosterGrab g;
  g.outcome = PosterGrab::Outcome::Failed;
  g.error = std::move(error);
  return g;
}

} // namespace

PosterGrab grab_video_poster(const fs::path& video, std::chrono::milliseconds budget,
                             const std::function<bool(const Rgb8Image&)>& refuse) {
  if (const std::string& error = gst_start_error(); !error.empty()) return failed(error);
  const Clock::time_point deadline = Clock::now() + budget;

  GError* err = nullptr;
  gchar* uri = gst_filename_to_uri(video.c_str(), &err);
  if (uri == nullptr) {
    std::string text = err ? err->message : "not a file name";
    if (err) g_error_free(err);
    return failed(text);
  }
  Pipeline p;
  p.playbin = gst_element_factory_make("playbin", nullptr);
  GstElement* video_sink = gst_element_factory_make("fakesink", nullptr);
  GstElement* audio_sink = gst_element_factory_make("fakesink", nullptr);
  if (p.playbin == nullptr || video_sink == nullptr || audio_sink == nullptr) {
    g_free(uri);
    // Until playbin takes the sinks over in g_object_set, they have no owner and are released by
    // hand; p releases the playbin.
    for (GstElement* e : {video_sink, audio_sink})
      if (e) gst_object_unref(e);
    return failed("GStreamer's base plugins are missing (install gstreamer1.0-plugins-base)");
  }
  g_object_set(p.playbin, "uri", uri, "video-sink", video_sink, "audio-sink", audio_sink, "flags",
               kPlayVideo | kPlayAudio, nullptr);
  g_free(uri);
  p.bus = gst_element_get_bus(p.playbin);

  // PAUSED makes the sinks preroll, that is, decode up to a first frame and hold it, without
  // playing on.
  if (gst_element_set_state(p.playbin, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
    return failed("the clip could not be opened");
  if (std::string error = wait_settled(p.bus, deadline); !error.empty()) return failed(error);
  gint videos = 0;
  // Meaningful only after preroll, when the streams are known; a sound recording settles through
  // the audio sink and is told apart here.
  g_object_get(p.playbin, "n-video", &videos, nullptr);
  if (videos <= 0) {
    PosterGrab g;
    g.outcome = PosterGrab::Outcome::NoVideo;
    return g;
  }

  gint64 duration = -1;
  if (!gst_element_query_duration(p.playbin, GST_FORMAT_TIME, &duration)) duration = -1;
  // An unknown duration becomes 0, which skips the seeks and leaves the prerolled frame as the
  // sole candidate.
  const double d = duration > 0 ? double(duration) / GST_SECOND : 0.0;
  bool any = false;
  for (double fraction : {0.1, 0.3, 0.5}) {
    if (d > 0) {
      double at = fraction * d;
      // For 60 s the tries are at 6, 18 and 30 s. For 3 s the first moves from 0.3 to 0.5 s; for
      // 0.4 s it is raised to 0.5 and then cut to 0.35 s, short of the end.
      if (fraction == 0.1) at = std::max(at, 0.5);
      at = std::max(0.0, std::min(at, d - 0.05));
      const auto t = static_cast<gint64>(at * GST_SECOND);
      // The flush discards the held frame and prerolls again, which posts the new ASYNC_DONE that
      // wait_settled needs.
      if (!gst_element_seek_simple(
              p.playbin, GST_FORMAT_TIME,
              static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), t))
        return failed("the clip cannot seek");
      if (std::string error = wait_settled(p.bus, deadline); !error.empty()) return failed(error);
    }
    std::optional<Rgb8Image> frame = current_frame(p.playbin);
    if (!frame) return failed("no frame could be read");
    any = true;
    if (!refuse(*frame)) {
      PosterGrab g;
      g.outcome = PosterGrab::Outcome::Frame;
      g.frame = std::move(*frame);
      return g;
    }
    if (d <= 0) break; // the one frame it has
    if (Clock::now() >= deadline) return failed("timed out");
  }
  PosterGrab g;
  g.outcome = any ? PosterGrab::Outcome::Black : PosterGrab::Outcome::Failed;
  return g;
}

} // namespace lumora::imaging
