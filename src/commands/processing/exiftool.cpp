/*
 * Reports the version of the installed ExifTool, and fails with a CommandError when the program
 * cannot be found or does not answer properly.
 */
#include <stdexcept>
#include <string>

#include "commands/command_table.hpp"
#include "commands/processing/review.hpp"
#include "core/error.hpp"
#include "exif/exiftool_program.hpp"

namespace lumora::processing {
namespace {

// The availability probe of ExifTool: its version text.
json processing_exiftool_version(AppState&, const Args&) {
  auto program = exif::exiftool_path();
  if (!program) throw CommandError(std::string(exif::kExifToolMissing));
  try {
    return exif::exiftool_version(*program);
  } catch (const std::runtime_error& e) {
    // Only runtime_error and types derived from it are turned into a CommandError; other
    // exceptions pass through unchanged.
    throw CommandError(e.what());
  }
}

} // namespace

void register_exiftool(CommandTable& table) {
  table.add("processing_exiftool_version", processing_exiftool_version);
}

} // namespace lumora::processing
