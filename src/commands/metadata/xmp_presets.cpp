// XMP preset files: the editor's fields saved as a standalone .xmp file, and
// every tag of such a file read back. Neither touches a photo.
#include <span>

#include "commands/command_table.hpp"
#include "commands/metadata/apply_common.hpp"
#include "commands/metadata/metadata.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "exif/exiftool.hpp"
#include "logging/log.hpp"
#include "platform/temp_files.hpp"
#include "lib/page_files.hpp"

namespace lumora::metadata {
namespace fs = std::filesystem;
namespace {

// A view without ownership: the string must outlive it. A temporary may be passed directly in a
// call, since it lives until the call has returned.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void export_xmp(const fs::path& program, const fs::path& xmp_path,
                const std::vector<ApplyFieldInput>& fields) {
  // Checked before anything is created, because tag names are pasted into ExifTool's arguments
  // below.
  if (auto bad = exif::invalid_tag_error(write_fields(fields)))
    throw CommandError("export_xmp failed: " + *bad);
  // A stub of its own per export, so two exports never read each other's.
  std::unique_ptr<platform::TempFile> stub;
  try {
    stub = std::make_unique<platform::TempFile>("lumora-xmp-stub", ".xmp");
    write_file_atomic(stub->path(), bytes_of(empty_xmp_packet()));
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "writing stub XMP: {}", e.what());
    throw CommandError(fmt::format("writing stub XMP to {}", stub
                                                                 ? lossy_utf8(stub->path().native())
                                                                 : "the temporary folder"));
  }
  // The new file comes on standard output and replaces the chosen file: ExifTool's
  // own "-o {path}" refuses a file that exists, which the save dialog just let the
  // user replace.
  std::vector<std::string> args = {"-charset", "filename=utf8", "-sep", ", ", "-o", "-"};
  // In ExifTool "-TAG=" deletes a tag while "-TAG^=" writes an empty value, so an empty field is
  // kept in the preset. "XMP-dc:Title" with no value gives "-XMP-dc:Title#^=", and with "Dawn" it
  // gives "-XMP-dc:Title=Dawn". The "-sep" option above splits "a, b" into two items for list
  // tags.
  for (const ApplyFieldInput& f : fields)
    args.push_back(f.value.empty() ? "-" + f.tag + "#^=" : "-" + f.tag + "=" + f.value);
  args.push_back(exif::file_argument(stub->path()));
  exif::ExifToolOutput r;
  try {
    exif::ExifToolLease lease(program);
    r = lease.tool().run(args);
  } catch (const exif::ExifToolError& e) {
    log::warn(kLogTarget, "spawning exiftool export_xmp: {}", e.what());
    throw CommandError("spawning exiftool export_xmp");
  }
  // Empty output counts as a failure even with status 0, so the chosen file is never replaced by
  // an empty one.
  if (r.status != 0 || r.out.empty())
    throw CommandError("export_xmp failed: " +
                       std::string(trim_ascii_white_space(lossy_utf8(r.err))));
  try {
    // The output is written byte for byte, without the UTF-8 repair used for messages. A returned
    // sync error is only logged; a thrown one fails the export.
    if (auto sync = write_user_file(xmp_path, bytes_of(r.out)))
      log::warn(kLogTarget, "export_xmp: folder sync of {}: {}", lossy_utf8(xmp_path.native()),
                sync.message());
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("export_xmp failed: {}", e.what()));
  }
}

// Flattens a JSON value to the text of one field. List items are joined with the same ", " that
// the export splits on. Items that are not strings are skipped without a stray separator: ["a", 3,
// "b"] gives "a, b".
std::string value_text(const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_array()) {
    std::string out;
    bool first = true;
    for (const json& item : v) {
      if (!item.is_string()) continue;
      if (!first) out += ", ";
      out += item.get<std::string>();
      first = false;
    }
    return out;
  }
  return v.dump(); // a number as its JSON text
}

json load_xmp_file(const fs::path& program, const fs::path& xmp_path) {
  // ExifTool would wait for good on a FIFO or a device where the file should be.
  if (auto bad = exif::path_error(xmp_path.native()))
    throw CommandError("exiftool read_xmp_file failed: " + *bad);
  // "-G1" puts the group before each tag name, as in "XMP-dc:Title", so equal names from different
  // groups stay apart. "-a" keeps duplicate tags.
  const std::vector<std::string> args = {"-j",   "-charset", "filename=utf8",
                                         "-sep", ", ",       "-G1",
                                         "-a",   "-all:all", exif::file_argument(xmp_path)};
  exif::ExifToolOutput r;
  try {
    exif::ExifToolLease lease(program);
    r = lease.tool().run(args);
  } catch (const exif::ExifToolError& e) {
    log::warn(kLogTarget, "spawning exiftool read_xmp_file: {}", e.what());
    throw CommandError("spawning exiftool read_xmp_file");
  }
  if (r.status != 0)
    throw CommandError("exiftool read_xmp_file failed: " +
                       std::string(trim_ascii_white_space(lossy_utf8(r.err))));
  // Parsing is told not to throw; bad JSON comes back as a discarded value, which must be tested
  // before any other use.
  const json parsed = json::parse(lossy_utf8(r.out), nullptr, false);
  if (parsed.is_discarded()) throw CommandError("parsing exiftool JSON");
  if (!parsed.is_array() || parsed.empty()) throw CommandError("exiftool returned empty array");
  json out = json::object();
  if (!parsed[0].is_object()) return out;
  // One file was asked for, so only the first element matters. "SourceFile" is ExifTool's own
  // entry and no tag; nulls and nested objects have no text form and are dropped.
  for (const auto& [key, value] : parsed[0].items()) {
    if (key == "SourceFile" || value.is_null() || value.is_object()) continue;
    out[key] = value_text(value);
  }
  return out;
}

json metadata_export_xmp(AppState&, const Args& args) {
  const auto xmp_path = args.required<fs::path>("xmpPath");
  const auto fields = read_field_list(args, "fields");
  // The target is checked before ExifTool is looked up, and the export itself runs in the blocking
  // step. Its errors come out as command errors; success answers null.
  require_page_target(xmp_path, PageTarget::File);
  const fs::path program = locate_exiftool();
  blocking_step("xmp export task join", [&] { export_xmp(program, xmp_path, fields); });
  return nullptr;
}

json metadata_load_xmp_file(AppState&, const Args& args) {
  const auto xmp_path = args.required<fs::path>("xmpPath");
  // Only the ".xmp" extension is accepted, and this is tested before ExifTool is given the path.
  require_page_path(xmp_path, PageUse::Import, {".xmp"});
  const fs::path program = locate_exiftool();
  return blocking_step("xmp load task join", [&] { return load_xmp_file(program, xmp_path); });
}

} // namespace

void add_xmp_preset_commands(CommandTable& table) {
  table.add("metadata_export_xmp", metadata_export_xmp);
  table.add("metadata_load_xmp_file", metadata_load_xmp_file);
}

} // namespace lumora::metadata
