// Thumbnails for the people who have none, made from the source image of
// their newest reference.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/processing/review.hpp"
#include "core/args.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/people.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/subject_thumbs.hpp"

namespace lumora::processing {
namespace {

// Walks the subjects that lack a thumbnail, asks the thumbnail writer to make one from each usable
// source path, and tallies the outcomes. A standard exception from one subject is counted and
// logged at debug level, and the run goes on with the next. The answer holds four counts, of which
// scanned is the sum of the other three.
constexpr std::string_view kTarget = "lumora_local_lib::commands::processing";

json processing_backfill_thumbnails(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  // The whole list is collected before the loop, so the writer callback has ended when
  // write_subject_thumbnail is handed the pool.
  const auto rows =
      pool.with_writer([](db::Connection& c) { return db::subjects_missing_thumbnail_collect(c); });
  std::uint64_t generated = 0, skipped_no_source = 0, errored = 0;
  for (const auto& [subject_id, source] : rows) {
    // A path of white space alone counts as no source: "  " trims to nothing and is skipped like
    // an absent one.
    if (!source || trim_unicode_white_space(*source).empty()) {
      ++skipped_no_source;
      continue;
    }
    try {
      if (thumbs::write_subject_thumbnail(pool, subject_id, *source))
        ++generated;
      else
        ++skipped_no_source;
    } catch (const std::exception& e) {
      ++errored;
      log::debug(kTarget, "backfill thumbnails: subject {} from {}: {}", subject_id,
                 lossy_utf8(*source), error_chain_text(e));
    }
  }
  json out = json::object();
  out["scanned"] = static_cast<std::uint64_t>(rows.size());
  out["generated"] = generated;
  out["skipped_no_source"] = skipped_no_source;
  out["errored"] = errored;
  return out;
}

} // namespace

void register_subject_thumbnails(CommandTable& table) {
  table.add("processing_backfill_thumbnails", processing_backfill_thumbnails);
}

} // namespace lumora::processing
