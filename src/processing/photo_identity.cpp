#include "processing/photo_identity.hpp"

#include <utility>

#include "db/photo_files.hpp"
#include "db/query.hpp"
#include "exif/job_stamp.hpp"
#include "logging/log.hpp"

namespace lumora::processing {
namespace {

constexpr std::string_view kTarget = "src/processing/photo_identity";

} // namespace

std::optional<std::string> photo_file_identity(const std::string& path) {
  try {
    return db::file_quick_hash(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

exif::StampOutcome stamp_keeping_identity(db::DbPool& pool, const std::filesystem::path& program,
                                          std::int64_t photo_id) {
  std::optional<std::pair<std::string, std::optional<std::string>>> row;
  try {
    row = pool.with_reader([&](db::Connection& c) {
      return db::query_one(
          c, "SELECT file_path, file_hash FROM job_photos WHERE id = ?1", {photo_id},
          [](const db::Row& r) {
            return std::pair{r.get<std::string>(0), r.get<std::optional<std::string>>(1)};
          });
    });
  } catch (const std::exception& e) {
    log::warn(kTarget, "photo {}: stored hash unreadable: {}", photo_id, e.what());
  }
  const bool was_current = row && row->second && photo_file_identity(row->first) == row->second;

  exif::StampOutcome stamped = exif::stamp_job_photo(pool, program, photo_id);

  if (was_current) {
    const std::optional<std::string> now = photo_file_identity(row->first);
    if (now && now != row->second) {
      try {
        pool.with_writer([&](db::Connection& c) {
          // Every job's row of the file, and only over the hash read before: a
          // change made meanwhile, or one a job has not seen, stays a change.
          db::execute(
              c, "UPDATE job_photos SET file_hash = ?1 WHERE file_path = ?2 AND file_hash = ?3",
              {*now, row->first, *row->second});
        });
      } catch (const std::exception& e) {
        log::warn(kTarget, "photo {}: hash after stamping not saved: {}", photo_id, e.what());
      }
    }
  }
  return stamped;
}

} // namespace lumora::processing
