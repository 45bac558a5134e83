// Star ratings and colour labels: the table first, the files' XMP after, on
// the writer's queue; and the import that makes the table agree with the files.
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/metadata/metadata.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "db/photo_state.hpp"
#include "exif/exiftool_program.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "processing/xmp_mirror.hpp"

namespace lumora {
namespace {

// Turns a database that is not open into a command error, so callers can use the reference without
// a test of their own.
db::DbPool& pool(AppState& app) {
  if (!app.db) throw CommandError("the database is not open");
  return *app.db;
}

// Reads the rows on the writer's connection. The connection is let go at the end of the try block,
// before the rows are turned into JSON.
json rows_json(AppState& app, const std::vector<std::string>& paths) {
  std::vector<db::PhotoRatingRow> rows;
  try {
    auto w = pool(app).writer();
    rows = db::photo_ratings_for_paths(w.conn(), paths);
  } catch (const CommandError&) {
    throw;
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
  json out = json::array();
  for (const db::PhotoRatingRow& r : rows)
    out.push_back(db::to_json(r));
  return out;
}

json ratings_get_batch(AppState& app, const Args& args) {
  return rows_json(app, args.required<std::vector<std::string>>("paths"));
}

// The table is changed first, and its writer is released before the files' job is started. If the
// database step throws, no job starts, so files never get a rating that the table refused. The
// paths are moved only in that last step.
json ratings_set_rating_batch(AppState& app, const Args& args) {
  auto paths = args.required<std::vector<std::string>>("paths");
  const auto rating = args.required<std::int32_t>("rating");
  require_page_targets(paths, PageTarget::File);
  try {
    auto w = pool(app).writer();
    db::photo_rating_set(w.conn(), paths, rating);
  } catch (const CommandError&) {
    throw;
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
  metadata::mirror_rating_job(app, std::move(paths), rating); // the change stands either way
  return nullptr;
}

json ratings_set_color_batch(AppState& app, const Args& args) {
  auto paths = args.required<std::vector<std::string>>("paths");
  // The key must be present, so a forgotten argument is an error and cannot pass for "no label".
  // The optional read after it still lets an absent value through to the table and the files.
  if (!args.has("colorLabel")) throw args.missing_arg("colorLabel");
  auto label = args.optional<std::string>("colorLabel");
  require_page_targets(paths, PageTarget::File);
  try {
    auto w = pool(app).writer();
    db::photo_color_label_set(w.conn(), paths, label);
  } catch (const CommandError&) {
    throw;
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
  metadata::mirror_color_job(app, std::move(paths), std::move(label));
  return nullptr;
}

json ratings_import_from_xmp(AppState& app, const Args& args) {
  const auto paths = args.required<std::vector<std::string>>("paths");
  for (const std::string& path : paths)
    require_page_path(path, PageUse::Photo);
  // Answered before ExifTool is looked up, so an empty list works even where it is not installed.
  if (paths.empty()) return json::array();
  auto program = exif::exiftool_path();
  if (!program) throw CommandError(std::string(exif::kExifToolMissing));
  // The slow reading of files is done before the writer is taken, so the database is not held
  // meanwhile.
  const std::vector<db::PhotoRatingRow> results = blocking_step("xmp rating read task join", [&] {
    return metadata::read_xmp_ratings(app, *program, paths);
  });
  try {
    auto w = pool(app).writer();
    db::photo_ratings_apply_read(w.conn(), results);
  } catch (const CommandError&) {
    throw;
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
  // Read back from the table, so the answer shows what is stored after the import and not what the
  // files said.
  return rows_json(app, paths);
}

} // namespace

void register_metadata_ratings(CommandTable& table) {
  table.add("ratings_get_batch", ratings_get_batch);
  table.add("ratings_set_rating_batch", ratings_set_rating_batch);
  table.add("ratings_set_color_batch", ratings_set_color_batch);
  table.add("ratings_import_from_xmp", ratings_import_from_xmp);
}

} // namespace lumora
