/*
 * Carries out the user's decision on a detected face: confirm, reject or reassign. Each decision
 * changes the face's row, the photo's subject rows and the photo's status, the first two in one
 * transaction. Confirm and reassign then release the writer, write the names into the photo file
 * and settle the status by whether that worked; reject leaves the file alone. Color sampling and
 * stamping come after the decision is stored, so their handled failures are logged or passed over
 * and do not undo it.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/processing/review.hpp"
#include "core/error.hpp"
#include "db/query.hpp"
#include "exif/exiftool_program.hpp"
#include "exif/job_stamp.hpp"
#include "face/color.hpp"
#include "face/shirt_color.hpp"
#include "imaging/decode.hpp"
#include "lib/app_state.hpp"
#include "lib/catalog_refresh.hpp"
#include "logging/log.hpp"
#include "processing/browse_previews.hpp"
#include "processing/photo_identity.hpp"

namespace lumora::processing {

// After the photo's names changed: "matched" while it has names its file does
// not carry (an embedded photo whose file was not written again goes back to
// it), "unmatched" once it has none, so Embed counts and writes the same photos.
void settle_photo_status(db::Connection& c, std::int64_t photo_id, bool file_current) {
  // file_current matters only for a photo that is already embedded: with names left, true keeps it
  // embedded and false makes it matched. A status not listed here, such as error, stays in either
  // case.
  db::execute(
      c,
      "UPDATE job_photos SET status = CASE "
      "WHEN NOT EXISTS (SELECT 1 FROM photo_subjects WHERE photo_id = ?1) THEN CASE WHEN "
      "status IN ('matched', 'embedded', 'pending') THEN 'unmatched' ELSE status END "
      "WHEN status = 'embedded' THEN CASE WHEN ?2 THEN 'embedded' ELSE 'matched' END "
      "WHEN status IN ('pending', 'unmatched') THEN 'matched' ELSE status END WHERE id = ?1",
      {photo_id, file_current});
}

namespace {

constexpr std::string_view kTarget = "lumora_local_lib::commands::processing";

// The face as it was before the decision; the commands rely on the old subject and old
// match_source after the row has been updated.
struct FaceRef {
  std::int64_t photo_id = 0;
  std::optional<std::int64_t> subject_id;
  std::string match_source;
};

// A failed query is reported just like an id without a row: both end in the "not found" error.
FaceRef find_face(db::Connection& c, std::int64_t detection_id) {
  std::optional<FaceRef> face;
  try {
    face = db::query_one(c,
                         "SELECT photo_id, matched_subject_id, match_source FROM face_detections "
                         "WHERE id = ?1",
                         {detection_id}, [](const db::Row& r) {
                           return FaceRef{r.get<std::int64_t>(0),
                                          r.get<std::optional<std::int64_t>>(1),
                                          r.get<std::string>(2)};
                         });
  } catch (const std::exception&) {
    face.reset();
  }
  if (!face) throw CommandError(fmt::format("detection {} not found", detection_id));
  return *face;
}

// The photo loses the subject only when none of its other accepted faces still
// shows it; a row the user set by hand always stays. True when it lost it.
bool drop_subject_unless_shown(db::Connection& c, std::int64_t photo_id, std::int64_t subject_id,
                               std::int64_t detection_id) {
  // The face being decided is left out by id, so the count covers only other faces. With two
  // confirmed faces of one subject, rejecting one gives 1 and the photo keeps the subject.
  const auto others = db::query_scalar<std::int64_t>(
      c,
      "SELECT COUNT(*) FROM face_detections WHERE photo_id = ?1 AND matched_subject_id = ?2 AND "
      "match_source IN ('auto_approved', 'confirmed', 'reassigned') AND id != ?3",
      {photo_id, subject_id, detection_id});
  if (others != 0) return false;
  db::execute(c,
              "DELETE FROM photo_subjects WHERE photo_id = ?1 AND subject_id = ?2 AND source IN "
              "('auto_approved', 'aws_auto_approved')",
              {photo_id, subject_id});
  // Counts the DELETE just above, so no other statement may come between. It is false when only a
  // manual row exists.
  return c.changes() > 0;
}

// Renews the photo's automatic row of the subject; a hand-set row is kept as it is.
void show_subject(db::Connection& c, std::int64_t photo_id, std::int64_t subject_id) {
  // Deleting first lets an 'aws_auto_approved' row come back as 'auto_approved'. A manual row
  // survives the delete, and the insert then meets a conflict and does nothing.
  db::execute(c,
              "DELETE FROM photo_subjects WHERE photo_id = ?1 AND subject_id = ?2 AND source != "
              "'manual'",
              {photo_id, subject_id});
  db::execute(c,
              "INSERT INTO photo_subjects (photo_id, subject_id, source) VALUES (?1, ?2, "
              "'auto_approved') ON CONFLICT (photo_id, subject_id) DO NOTHING",
              {photo_id, subject_id});
}

// Alternates have no column for their face; they are found by a text in source_image_path, for
// example "alternate:detection_id=42". The text must match exactly what was stored.
std::int64_t delete_alternates(db::Connection& c, std::int64_t detection_id) {
  db::execute(c, "DELETE FROM face_embeddings WHERE source_image_path = ?1",
              {fmt::format("alternate:detection_id={}", detection_id)});
  return c.changes();
}

// The job's auto-approve threshold at the time of a decision; the face's id is ?{}.
std::string decision_threshold(int face_param) {
  // Gives an SQL fragment, not a value. The number picks a parameter the surrounding statement
  // already binds: 2 yields "id = ?2", so no further value has to be passed.
  return fmt::format("( SELECT j.cascade_high_threshold FROM jobs j JOIN job_photos jp ON "
                     "jp.job_id = j.id WHERE jp.id = (SELECT photo_id FROM face_detections WHERE "
                     "id = ?{}) )",
                     face_param);
}

// The shirt under a confirmed face becomes a sample of its team's kit colours.
// Every failure only ends the sample.
void take_color_sample(AppState& app, db::DbPool& pool, std::int64_t detection_id) {
  struct Source {
    std::string file_path;
    std::optional<std::int64_t> subject_id;
    double x, y, w, h;
  };
  std::optional<Source> source;
  std::optional<std::int64_t> category;
  try {
    // The photo path, box and category are fetched in one short read, so no connection is held
    // during the slow decoding below.
    pool.with_reader([&](db::Connection& c) {
      source = db::query_one(
          c,
          "SELECT jp.file_path, fd.matched_subject_id, fd.bbox_x, fd.bbox_y, fd.bbox_w, "
          "fd.bbox_h FROM face_detections fd JOIN job_photos jp ON jp.id = fd.photo_id WHERE "
          "fd.id = ?1",
          {detection_id}, [](const db::Row& r) {
            return Source{r.get<std::string>(0), r.get<std::optional<std::int64_t>>(1),
                          r.get<double>(2),      r.get<double>(3),
                          r.get<double>(4),      r.get<double>(5)};
          });
      if (source && source->subject_id)
        category = db::query_one(
                       c, "SELECT category_id FROM subjects WHERE id = ?1", {*source->subject_id},
                       [](const db::Row& r) { return r.get<std::optional<std::int64_t>>(0); })
                       .value_or(std::nullopt);
    });
  } catch (const std::exception&) {
    return;
  }
  // Without a category there is no team to file the colour under, so a face with no subject or an
  // uncategorised one gives no sample.
  if (!source || !category) return;

  std::optional<imaging::Rgb8Image> image;
  try {
    const auto analysed = browse::preview_path_for_pipeline(app, source->file_path);
    image = imaging::to_rgb8_over_white(imaging::decode_image_upright(analysed));
  } catch (const std::exception& e) {
    log::warn(kTarget, "confirm color sample: image decode failed for {} — skipping: {}",
              source->file_path, e.what());
    return;
  }
  const auto chest = face::chest_crop(*image, float(source->x), float(source->y), float(source->w),
                                      float(source->h));
  // No usable chest area, or no dominant colour just below, is a normal outcome and ends the
  // sample without a log line.
  if (!chest) return;
  const auto color = face::dominant_shirt_color(*chest);
  if (!color) return;
  try {
    pool.with_writer([&](db::Connection& c) {
      face::insert_color_sample(c, *category, *color, detection_id, "confirmed");
    });
  } catch (const std::exception& e) {
    log::warn(kTarget, "confirm color sample: insert failed for detection {} cat {}: {}",
              detection_id, *category, e.what());
    return;
  }
  // The colour is packed as 0xRRGGBB, so 0x1a2b3c is logged as #1a2b3c.
  log::info(kTarget, "confirm color sample: detection {} subject {} cat {} → #{:02x}{:02x}{:02x}",
            detection_id, *source->subject_id, *category, (*color >> 16) & 0xff,
            (*color >> 8) & 0xff, *color & 0xff);
}

} // namespace

// The writer must not be held: stamping takes it itself. True when the photo's
// names were written into its file.
bool embed_on_confirm(AppState& app, db::DbPool& pool, std::int64_t detection_id) {
  const auto program = exif::exiftool_path();
  // A missing ExifTool is no error here: the decision stands and the names wait for a later Embed.
  if (!program) return false;
  std::int64_t photo_id = 0;
  try {
    auto found = pool.with_reader([&](db::Connection& c) {
      return db::query_one(c, "SELECT photo_id FROM face_detections WHERE id = ?1", {detection_id},
                           [](const db::Row& r) { return r.get<std::int64_t>(0); });
    });
    if (!found) return false;
    photo_id = *found;
  } catch (const std::exception&) {
    return false;
  }
  std::vector<templates::ResolvedField> stamped;
  try {
    stamped = stamp_keeping_identity(pool, *program, photo_id).fields;
  } catch (const std::exception& e) {
    log::warn(kTarget, "embed-on-confirm failed for photo {}: {}", photo_id, e.what());
    // On false the caller's settle_photo_status puts an embedded photo that still has names back
    // to matched, so it is due for writing again.
    return false;
  }
  try {
    // Kept with the photo, so a later Embed knows what to take out again.
    const std::string values = templates::stamped_values_json(stamped).dump(
        -1, ' ', false, json::error_handler_t::replace);
    // From here on the file has been written. A failure to record the values is logged, but the
    // result stays true because it speaks of the file, not of the row.
    pool.with_writer([&](db::Connection& c) {
      db::execute(c, "UPDATE job_photos SET stamped_values = ?1 WHERE id = ?2", {values, photo_id});
    });
  } catch (const std::exception& e) {
    log::warn(kTarget, "embed-on-confirm: recording the values of photo {} failed: {}", photo_id,
              e.what());
  }
  std::optional<std::string> path;
  try {
    path = pool.with_reader([&](db::Connection& c) {
      return db::query_one(c, "SELECT file_path FROM job_photos WHERE id = ?1", {photo_id},
                           [](const db::Row& r) { return r.get<std::string>(0); });
    });
  } catch (const std::exception&) {
    return true;
  }
  if (!path) return true;
  // The catalog has to follow the changed file, yet a failed refresh does not alter the answer
  // either.
  if (auto error = catalog_refresh_paths(app, {*path}))
    log::warn(kTarget, "catalog refresh after embed failed: {}", *error);
  return true;
}

namespace {

// Accepts the subject already proposed for the face. The writer is held only for the inner block,
// because the color sample and the stamping that follow take it themselves.
json processing_confirm_face(AppState& app, const Args& args) {
  const auto id = args.required<std::int64_t>("detectionId");
  auto& pool = args.state(app.db, "pool");
  FaceRef face;
  {
    auto w = pool.writer();
    // Read before the update, so match_source still tells how the match came about when it is
    // compared with "ocr_only" further down.
    face = find_face(w.conn(), id);
    if (!face.subject_id) throw CommandError("detection has no candidate match");
    // The face's decision and the photo's subject row belong together, so both are changed or
    // neither is.
    db::transaction(w.conn(), [&] {
      db::execute(w.conn(),
                  fmt::format("UPDATE face_detections SET match_source = 'confirmed', "
                              "confirmed_at = CURRENT_TIMESTAMP, confirmed_threshold = {} "
                              "WHERE id = ?1",
                              decision_threshold(1)),
                  {id});
      show_subject(w.conn(), face.photo_id, *face.subject_id);
    });
  }
  // A jersey number alone put no face of the subject's kit under the box.
  if (face.match_source != "ocr_only") take_color_sample(app, pool, id);
  const bool written = embed_on_confirm(app, pool, id);
  // Comes last because it needs to know whether the file was written.
  pool.with_writer([&](db::Connection& c) { settle_photo_status(c, face.photo_id, written); });
  return nullptr;
}

// Marks the face as rejected but keeps its matched_subject_id. The writer is held to the end,
// which is possible because nothing is stamped here.
json processing_reject_face(AppState& app, const Args& args) {
  const auto id = args.required<std::int64_t>("detectionId");
  auto w = args.state(app.db, "pool").writer();
  const FaceRef face = find_face(w.conn(), id);
  const std::int64_t removed = db::transaction(w.conn(), [&] {
    db::execute(w.conn(), "UPDATE face_detections SET match_source = 'rejected' WHERE id = ?1",
                {id});
    // The status is touched only when the photo really lost the subject. It passes false because
    // the file still carries the old names: an embedded photo with another name left becomes
    // matched, one with none becomes unmatched.
    if (face.subject_id && drop_subject_unless_shown(w.conn(), face.photo_id, *face.subject_id, id))
      settle_photo_status(w.conn(), face.photo_id, false);
    return delete_alternates(w.conn(), id);
  });
  if (removed > 0)
    log::info(kTarget, "reject: removed {} alternate embedding(s) for detection {}", removed, id);
  return nullptr;
}

// Gives the face to another subject, whether or not it had one before. Going from subject 5 to 8,
// the face is set to 8, the photo loses 5 unless another accepted face shows it, and then gains 8.
json processing_reassign_face(AppState& app, const Args& args) {
  const auto id = args.required<std::int64_t>("detectionId");
  const auto subject_id = args.required<std::int64_t>("subjectId");
  auto& pool = args.state(app.db, "pool");
  FaceRef face;
  {
    auto w = pool.writer();
    face = find_face(w.conn(), id);
    const std::int64_t removed = db::transaction(w.conn(), [&] {
      db::execute(w.conn(),
                  fmt::format("UPDATE face_detections SET matched_subject_id = ?1, match_source = "
                              "'reassigned', confirmed_at = CURRENT_TIMESTAMP, "
                              "confirmed_threshold = {} WHERE id = ?2",
                              decision_threshold(2)),
                  {subject_id, id});
      // After the update, so this face no longer counts for its old subject.
      if (face.subject_id && *face.subject_id != subject_id)
        drop_subject_unless_shown(w.conn(), face.photo_id, *face.subject_id, id);
      // Also runs when the chosen subject is the one the face already had; the drop above is
      // skipped then and the row is merely renewed.
      show_subject(w.conn(), face.photo_id, subject_id);
      // Alternates were stored for this face under its earlier identity, so they go in the same
      // transaction as the change.
      return delete_alternates(w.conn(), id);
    });
    if (removed > 0)
      log::info(kTarget, "reassign: removed {} stale alternate(s) for detection {}", removed, id);
  }
  // As with confirm, this needs the writer released by the block above. Stamping works from the
  // photo's subjects as just committed, so it cannot move ahead of the transaction.
  const bool written = embed_on_confirm(app, pool, id);
  pool.with_writer([&](db::Connection& c) { settle_photo_status(c, face.photo_id, written); });
  return nullptr;
}

} // namespace

void register_face_decisions(CommandTable& table) {
  table.add("processing_confirm_face", processing_confirm_face);
  table.add("processing_reject_face", processing_reject_face);
  table.add("processing_reassign_face", processing_reassign_face);
}

} // namespace lumora::processing
