#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/processing/review.hpp"
#include "commands/references.hpp"
#include "core/text.hpp"
#include "db/detections.hpp"
#include "db/jobs.hpp"
#include "db/photo_files.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "processing/match_photo.hpp"

namespace lumora::processing {
namespace {

namespace fs = std::filesystem;

struct Intake {
  std::string root;
  std::uint64_t total_seen = 0;
  std::uint64_t inserted = 0;
  std::uint64_t already_present = 0;
  std::uint64_t skipped_unsupported = 0;
  // Of those, the XMP sidecars: the intake toast names them, so a sidecar
  // beside its photo is not read as a file the app failed on.
  std::uint64_t skipped_sidecars = 0;
  std::vector<std::string> hash_errors;
  // Hashed photos waiting for the storing loop.
  std::vector<std::pair<std::string, std::string>> kept;

  void consider(const std::string& path) {
    ++total_seen;
    if (db::photo_file_class(path) == db::PhotoFileClass::Other) {
      ++skipped_unsupported;
      if (ascii_lower(fs::path(path).extension().string()) == ".xmp") ++skipped_sidecars;
      return;
    }
    try {
      kept.emplace_back(path, db::file_quick_hash(path));
    } catch (const db::FileHashError&) {
      hash_errors.push_back(path);
    }
  }

  json to_json() const {
    json out = json::object();
    out["root"] = root;
    out["total_seen"] = total_seen;
    out["inserted"] = inserted;
    out["already_present"] = already_present;
    out["skipped_unsupported"] = skipped_unsupported;
    out["skipped_sidecars"] = skipped_sidecars;
    out["hash_errors"] = hash_errors;
    return out;
  }
};

// One writer lock for the whole loop: a second intake of the same job waits
// and then finds these rows. No enclosing transaction, so rows stored before
// a failure stay.
json store(db::DbPool& pool, std::int64_t job_id, Intake& intake) {
  if (!intake.kept.empty()) {
    auto w = pool.writer();
    require_job(w.conn(), job_id);
    for (const auto& [path, hash] : intake.kept) {
      // Only a path the job lacks reaches the upsert: a known photo keeps its
      // stored hash even when the file changed.
      if (db::job_photo_by_path(w.conn(), job_id, path)) {
        ++intake.already_present;
        continue;
      }
      db::job_photo_upsert_hash(w.conn(), job_id, path, hash);
      ++intake.inserted;
    }
  }
  return intake.to_json();
}

json processing_scan_paths(AppState& app, const Args& args) {
  const auto job_id = args.required<std::int64_t>("jobId");
  const auto paths = args.required<std::vector<std::string>>("paths");
  for (const std::string& path : paths)
    require_page_path(path, PageUse::Photo);
  auto& pool = args.state(app.db, "pool");
  Intake intake;
  intake.root = fmt::format("(selection of {} files)", paths.size());
  for (const std::string& path : paths) {
    std::error_code ec;
    // Links are followed here: the photographer picked these names.
    if (!fs::is_regular_file(fs::status(path, ec))) continue;
    intake.consider(path);
  }
  return store(pool, job_id, intake);
}

bool hidden(const fs::path& p) {
  const std::string name = p.filename().string();
  return !name.empty() && name.front() == '.';
}

// Depth first in the order the file system lists each folder. A folder that
// cannot be opened, or an entry that vanishes, is passed over and the walk goes
// on with its siblings; links are never followed below the folder itself.
void walk(const fs::path& folder, bool recursive, Intake& intake) {
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    const fs::file_status st = it->symlink_status(sec);
    if (sec) continue;
    // A lossy path would name another file, or none.
    if (!is_valid_utf8(it->path().filename().native())) continue;
    if (fs::is_directory(st)) {
      if (recursive) walk(it->path(), recursive, intake);
    } else if (fs::is_regular_file(st) && !hidden(it->path())) {
      intake.consider(it->path().string());
    }
  }
}

json processing_scan_folder(AppState& app, const Args& args) {
  const auto job_id = args.required<std::int64_t>("jobId");
  const auto folder = args.required<std::string>("folder");
  const auto recursive = args.required<bool>("recursive");
  require_page_path(folder, PageUse::Folder);
  auto& pool = args.state(app.db, "pool");
  Intake intake;
  intake.root = folder;

  walk(folder, recursive, intake);
  json answer = store(pool, job_id, intake);
  // A job without a folder of its own takes the first one it is given photos
  // from: the screens find a folder's job (and its results) through it.
  if (!intake.kept.empty()) {
    auto w = pool.writer();
    db::execute(w.conn(),
                "UPDATE jobs SET source_folder = ?2 WHERE id = ?1 AND TRIM(COALESCE(source_folder, "
                "'')) = ''",
                {job_id, folder});
  }
  return answer;
}

json processing_list_photos(AppState& app, const Args& args) {
  const auto job_id = args.required<std::int64_t>("jobId");
  auto rows = args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::job_photo_rows_collect(c, job_id);
  });
  json out = json::array();
  for (const auto& row : rows)
    out.push_back(db::to_json(row));
  return out;
}

json processing_status_counts(AppState& app, const Args& args) {
  const auto job_id = args.required<std::int64_t>("jobId");
  json out = json::object();
  for (const char* key :
       {"total", "pending", "matched", "embedded", "unmatched", "error", "skipped"})
    out[key] = std::int64_t{0};
  auto rows = args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::query_list(
        c, "SELECT status, COUNT(*) FROM job_photos WHERE job_id = ?1 GROUP BY status", {job_id},
        [](const db::Row& r) {
          return std::pair{r.get<std::optional<std::string>>(0), r.get<std::int64_t>(1)};
        });
  });
  for (const auto& [status, n] : rows) {
    out["total"] = out["total"].get<std::int64_t>() + n;
    // Statuses outside the six named ones count only in the total.
    if (status && *status != "total" && out.contains(*status))
      out[*status] = out[*status].get<std::int64_t>() + n;
  }
  return out;
}

json processing_list_photo_subjects(AppState& app, const Args& args) {
  const auto photo_id = args.required<std::int64_t>("photoId");
  auto rows = args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    return db::photo_subject_rows_collect(c, photo_id);
  });
  json out = json::array();
  for (const auto& row : rows)
    out.push_back(db::to_json(row));
  return out;
}

json processing_match_photo(AppState& app, const Args& args) {
  const auto file_path = args.required<std::string>("filePath");
  const auto subject_ids = args.required<std::vector<std::int64_t>>("subjectIds");
  const auto level = args.optional<std::string>("confidenceLevel");
  auto& pool = args.state(app.db, "pool");
  return to_json(match_photo_run(app, pool, file_path, subject_ids, level));
}

} // namespace

void register_job_photos(CommandTable& table) {
  table.add("processing_scan_paths", processing_scan_paths);
  table.add("processing_scan_folder", processing_scan_folder);
  table.add("processing_list_photos", processing_list_photos);
  table.add("processing_status_counts", processing_status_counts);
  table.add("processing_list_photo_subjects", processing_list_photo_subjects);
  table.add("processing_match_photo", processing_match_photo);
}

} // namespace lumora::processing
