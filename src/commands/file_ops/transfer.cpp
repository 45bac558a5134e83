// Copying or moving photos into a folder, optionally as delivery files, and
// the cancel that stops every transfer running at the time.
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/file_ops/file_ops.hpp"
#include "core/error.hpp"
#include "db/delivery.hpp"
#include "exif/exiftool_program.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "processing/transfer/sharpen.hpp"
#include "processing/transfer_engine.hpp"
#include "watermark/watermark_preset.hpp"

namespace lumora::file_ops {
namespace {

using processing::ConflictRule;
using processing::TransferFormat;
using processing::TransferMode;

// Held only while g_file_hook is copied or replaced, so neither side waits for a transfer to
// finish.
std::mutex g_hook_mutex;
std::function<void(std::size_t)> g_file_hook;

// Matches the exact lower-case word: "skip" gives Skip, while "Skip" gives nothing, which lets the
// caller name the refused text in its error.
std::optional<ConflictRule> conflict_rule(const std::string& text) {
  if (text == "rename") return ConflictRule::Rename;
  if (text == "skip") return ConflictRule::Skip;
  if (text == "overwrite") return ConflictRule::Overwrite;
  return std::nullopt;
}

// Two spellings share one format, so "tif" and "tiff" both give Tiff. The match is case-sensitive:
// "JPG" gives nothing and is refused by the caller.
std::optional<TransferFormat> transfer_format(const std::string& text) {
  if (text == "jpg" || text == "jpeg") return TransferFormat::Jpeg;
  if (text == "png") return TransferFormat::Png;
  if (text == "tif" || text == "tiff") return TransferFormat::Tiff;
  if (text == "original" || text == "source") return TransferFormat::Original;
  return std::nullopt;
}

// The chosen preset, also when it no longer exists: the engine then fails
// each file rather than letting it out unmarked.
watermark::WatermarkChoice watermark_choice(db::DbPool& pool, std::int64_t id) {
  std::optional<db::WatermarkPreset> preset;
  try {
    preset = db::watermark_preset_by_id(pool, id);
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
  // A deleted preset with id 7 gives {7, nullopt}. That differs from a transfer without a
  // watermark, where request.watermark is not assigned at all.
  watermark::WatermarkChoice choice{id, std::nullopt};
  if (preset) choice.mark = watermark::watermark_spec_from_preset(*preset);
  return choice;
}

// Reads the arguments into one request, checks them, and only then hands the request to the
// engine. A refused argument throws before transfer_batch is called, so no file has been copied or
// moved by then.
json files_transfer(AppState& app, const Args& args) {
  processing::TransferRequest request;
  request.sources = args.required<std::vector<std::string>>("paths");
  request.destination = args.required<std::string>("dest");
  const auto mode = args.required<std::string>("mode");
  request.apply_crops = args.optional<bool>("applyCrops").value_or(false);
  request.apply_adjustments = args.optional<bool>("applyAdjustments").value_or(false);
  // An absent limit and an explicit 0 reach the engine as the same value; the same goes for
  // jpeg_quality and max_file_size_kb.
  request.max_long_edge = args.optional<std::int64_t>("maxLongEdge").value_or(0);
  request.dont_enlarge = args.optional<bool>("dontEnlarge").value_or(true);
  request.jpeg_quality = args.optional<std::uint8_t>("jpegQuality").value_or(0);
  request.max_file_size_kb = args.optional<std::int64_t>("maxFileSizeKb").value_or(0);
  request.embed_metadata = args.optional<bool>("embedMetadata").value_or(true);
  // The conflict rule, format, watermark and sharpening stay optional here: an absent one leaves
  // the request's own default untouched, while one that cannot be parsed is an error and never
  // falls back to that default.
  const auto on_conflict = args.optional<std::string>("onConflict");
  const auto format = args.optional<std::string>("format");
  const auto watermark_id = args.optional<std::int64_t>("watermarkPresetId");
  const auto sharpen = args.optional<std::string>("sharpen");
  request.target_stems = args.optional<std::vector<std::string>>("targetStems");
  db::DbPool& pool = args.state(app.db, "pool");

  // Has to come before the next line, which takes everything other than "move" as a copy.
  if (mode != "copy" && mode != "move") throw CommandError("invalid mode: " + mode);
  request.mode = mode == "move" ? TransferMode::Move : TransferMode::Copy;
  // A move takes the source away as well: both ends are page-named writes.
  for (const std::string& source : request.sources) {
    if (request.mode == TransferMode::Move)
      require_page_target(source, PageTarget::File);
    else
      require_page_path(source, PageUse::Photo);
  }
  require_page_target(request.destination, PageTarget::Folder);
  if (sharpen) {
    auto level = processing::transfer::sharpen_level_parse(*sharpen);
    if (!level) throw CommandError("invalid sharpen: " + *sharpen);
    request.sharpen = *level;
  }
  if (on_conflict) {
    auto rule = conflict_rule(*on_conflict);
    if (!rule) throw CommandError("invalid on_conflict: " + *on_conflict);
    request.on_conflict = *rule;
  }
  if (format) {
    auto parsed = transfer_format(*format);
    if (!parsed) throw CommandError("invalid format: " + *format);
    request.format = *parsed;
  }
  // Without ExifTool the transfer still runs; RAW renders and metadata copies cannot.
  request.exiftool = exif::exiftool_path();
  if (watermark_id) request.watermark = watermark_choice(pool, *watermark_id);
  {
    // The hook is copied under the lock and the lock is released before the batch starts. A
    // running transfer keeps the hook it began with, and the setter never waits for a batch.
    std::lock_guard lock(g_hook_mutex);
    request.before_file = g_file_hook;
  }
  // Only std::runtime_error and its subclasses are reworded as a CommandError; other exceptions
  // pass through unchanged.
  try {
    return processing::to_json(processing::transfer_batch(pool, request));
  } catch (const std::runtime_error& e) {
    throw CommandError(e.what());
  }
}

// Takes no arguments because the cancel is not aimed at one transfer. The null answer does not
// tell whether a transfer was running.
json files_transfer_cancel(AppState&, const Args&) {
  processing::cancel_running_transfers();
  return nullptr;
}

} // namespace

// Affects transfers that start later, since one under way holds its own copy. An empty function
// brings back the initial state without a hook.
void set_transfer_file_hook_for_tests(std::function<void(std::size_t)> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_file_hook = std::move(hook);
}

void register_transfer(CommandTable& table) {
  table.add("files_transfer", files_transfer);
  table.add("files_transfer_cancel", files_transfer_cancel);
}

} // namespace lumora::file_ops
