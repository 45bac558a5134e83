/*
 * Keeps the hashes stored in job_photos in step with files that the application itself rewrites.
 * OwnWrite compares stored and current hashes before the write and remembers the matching pairs in
 * before_; renew() hashes those files again afterwards and updates the rows.
 * stamp_keeping_identity puts the two around a stamping, so the object has to be built before the
 * file is touched.
 */
#include "processing/photo_identity.hpp"

#include <set>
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

OwnWrite::OwnWrite(db::DbPool* pool, const std::vector<std::string>& paths) : pool_(pool) {
  // With no pool or no paths before_ stays empty, and renew() then loops over nothing and does not
  // use pool_.
  if (!pool_ || paths.empty()) return;
  std::vector<std::pair<std::string, std::string>> stored;
  try {
    stored = pool_->with_reader([&](db::Connection& c) {
      std::vector<std::pair<std::string, std::string>> out;
      // The set drops repeated paths. Jobs can share a file yet hold different hashes of it, so
      // one path may give several pairs, of which at most the one equal to the file's present hash
      // is kept below.
      for (const std::string& path : std::set<std::string>(paths.begin(), paths.end()))
        for (std::string& hash : db::query_list(
                 c,
                 "SELECT DISTINCT file_hash FROM job_photos WHERE file_path = ?1 AND file_hash "
                 "IS NOT NULL",
                 {path}, [](const db::Row& r) { return r.get<std::string>(0); }))
          out.emplace_back(path, std::move(hash));
      return out;
    });
  } catch (const std::exception& e) {
    log::warn(kTarget, "stored hashes unreadable before a write: {}", e.what());
    return;
  }
  // Hashing reads each file: done without the database.
  for (auto& [path, hash] : stored)
    if (photo_file_identity(path) == hash) before_.emplace_back(std::move(path), std::move(hash));
}

void OwnWrite::renew() {
  for (auto& [path, hash] : before_) {
    const std::optional<std::string> now = photo_file_identity(path);
    if (!now || *now == hash) continue;
    try {
      pool_->with_writer([&](db::Connection& c) {
        // Every job's row of the file, and only over the hash read before.
        db::execute(c,
                    "UPDATE job_photos SET file_hash = ?1 WHERE file_path = ?2 AND file_hash = ?3",
                    {*now, path, hash});
      });
      // A second renew() has to look for the hash just saved: after A became B, a later write
      // giving C updates the rows holding B. When the update throws, the old hash stays here, so a
      // later call tries again.
      hash = *now;
    } catch (const std::exception& e) {
      log::warn(kTarget, "{}: hash after our write not saved: {}", path, e.what());
    }
  }
}

exif::StampOutcome stamp_keeping_identity(db::DbPool& pool, const std::filesystem::path& program,
                                          std::int64_t photo_id) {
  std::optional<std::string> path;
  try {
    path = pool.with_reader([&](db::Connection& c) {
      return db::query_one(c, "SELECT file_path FROM job_photos WHERE id = ?1", {photo_id},
                           [](const db::Row& r) { return r.get<std::string>(0); });
    });
  } catch (const std::exception& e) {
    log::warn(kTarget, "photo {}: stored path unreadable: {}", photo_id, e.what());
  }
  // An unknown path gives an empty list: the stamping still runs and renew() does nothing.
  OwnWrite own(&pool, path ? std::vector<std::string>{*path} : std::vector<std::string>{});
  exif::StampOutcome stamped = exif::stamp_job_photo(pool, program, photo_id);
  own.renew();
  return stamped;
}

} // namespace lumora::processing
