// Filling, inspecting and pruning the photo index.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/indexer/indexer.hpp"
#include "core/blocking_step.hpp"
#include "db/photo_index.hpp"
#include "db/query.hpp"
#include "exif/exiftool_program.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/index_store.hpp"
#include "processing/index_sweep.hpp"
#include "lib/page_files.hpp"

namespace lumora::indexer_commands {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "lumora_local_lib::commands::indexer";
constexpr std::size_t kPruneGroup = 500;
constexpr std::string_view kTooBroad =
    "That folder is too broad to index. Pick the folder your photos are in.";

// Throws instead of returning an empty path, so the callers can hand the result straight to the
// indexing step.
fs::path located_exiftool() {
  auto program = exif::exiftool_path();
  if (!program) throw CommandError(std::string(exif::kExifToolMissing));
  return *program;
}

// Works in four steps: check the root, list its files, index them, record the root. A failure in
// the first three ends the command with an error; a failure in the last is swallowed, because the
// index rows are already stored by then.
json index_folder(AppState& app, const Args& args) {
  const auto root = args.required<std::string>("root");
  const bool recursive = args.required<bool>("recursive");
  db::DbPool& pool = args.state(app.db, "pool");
  return blocking_step("index task join", [&] {
    // The checks stand before the scan, so a refused root costs no walk through its folders.
    if (!browse::root_is_indexable(root, browse::home_folder()))
      throw CommandError(std::string(kTooBroad));
    require_page_path(root, PageUse::Folder);
    const fs::path exiftool = located_exiftool();
    std::vector<browse::ScannedFile> files;
    try {
      files = browse::scan_folder(root, recursive);
    } catch (const std::exception& e) {
      throw CommandError(e.what());
    }
    browse::IndexTally tally;
    tally.root = root;
    tally.scanned = files.size();
    try {
      browse::index_listed_files(pool, exiftool, files, tally, "indexer");
    } catch (const std::exception& e) {
      throw CommandError(e.what()); // the stored-time lookup's database error
    }
    try {
      pool.with_writer([&](db::Connection& c) {
        // Stays 0 when the counting fails; the root is then still recorded, with a photo_count of
        // 0.
        std::int64_t count = 0;
        try {
          count = browse::index_rows_below(c, root);
        } catch (const std::exception&) {
        }
        // One row per root_path: the first run inserts it, a later run overwrites its time and
        // count. The count comes from the index rows below the root, not from the number of files
        // this scan listed.
        db::execute(c,
                    "INSERT INTO photo_index_roots (root_path, last_indexed_at, photo_count) "
                    "VALUES (?1, CURRENT_TIMESTAMP, ?2) ON CONFLICT(root_path) DO UPDATE SET "
                    "last_indexed_at = CURRENT_TIMESTAMP, photo_count = excluded.photo_count",
                    {root, count});
      });
    } catch (const std::exception&) {
      // The rows are written; only the root's record is behind.
    }
    return to_json(tally);
  });
}

// Indexes a single photo and answers with its tally. No root is recorded, so the photo adds to
// total_photos in index_status without adding a root there.
json index_one(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("filePath");
  db::DbPool& pool = args.state(app.db, "pool");
  return blocking_step("index task join", [&] {
    require_page_path(path, PageUse::Photo);
    const fs::path exiftool = located_exiftool();
    try {
      return to_json(browse::index_files_upsert(pool, exiftool, path));
    } catch (const std::exception& e) {
      throw CommandError(e.what());
    }
  });
}

// Enrols a root without scanning it. Unlike index_folder, a root that is too broad is answered
// with null and a log line, not with an error.
json index_promote_root(AppState& app, const Args& args) {
  const auto root = args.required<std::string>("rootPath");
  db::DbPool& pool = args.state(app.db, "pool");
  require_page_path(root, PageUse::Folder);
  if (!browse::root_is_indexable(root, browse::home_folder())) {
    log::info(kTarget, "index_promote_root: {} is too broad to index, not enrolled", root);
    return nullptr;
  }
  pool.with_writer([&](db::Connection& c) {
    // The 1970 time puts a root that was enrolled but not yet indexed at the end of index_status,
    // which sorts by newest first. DO NOTHING keeps the time and count of a root that is already
    // enrolled.
    db::execute(c,
                "INSERT INTO photo_index_roots (root_path, last_indexed_at, photo_count) "
                "VALUES (?1, '1970-01-01 00:00:00', 0) ON CONFLICT(root_path) DO NOTHING",
                {root});
  });
  return nullptr;
}

// Answers with the paths that still exist and deletes the index rows of those that are gone. A
// path on an absent drive falls in neither group: it is missing from the answer, yet its row
// stays.
json index_verify_paths(AppState& app, const Args& args) {
  const auto paths = args.required<std::vector<std::string>>("paths");
  db::DbPool& pool = args.state(app.db, "pool");
  return blocking_step("index task join", [&] {
    const browse::Existence split = browse::split_by_existence(paths);
    // A drive that is away reads as gone: its rows wait for it.
    std::map<std::string, bool> drives;
    std::vector<std::string> doomed;
    for (const auto& p : split.gone)
      if (browse::drive_of_path_present(p, drives)) doomed.push_back(p);
    if (!doomed.empty()) {
      try {
        pool.with_writer([&](db::Connection& c) {
          // In groups, not a statement per path: each statement makes the
          // trigram index write its pending deletions out.
          db::transaction(c, [&] {
            // With 1,200 paths, i takes 0, 500 and 1000, and the groups hold 500, 500 and 200. One
            // transaction spans them, so a failing group also undoes the earlier ones.
            for (std::size_t i = 0; i < doomed.size(); i += kPruneGroup) {
              const std::size_t n = std::min(kPruneGroup, doomed.size() - i);
              db::Params params;
              for (std::size_t k = 0; k < n; ++k)
                params.add(doomed[i + k]);
              // The list is built for n placeholders, not for kPruneGroup, since the last group
              // can be shorter and the placeholders have to match the bound paths.
              db::execute(c,
                          db::in_list_sql("DELETE FROM photo_index WHERE file_path IN ({0})", n),
                          params);
            }
          });
        });
      } catch (const std::exception& e) {
        // A failed deletion does not fail the command: the answer depends only on the files found
        // on disk, and the rows can be pruned by a later call.
        log::warn(kTarget, "index_verify_paths: pruning failed: {}", e.what());
      }
      log::info(kTarget, "index: pruned {} row(s) whose file is gone", doomed.size());
    }
    json out = json::array();
    for (const auto& p : split.present)
      out.push_back(p);
    return out;
  });
}

// The path must equal the stored text exactly. A path without a row deletes nothing and is
// answered with null as well.
json index_remove_path(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("filePath");
  args.state(app.db, "pool").with_writer([&](db::Connection& c) {
    db::execute(c, "DELETE FROM photo_index WHERE file_path = ?1", {path});
  });
  return nullptr;
}

json index_status(AppState& app, const Args& args) {
  return args.state(app.db, "pool").with_reader([](db::Connection& c) {
    json roots = json::array();
    db::query_list(c,
                   "SELECT root_path, last_indexed_at, photo_count FROM photo_index_roots "
                   "ORDER BY last_indexed_at DESC",
                   {}, [&](const db::Row& r) {
                     json root = json::object();
                     root["root_path"] = r.get<std::string>(0);
                     root["last_indexed_at"] = r.get<std::string>(1);
                     root["photo_count"] = r.get<std::int64_t>(2);
                     roots.push_back(std::move(root));
                     // The rows are gathered in roots through the capture; the returned 0 carries
                     // nothing, as the result of query_list is dropped.
                     return 0;
                   });
    json out = json::object();
    out["roots"] = std::move(roots);
    // Counts the whole index, so it need not equal the sum of the photo_count values: nested roots
    // count the same photo twice, and a photo added by index_one may lie under no root.
    out["total_photos"] = db::query_scalar<std::int64_t>(c, "SELECT COUNT(*) FROM photo_index");
    return out;
  });
}

} // namespace

void register_index(CommandTable& table) {
  table.add("index_folder", index_folder);
  table.add("index_one", index_one);
  table.add("index_promote_root", index_promote_root);
  table.add("index_verify_paths", index_verify_paths);
  table.add("index_remove_path", index_remove_path);
  table.add("index_status", index_status);
}

} // namespace lumora::indexer_commands
