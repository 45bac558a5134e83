/*
 * Lists, counts and deletes the stored references of a subject, and makes one of them the
 * subject's main picture. Listing and choosing both start from the same reference listing and then
 * work on image files after the writer callback has returned. Headshots and alternates share one
 * table but get their pictures differently: a headshot from its source image, an alternate from a
 * box in the photo its face was found in.
 */
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/processing/review.hpp"
#include "core/error.hpp"
#include "db/query.hpp"
#include "db/record_json.hpp"
#include "lib/app_state.hpp"
#include "processing/subject_thumbs.hpp"

namespace lumora::processing {

// Missing text and numbers become null, so each key is present in every record. NaN and infinity
// also become null, as JSON cannot express them.
json to_json(const thumbs::SubjectReference& ref) {
  auto number = [](const std::optional<double>& v) -> json {
    return v && std::isfinite(*v) ? json(*v) : json(nullptr);
  };
  auto text = [](const std::optional<std::string>& v) -> json {
    return v ? db::json_value(*v) : json(nullptr);
  };
  json j;
  j["id"] = ref.id;
  j["subject_id"] = ref.subject_id;
  j["source_image_path"] = text(ref.source_image_path);
  j["quality_score"] = number(ref.quality_score);
  j["created_at"] = db::json_value(ref.created_at);
  // Set for alternates only, which lets a reader of the record tell them from headshots.
  j["detection_id"] =
      ref.alternate_detection_id ? json(*ref.alternate_detection_id) : json(nullptr);
  j["photo_path"] = text(ref.photo_path);
  j["bbox_x"] = number(ref.bbox_x);
  j["bbox_y"] = number(ref.bbox_y);
  j["bbox_w"] = number(ref.bbox_w);
  j["bbox_h"] = number(ref.bbox_h);
  j["thumb_path"] = text(ref.thumb_path);
  return j;
}

namespace {

namespace fs = std::filesystem;

// The error_code form does not throw on a failed lookup; a path that cannot be examined counts as
// missing.
bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The list is returned by value, so callers can do slow image work on it without holding the
// writer.
std::vector<thumbs::SubjectReference> references_of(db::DbPool& pool, std::int64_t subject_id) {
  return pool.with_writer(
      [&](db::Connection& c) { return thumbs::list_subject_references(c, subject_id); });
}

json processing_list_subject_embeddings(AppState& app, const Args& args) {
  const auto subject_id = args.required<std::int64_t>("subjectId");
  auto refs = references_of(args.state(app.db, "pool"), subject_id);
  json out = json::array();
  for (auto& ref : refs) {
    // The path is filled in before the record is built; a reference for which none could be had is
    // still listed, with null.
    ref.thumb_path = thumbs::ensure_ref_thumbnail(ref);
    out.push_back(to_json(ref));
  }
  return out;
}

// Tries the best picture first, the original image, and falls back to the cached thumbnail of the
// reference. The result is the path of the written subject thumbnail.
json processing_set_subject_main_face(AppState& app, const Args& args) {
  const auto subject_id = args.required<std::int64_t>("subjectId");
  const auto embedding_id = args.required<std::int64_t>("embeddingId");
  auto& pool = args.state(app.db, "pool");
  const auto refs = references_of(pool, subject_id);
  // Points into refs, which therefore has to stay alive and unchanged until the end. The search
  // goes through this subject's references only, so an id belonging to another subject is refused.
  const thumbs::SubjectReference* ref = nullptr;
  for (const auto& r : refs)
    if (r.id == embedding_id) ref = &r;
  if (!ref) throw CommandError("Reference not found for this subject");
  // Asked for before the original is tried, so the fallback is already known if that gives
  // nothing.
  const std::optional<std::string> cached = thumbs::ensure_ref_thumbnail(*ref);

  std::optional<std::string> written;
  try {
    // The source path of an alternate holds a detection id and not a file name, so its picture is
    // cut from the photo by the face box.
    if (ref->alternate_detection_id) {
      if (ref->photo_path && file_exists(*ref->photo_path) && ref->bbox_x)
        written = thumbs::write_subject_thumbnail_from_face(pool, subject_id, *ref->photo_path,
                                                            *ref->bbox_x, *ref->bbox_y,
                                                            *ref->bbox_w, *ref->bbox_h);
    } else if (ref->source_image_path && file_exists(*ref->source_image_path)) {
      written = thumbs::write_subject_thumbnail(pool, subject_id, *ref->source_image_path);
    }
  } catch (const thumbs::ThumbError& e) {
    // An error while writing ends the command. The cached copy is used only when the original was
    // missing or the write gave no path.
    throw CommandError(e.what());
  }
  if (written) return *written;

  if (!cached)
    throw CommandError("Source image is gone and no cached copy exists for this reference");
  try {
    // The cached copy is already a picture of this reference, so it goes through the plain image
    // route for alternates as well.
    written = thumbs::write_subject_thumbnail(pool, subject_id, *cached);
  } catch (const thumbs::ThumbError& e) {
    throw CommandError(e.what());
  }
  if (!written)
    throw CommandError("Could not generate a thumbnail from this image (unsupported format)");
  return *written;
}

json processing_delete_subject_embedding(AppState& app, const Args& args) {
  const auto embedding_id = args.required<std::int64_t>("embeddingId");
  // The row goes first: if removing the file then fails, only an unused file is left, not a listed
  // reference that lost its picture.
  args.state(app.db, "pool").with_writer([&](db::Connection& c) {
    db::execute(c, "DELETE FROM face_embeddings WHERE id = ?1", {embedding_id});
  });
  // The subject thumbnail stays, also when it was made from this reference.
  try {
    // Removal is best effort. The error code absorbs a file that cannot be removed, and the catch
    // covers a failure to work out the path.
    std::error_code ec;
    fs::remove(thumbs::ref_thumb_path(embedding_id), ec);
  } catch (const std::exception&) {
  }
  return nullptr;
}

// Only subjects with at least one reference appear; the order is the query's.
json processing_subject_embedding_counts(AppState& app, const Args& args) {
  auto rows = args.state(app.db, "pool").with_reader([](db::Connection& c) {
    return db::query_list(c, "SELECT subject_id, COUNT(*) FROM face_embeddings GROUP BY subject_id",
                          {}, [](const db::Row& r) {
                            return std::pair{r.get<std::int64_t>(0), r.get<std::int64_t>(1)};
                          });
  });
  json out = json::array();
  for (const auto& [subject_id, count] : rows)
    out.push_back({{"subject_id", subject_id}, {"count", count}});
  return out;
}

json processing_subject_embedding_count(AppState& app, const Args& args) {
  const auto subject_id = args.required<std::int64_t>("subjectId");
  return args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    // An aggregate without GROUP BY always gives a row, so a subject without references or an
    // unknown id gives 0, where the grouped listing leaves it out.
    return db::query_scalar<std::int64_t>(
        c, "SELECT COUNT(*) FROM face_embeddings WHERE subject_id = ?1", {subject_id});
  });
}

} // namespace

void register_subject_references(CommandTable& table) {
  table.add("processing_list_subject_embeddings", processing_list_subject_embeddings);
  table.add("processing_set_subject_main_face", processing_set_subject_main_face);
  table.add("processing_delete_subject_embedding", processing_delete_subject_embedding);
  table.add("processing_subject_embedding_counts", processing_subject_embedding_counts);
  table.add("processing_subject_embedding_count", processing_subject_embedding_count);
}

} // namespace lumora::processing
