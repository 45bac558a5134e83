// Taking a face decision back: the faces and the photos' subject lists are put
// back as the page saw them just before the decision, and the photos' names are
// written again.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/processing/review.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "db/query.hpp"
#include "exif/exiftool_program.hpp"
#include "exif/job_stamp.hpp"
#include "lib/app_state.hpp"
#include "lib/catalog_refresh.hpp"
#include "logging/log.hpp"

namespace lumora::processing {
namespace {

// Puts faces and photo subject lists back to the state the caller sends, then writes the names
// into the photo files again. The command checks its input first and does the database work in one
// transaction, where restore_face and restore_subjects compare before they write and report
// whether they changed anything. Photos whose list changed go on to stamp_again once the
// transaction is over. Errors before that point reach the caller, while a file that cannot be
// written or a failed catalog refresh is only logged.
constexpr std::string_view kTarget = "lumora_local_lib::commands::processing";

// A match_source outside this list is refused before the writer is taken. A new source that no
// person decides has to be added to undecided() as well, or faces put back to it keep their
// confirmation time.
constexpr std::array<std::string_view, 7> kSources = {
    "auto", "auto_approved", "unmatched", "ocr_only", "confirmed", "rejected", "reassigned"};

// Sources no person decided: a face put back to one of them carries no decision time.
bool undecided(std::string_view source) {
  return source == "auto" || source == "auto_approved" || source == "unmatched" ||
         source == "ocr_only";
}

struct FaceBefore {
  std::int64_t id = 0;
  std::string match_source;
  std::optional<std::int64_t> matched_subject_id;

  // The same keys that from_arg reads; the two lists have to change together.
  static constexpr std::array<std::string_view, 3> kFields = {"id", "match_source",
                                                              "matched_subject_id"};
  static FaceBefore from_arg(const json& v) {
    records::Fields f(v, "FaceBefore");
    // A missing matched_subject_id puts the face back to no subject.
    return {f.required<std::int64_t>("id"), f.required<std::string>("match_source"),
            f.optional<std::int64_t>("matched_subject_id")};
  }
};

struct SubjectRowBefore {
  std::int64_t photo_id = 0;
  std::int64_t subject_id = 0;
  std::string source;
  std::optional<double> confidence;

