// metadata_read_for_photos: chosen tags of many photos, one record per path.
#include "commands/command_table.hpp"
#include "commands/metadata/apply_common.hpp"
#include "commands/metadata/metadata.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "exif/batch_read.hpp"
#include "exif/native_tags.hpp"
#include "lib/page_files.hpp"

namespace lumora::metadata {

// Every path is checked before ExifTool is looked up or a file is read. The answer is an array of
// objects, each with "file_path" and a "tags" object, in the order the reader returns its records.
json metadata_read_for_photos(AppState&, const Args& args) {
  const auto paths = args.required<std::vector<std::string>>("filePaths");
  const auto tags = args.required<std::vector<std::string>>("tags");
  for (const std::string& path : paths)
    require_page_path(path, PageUse::Photo);
  const bool from_original = args.optional<bool>("fromOriginal").value_or(false);
  const bool fast = args.optional<bool>("fast").value_or(false);
  const std::filesystem::path program = locate_exiftool();
  return blocking_step("metadata read task join", [&] {
    exif::ReadOptions options;
    // The camera's own values live in the photo; a RAW file's edited ones in its sidecar.
    options.use_sidecar = !from_original;
    // Fast reading is dropped when the original is asked for: fromOriginal and fast both true give
    // use_sidecar false and fast false.
    options.fast = !from_original && fast;
    std::vector<exif::TagRecord> records;
    try {
      records = exif::read_tags_native_first(program, paths, tags, options);
    } catch (const exif::ReadError& e) {
      throw CommandError(e.what());
    }
    json out = json::array();
    for (const exif::TagRecord& r : records) {
      json tag_map = json::object();
      // Only fields present in the record appear, so a caller must allow for a requested tag that
      // is missing.
      for (const auto& [key, value] : r.fields)
        tag_map[key] = value;
      json entry = json::object();
      entry["file_path"] = r.path;
      entry["tags"] = std::move(tag_map);
      out.push_back(std::move(entry));
    }
    return out;
  });
}

void add_read_commands(CommandTable& table) {
  table.add("metadata_read_for_photos", metadata_read_for_photos);
}

} // namespace lumora::metadata
