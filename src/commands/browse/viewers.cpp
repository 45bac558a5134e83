// What the cull view and the preview window ask of the photos around the
// current one: the camera's AF points and the originals' pixel sizes.
#include <string>
#include <vector>

#include "commands/browse/browse.hpp"
#include "commands/command_table.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "exif/exiftool.hpp"
#include "processing/browse_formats.hpp"
#include "processing/viewer_batches.hpp"

namespace lumora::browse_commands {
namespace {

// The runner's start error is the command's answer, not a failed task.
template <class F> auto exiftool_step(std::string_view join_prefix, F&& step) {
  // The catch sits inside the step, so what leaves it is already a CommandError with the tool's
  // own message, and blocking_step never sees an ExifToolError.
  return blocking_step(join_prefix, [&] {
    try {
      return step();
    } catch (const exif::ExifToolError& e) {
      throw CommandError(e.what());
    }
  });
}

// Answers one entry per path, in the order asked, with the status as text and the points found.
json photo_af_points_batch(AppState&, const Args& args) {
  auto paths = args.required<std::vector<std::string>>("paths");
  json out = json::array();
  if (paths.empty()) return out;
  // Looked up outside exiftool_step, so an error raised here is not translated by it.
  const auto program = browse::exiftool_program();
  auto readings = exiftool_step("af points task join",
                                [&] { return viewers::af_points_batch(program, paths); });
  // Readings are matched to paths by index, so the batch must return one for each path, in the
  // same order. Dropping an unreadable photo there would shift the later ones onto wrong paths.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // A photo without points keeps its entry, with an empty array; the status tells why.
    json points = json::array();
    for (const auto& p : readings[i].points)
      points.push_back({{"x", json_float(p.x)},
                        {"y", json_float(p.y)},
                        {"w", json_float(p.w)},
                        {"h", json_float(p.h)},
                        {"in_focus", p.in_focus}});
    out.push_back({{"file_path", paths[i]},
                   {"status", focus::af_status_text(readings[i].status)},
                   {"points", std::move(points)}});
  }
  return out;
}

// Follows the same pattern as the AF points: an empty request returns before the tool is looked
// up, and results pair with paths by index.
json photo_dimensions_batch(AppState&, const Args& args) {
  auto paths = args.required<std::vector<std::string>>("paths");
  json out = json::array();
  if (paths.empty()) return out;
  const auto program = browse::exiftool_program();
  auto sizes = exiftool_step("dimensions task join",
                             [&] { return viewers::photo_dimensions_batch(program, paths); });
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Both sizes start as null and are set together, so a photo whose size is unknown still has
    // its entry and never shows just one of them.
    json entry = {{"file_path", paths[i]}, {"width", nullptr}, {"height", nullptr}};
    if (sizes[i]) {
      entry["width"] = sizes[i]->width;
      entry["height"] = sizes[i]->height;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

} // namespace

void register_viewers(CommandTable& table) {
  table.add("photo_af_points_batch", photo_af_points_batch);
  table.add("photo_dimensions_batch", photo_dimensions_batch);
}

} // namespace lumora::browse_commands