  static constexpr std::array<std::string_view, 4> kFields = {"photo_id", "subject_id", "source",
                                                              "confidence"};
  static SubjectRowBefore from_arg(const json& v) {
    records::Fields f(v, "SubjectRowBefore");
    // The values fill the members in declaration order. Both ids are integers, so swapping the two
    // members would still compile and would exchange photo and subject.
    return {f.required<std::int64_t>("photo_id"), f.required<std::int64_t>("subject_id"),
            f.required<std::string>("source"), f.optional<double>("confidence")};
  }
};

using RowKey = std::tuple<std::int64_t, std::string, std::optional<double>>;

// A set, so that comparing it with the rows the page sent ignores row order. Confidence is part of
// the key and compared exactly: the same subject and source with 0.91 instead of 0.90 counts as a
// change, and an empty confidence equals only an empty one.
std::set<RowKey> subject_rows(db::Connection& c, std::int64_t photo_id) {
  const auto rows = db::query_list(
      c, "SELECT subject_id, source, confidence FROM photo_subjects WHERE photo_id = ?1",
      {photo_id}, [](const db::Row& r) {
        return RowKey{r.get<std::int64_t>(0), r.get<std::string>(1),
                      r.get<std::optional<double>>(2)};
      });
  return {rows.begin(), rows.end()};
}

// Returns whether the face changed.
bool restore_face(db::Connection& c, const FaceBefore& before) {
  struct Now {
    std::optional<std::int64_t> subject_id;
    std::string source;
  };
  // The state before the update is kept because the last step needs the old source: only a face
  // leaving 'confirmed' loses a colour sample, and then just its newest 'confirmed' one.
  const std::optional<Now> now =
      db::query_one(c, "SELECT matched_subject_id, match_source FROM face_detections WHERE id = ?1",
                    {before.id}, [](const db::Row& r) {
                      return Now{r.get<std::optional<std::int64_t>>(0), r.get<std::string>(1)};
                    });
  // Thrown inside the transaction, so one missing face ends the whole restore instead of being
  // passed over.
  if (!now) throw CommandError(fmt::format("detection {} not found", before.id));
  // Both values must match to skip the write. Subject 12 going from 'confirmed' back to 'auto'
  // keeps its subject but is still a change.
  if (now->subject_id == before.matched_subject_id && now->source == before.match_source)
    return false;
  // Going back to a decided source leaves confirmed_at and confirmed_threshold as the row has
  // them; the request carries neither.
  if (undecided(before.match_source))
    db::execute(c,
                "UPDATE face_detections SET matched_subject_id = ?1, match_source = ?2, "
                "confirmed_at = NULL, confirmed_threshold = NULL WHERE id = ?3",
                {before.matched_subject_id, before.match_source, before.id});
  else
    db::execute(c,
                "UPDATE face_detections SET matched_subject_id = ?1, match_source = ?2 WHERE id = "
                "?3",
                {before.matched_subject_id, before.match_source, before.id});
  // A confirmation taken back takes the kit colour it sampled with it.
  if (now->source == "confirmed" && before.match_source != "confirmed")
    db::execute(c,
                "DELETE FROM category_color_samples WHERE id = (SELECT MAX(id) FROM "
                "category_color_samples WHERE face_detection_id = ?1 AND source = 'confirmed')",
                {before.id});
  return true;
}

// Returns whether the list changed; the photo's status follows its names as
// after any decision.
bool restore_subjects(db::Connection& c, std::int64_t photo_id, const std::set<RowKey>& before) {
  if (subject_rows(c, photo_id) == before) return false;
  // The list is replaced whole, not patched row by row. With an empty before the loop adds nothing
  // and the photo ends up without names.
  db::execute(c, "DELETE FROM photo_subjects WHERE photo_id = ?1", {photo_id});
  for (const auto& [subject_id, source, confidence] : before)
    db::execute(c,
                "INSERT INTO photo_subjects (photo_id, subject_id, source, confidence) VALUES (?1, "
                "?2, ?3, ?4)",
                {photo_id, subject_id, source, confidence});
  // Has to follow the inserts, since the status is settled from the rows now stored.
  settle_photo_status(c, photo_id, false);
  return true;
}

// The photo's names as they now stand go into its file; a photo left without
// names is not written (as after a rejection).
void stamp_again(AppState& app, db::DbPool& pool, const std::vector<std::int64_t>& photo_ids) {
  // Without ExifTool the database stays restored and the files keep the names they had.
  const auto program = exif::exiftool_path();
  if (!program) return;
  std::vector<std::string> written;
  for (const std::int64_t photo_id : photo_ids) {
    std::optional<std::string> path;
    try {
      path = pool.with_writer([&](db::Connection& c) -> std::optional<std::string> {
        const auto n = db::query_scalar<std::int64_t>(
            c, "SELECT COUNT(*) FROM photo_subjects WHERE photo_id = ?1", {photo_id});
        if (n == 0) return std::nullopt;
        return db::query_one(c, "SELECT file_path FROM job_photos WHERE id = ?1", {photo_id},
                             [](const db::Row& r) { return r.get<std::string>(0); });
      });
    } catch (const std::exception& e) {
      log::warn(kTarget, "undo: photo {} unreadable: {}", photo_id, e.what());
      continue;
    }
    // Empty for a photo without names and also for an id that has no job_photos row.
    if (!path) continue;
    try {
      exif::embed_job_photo_subjects(pool, *program, photo_id);
      // Reached only if the embedding did not throw, so a file that failed stays out of the
      // catalog refresh.
      written.push_back(*path);
    } catch (const std::exception& e) {
      log::warn(kTarget, "undo: writing the names of photo {} failed: {}", photo_id, e.what());
    }
  }
  if (written.empty()) return;
  if (auto error = catalog_refresh_paths(app, written))
    log::warn(kTarget, "catalog refresh after undo failed: {}", *error);
}

json processing_restore_face_decisions(AppState& app, const Args& args) {
  const auto faces = records::required_record_list<FaceBefore>(args, "faces");
  const auto photo_ids = args.required<std::vector<std::int64_t>>("photoIds");
  const auto rows = records::required_record_list<SubjectRowBefore>(args, "photoSubjects");
  for (const FaceBefore& f : faces)
    if (std::find(kSources.begin(), kSources.end(), f.match_source) == kSources.end())
      throw CommandError(fmt::format("unknown match source '{}'", f.match_source));
  // The loop below goes through photo_ids, so a row for another photo would be dropped unnoticed.
  // The reverse is allowed: a photo listed without rows is restored to an empty list.
  for (const SubjectRowBefore& r : rows)
    if (std::find(photo_ids.begin(), photo_ids.end(), r.photo_id) == photo_ids.end())
      throw CommandError(fmt::format("photo {} is not among the photos to restore", r.photo_id));
  auto& pool = args.state(app.db, "pool");

  std::uint64_t faces_changed = 0;
  std::vector<std::int64_t> photos_changed;
  {
    // The inner block gives the writer back before stamp_again, which asks the pool for it again.
    auto w = pool.writer();
    db::transaction(w.conn(), [&] {
      for (const FaceBefore& f : faces)
        if (restore_face(w.conn(), f)) ++faces_changed;
      // The set handles a repeated id once and in ascending order: 7, 3, 7 becomes 3, 7.
      for (const std::int64_t photo_id :
           std::set<std::int64_t>(photo_ids.begin(), photo_ids.end())) {
        std::set<RowKey> before;
        for (const SubjectRowBefore& r : rows)
          if (r.photo_id == photo_id) before.insert({r.subject_id, r.source, r.confidence});
        if (restore_subjects(w.conn(), photo_id, before)) photos_changed.push_back(photo_id);
      }
    });
  }
  stamp_again(app, pool, photos_changed);

  json out = json::object();
  // Counts real changes, not requests: five faces sent, two of them already as asked, gives 3.
  out["faces"] = faces_changed;
  out["photos"] = photos_changed.size();
  return out;
}

} // namespace

void register_face_restore(CommandTable& table) {
  table.add("processing_restore_face_decisions", processing_restore_face_decisions);
}

} // namespace lumora::processing
