// The copy of one chunk of card files under their final names, and the cancel
// of a whole ingest run, which every later chunk of that run obeys.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/ingest/ingest.hpp"
#include "commands/write_field_arg.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "exif/exiftool_program.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "logging/log.hpp"
#include "processing/ingest_engine.hpp"

namespace lumora::ingest_commands {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::commands::ingest";

// An absent list and an empty one come out the same here, so a caller that must tell them apart
// has to test the optional before handing it over.
template <class T> std::vector<T> list_or_empty(std::optional<std::vector<T>> list) {
  return list ? std::move(*list) : std::vector<T>{};
}

// Arguments are read first, then path checks and the transfer run inside the blocking step, whose
// lambda borrows the request and the pool by reference. Nothing is transferred until the mode, the
// sources and the destination have passed.
json files_ingest(AppState& app, const Args& args) {
  processing::IngestRequest request;
  request.sources = args.required<std::vector<std::string>>("paths");
  request.target_names = args.required<std::vector<std::string>>("targetNames");
  request.dest = args.required<std::string>("dest");
  const std::string mode = args.required<std::string>("mode");
  request.apply_xmp = args.required<bool>("applyXmp");
  request.run_id = args.required<std::string>("runId");
  request.xmp_overwrite = args.required<bool>("xmpOverwrite");
  // Runs on the raw arguments, before the next line turns the same list into write fields.
  records::refuse_duplicate_fields(args, "stampFields", 2, kWriteFieldKeys);
  auto fields = args.optional<std::vector<vyn::WriteField>>("stampFields");
  auto card_names = args.optional<std::vector<std::string>>("originalNames");
  auto protected_frames = args.optional<std::vector<bool>>("protectedFlags");
  request.capture.capture_ats =
      list_or_empty(args.optional<std::vector<std::optional<std::int64_t>>>("captureAts"));
  request.capture.capture_subsecs =
      list_or_empty(args.optional<std::vector<std::optional<std::int32_t>>>("captureSubsecs"));
  db::DbPool& pool = args.state(app.db, "pool");

  return blocking_step("ingest task join", [&]() -> json {
    // This test must come before the next line, which takes whatever is not "move" as a copy.
    if (mode != "copy" && mode != "move") throw CommandError("invalid mode: " + mode);
    request.copy = mode != "move";
    for (const std::string& source : request.sources) {
      // A copy only reads its source, so it is checked as a photo page path; a move also takes the
      // file away, so it is checked as a file target.
      if (request.copy)
        require_page_path(source, PageUse::Photo);
      else
        require_page_target(source, PageTarget::File);
    }
    require_page_target(request.dest, PageTarget::Folder);
    request.exiftool = exif::exiftool_path();
    // A missing exiftool is only logged, and the run goes on with an empty path.
    if (!request.exiftool)
      log::warn(kTarget, "ingest: exiftool missing (sidecars + indexing skipped): {}",
                exif::kExifToolMissing);
    // Any one of the three lists asks for native stamping, even when empty.
    if (fields || card_names || protected_frames)
      request.stamp = processing::StampRequest{list_or_empty(std::move(fields)),
                                               list_or_empty(std::move(card_names)),
                                               list_or_empty(std::move(protected_frames))};
    try {
      const processing::TransferResult result =
          processing::ingest_batch(pool, app.events.get(), request);
      // The changed paths are set on top of what to_json gives for the result.
      json out = processing::to_json(result);
      out["changed_paths"] = result.changed_paths;
      return out;
    } catch (const std::runtime_error& e) {
      // The engine's refusals of the whole call are written for the person.
      throw CommandError(e.what());
    }
  });
}

// Without "clear", or with it false, the run id is marked as cancelled; with it true that mark is
// lifted again.
json files_ingest_cancel(AppState&, const Args& args) {
  const std::string run_id = args.required<std::string>("runId");
  if (args.optional<bool>("clear").value_or(false))
    processing::clear_cancelled_run(run_id);
  else
    processing::cancel_run(run_id);
  return nullptr;
}

} // namespace

void register_run(CommandTable& table) {
  table.add("files_ingest", files_ingest);
  table.add("files_ingest_cancel", files_ingest_cancel);
}

} // namespace lumora::ingest_commands
