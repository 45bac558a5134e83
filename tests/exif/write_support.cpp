/*
 * Makes small photos from the image fixtures and reads tags back by running ExifTool as a child
 * process. The tests write through the code under test and check through read_tags, so a writer's
 * result is judged by ExifTool's own reading.
 */
#include "write_support.hpp"

#include "fixtures.hpp"
#include "platform/child_process.hpp"
#include "preview_fixtures.hpp"

namespace lumora::exif::testing {

namespace fx = imaging::fixtures;
namespace pf = imaging::preview_fixtures;

std::filesystem::path exiftool() { return "/usr/bin/exiftool"; }

void write_camera_jpeg(const std::filesystem::path& path) {
  fx::ExifFields exif;
  exif.orientation = 1;
  const std::string date = "2024:05:06 07:08:09";
  // An EXIF text entry counts its closing NUL, so the 19 characters of the date are stored with a
  // count of 20.
  exif.exif_entries.push_back(
      {0x9003, 2, static_cast<std::uint32_t>(date.size() + 1), date + '\0'});
  fx::write(path, fx::jpeg(16, 12, pf::solid_rgb(16, 12, 10, 200, 30), fx::exif_block(exif)));
}

void write_small_tiff(const std::filesystem::path& path) {
  fx::write(path, pf::solid_tiff(8, 8, 1, 2, 3));
}

nlohmann::json read_tags(const std::filesystem::path& path, const std::vector<std::string>& tags) {
  std::vector<std::string> args = {"-j", "-G1", "-charset", "filename=utf8"};
  for (const auto& t : tags)
    args.push_back("-" + t);
  args.push_back("--");
  args.push_back(path.native());
  auto r = platform::run_child(exiftool(), args);
  // Parsing with exceptions off turns bad output into a value that is not an array, which the next
  // line answers with an empty object.
  auto parsed = nlohmann::json::parse(r.out, nullptr, false);
  if (!parsed.is_array() || parsed.empty()) return nlohmann::json::object();
  return parsed[0];
}

vyn::WriteField field(std::string tag, std::string value, bool list) {
  return vyn::WriteField{std::move(tag), std::move(value), list};
}

} // namespace lumora::exif::testing
