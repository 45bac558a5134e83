#pragma once
// The metadata-editing commands.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/args.hpp"
#include "core/json.hpp"
#include "exif/exiftool_write.hpp"

namespace lumora {
class CommandTable;
struct AppState;

void register_metadata_ratings(CommandTable& table);
void register_metadata_tags(CommandTable& table);
// Reading, applying, capture times and XMP presets.
void register_metadata(CommandTable& table);

namespace metadata {

// The files of register_metadata.
void add_read_commands(CommandTable& table);
void add_apply_commands(CommandTable& table);
void add_resolved_apply_commands(CommandTable& table);
void add_capture_time_commands(CommandTable& table);
void add_xmp_preset_commands(CommandTable& table);

// Never fails; called directly by whoever must stop a run at once.
json metadata_apply_cancel(AppState& app, const Args& args);

// Tests: replaces the batch writer of the resolved run (an empty function
// restores write_metadata_batch).
using BatchWriter = std::function<std::vector<exif::WriteOutcome>(
    const std::filesystem::path& program, const std::vector<exif::WriteItem>& items)>;
void set_resolved_batch_writer_for_tests(BatchWriter writer);

// The native writer first, ExifTool one file at a time for what it declines;
// one outcome per path, in order. Empty fields write nothing and answer ok.
std::vector<exif::WriteOutcome> fields_write_many(const std::filesystem::path& program,
                                                  const std::vector<std::string>& paths,
                                                  const std::vector<vyn::WriteField>& fields);

} // namespace metadata
} // namespace lumora
