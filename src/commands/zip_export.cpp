/*
 * Runs one command from arguments to archive: it reads the call into a job, refuses bad input,
 * adds what the database holds for each photo, and hands the job to the export worker. The checks
 * come before the database queries and the worker, so a refused call has exported nothing.
 * Failures from the preset lookup and the worker leave as CommandError, and a finished export
 * answers with its result as JSON.
 */
#include "commands/zip_export.hpp"

#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "core/args.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/delivery.hpp"
#include "exif/exiftool_program.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "processing/transfer/sharpen.hpp"
#include "processing/transfer_edits.hpp"
#include "watermark/watermark_preset.hpp"
#include "zip_export/zip_export.hpp"

namespace lumora {
namespace {

json zip_export_run(AppState& app, const Args& args) {
  zip_export::ZipExportJob job;
  job.file_paths = args.required<std::vector<std::string>>("filePaths");
  job.output_path = args.required<std::string>("outputPath");
  job.embed_metadata = args.required<bool>("embedMetadata");
  // Absent and null both take the default here; a value of the wrong type still fails the call.
  job.max_long_edge = args.optional<std::int64_t>("maxLongEdge").value_or(0);
  job.dont_enlarge = args.optional<bool>("dontEnlarge").value_or(true);
  job.jpeg_quality = args.optional<std::int64_t>("jpegQuality").value_or(0);
  job.max_file_size_kb = args.optional<std::int64_t>("maxFileSizeKb").value_or(0);
  const auto watermark_id = args.optional<std::int64_t>("watermarkPresetId");
  const auto sharpen = args.optional<std::string>("sharpen");
  db::DbPool& pool = args.state(app.db, "pool");

  if (job.file_paths.empty()) throw CommandError("no files selected");
  for (const std::string& path : job.file_paths)
    require_page_path(path, PageUse::Photo);
  // The trimmed text serves only this test; the job keeps the path as it was sent.
  if (trim_ascii_white_space(job.output_path).empty()) throw CommandError("output path is empty");
  require_page_target(job.output_path, PageTarget::File);
  if (sharpen) {
    auto level = processing::transfer::sharpen_level_parse(*sharpen);
    // An unknown level fails the call, while an absent one leaves the job's own default in place.
    if (!level) throw CommandError("invalid sharpen: " + *sharpen);
    job.sharpen = *level;
  }
  job.exiftool = exif::exiftool_path();
  if (watermark_id) {
    std::optional<db::WatermarkPreset> preset;
    try {
      preset = db::watermark_preset_by_id(pool, *watermark_id);
    } catch (const std::exception& e) {
      throw CommandError(e.what());
    }
    // A preset that is gone still counts as chosen: its files fail rather
    // than going out unmarked.
    watermark::WatermarkChoice choice{*watermark_id, std::nullopt};
    if (preset) choice.mark = watermark::watermark_spec_from_preset(*preset);
    job.watermark = std::move(choice);
  }
  // A photo with no stored crop or adjustments gets no entry, so the worker has to treat a missing
  // path as normal.
  for (const std::string& path : job.file_paths)
    if (auto crop = processing::crop_for_path(pool, path)) job.crops.emplace(path, *crop);
  for (const std::string& path : job.file_paths)
    if (auto adjust = processing::adjustments_for_path(pool, path))
      job.adjustments.emplace(path, *adjust);

  zip_export::ZipExportResult result = blocking_step("zip task join", [&] {
    // Rewording inside the step matters: blocking_step passes a CommandError unchanged, but would
    // put "zip task join: " before anything else and drop its chained causes.
    try {
      return zip_export::zip_export_worker(job);
    } catch (const std::exception& e) {
      // The headline and the system's reason behind it ("No space left on device").
      throw CommandError(error_chain_text(e));
    }
  });
  return zip_export::to_json(result);
}

} // namespace

void register_zip_export(CommandTable& table) { table.add("zip_export_run", zip_export_run); }

} // namespace lumora
