/*
 * Keeps the per-photo state that lives in SQLite beside the files: focus scores with their blur
 * verdict, ratings with colour labels, IPTC tags, recorded renames and memo transcripts. Long path
 * lists go through path_chunks, so that one statement binds a limited number of values, and rows
 * come back through from_row functions that read columns by position. Each focus score write ends
 * by recomputing the verdict of its row from what is then stored. Rating and label share one row
 * per path, which is deleted once neither is left. Adding a tag inserts it if absent, updates
 * selected columns of the stored row and reads that row back, so the caller gets what the table
 * holds.
 */
#include "db/photo_state.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "db/json_list.hpp"
#include "db/query.hpp"
#include "core/text.hpp"
#include "db/record_json.hpp"

namespace lumora::db {
namespace {

// Ratings are 32-bit; a stored value beyond that fails the row.
std::int32_t get_i32(const Row &r, int index) {
  // Read at 64 bits, the full width of an SQLite integer, so that the range test sees the real
  // value: 2147483648 throws here, where a plain cast would turn it into -2147483648.
  std::int64_t v = r.get<std::int64_t>(index);
  if (v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max()) {
    throw Error(fmt::format("Integer {} out of range at index {}", v, index));
  }
  return static_cast<std::int32_t>(v);
}

// Reads a text column holding a JSON list of strings. NULL gives an empty list, and so does an
// Error from reading or parsing the column, so one bad list cannot cost the caller the whole row.
// Exceptions of other types still pass through.
std::vector<std::string> json_list_column(const Row &r, int index) {
  try {
    auto text = r.get<std::optional<std::string>>(index);
    return text ? parse_json_string_list(*text) : std::vector<std::string>{};
  } catch (const Error &) {
    return {};
  }
}

} // namespace

// Cuts paths into consecutive views of at most chunk_size entries, in the original order: 1000
// paths at 400 give 400, 400 and 200. No paths give no chunks, so the callers' loops run no
// statement. The views point into the caller's storage, which must outlive them and stay unchanged
// meanwhile.
std::vector<std::span<const std::string>> path_chunks(std::span<const std::string> paths,
                                                      std::size_t chunk_size) {
  std::vector<std::span<const std::string>> out;
  // Zero means the default size; left at zero, the loop below would never advance.
  if (chunk_size == 0) chunk_size = kPathChunkSize;
  for (std::size_t at = 0; at < paths.size(); at += chunk_size) {
    out.push_back(paths.subspan(at, std::min(chunk_size, paths.size() - at)));
  }
  return out;
}

// --- Focus -------------------------------------------------------------------

bool photo_focus_scored_mtime(Connection &conn, const std::string &file_path, std::int64_t mtime_ms,
                              FocusScore which) {
  // The frame query also asks for a frame_score, because a row may have been created by the face
  // pass alone. The face query asks only for the time stamp: a scan that found no face stores a
  // NULL score and still counts as done.
  const char *sql = which == FocusScore::Frame
                        ? "SELECT scored_mtime_ms FROM photo_focus WHERE file_path = ?1 AND "
                          "frame_score IS NOT NULL"
                        : "SELECT face_mtime_ms FROM photo_focus WHERE file_path = ?1 AND "
                          "face_mtime_ms IS NOT NULL";
  // Two levels of optional: the outer one is empty when no row matched, the inner one when the
  // column is NULL.
  auto stamp = query_one(conn, sql, {file_path},
                         [](const Row &r) { return r.get<std::optional<std::int64_t>>(0); });
  // True means the score is not current: no usable row, no stamp, or a stamp that differs from
  // mtime_ms in either direction. With 1000 stored, 1000 answers false, while 999 and 1001 both
  // answer true.
  return !(stamp && *stamp && **stamp == mtime_ms);
}

// Stores the result of a frame pass. On an existing row only the frame columns and the times are
// replaced, so face_score, face_count and face_mtime_ms from an earlier face pass survive and
// still take part in the verdict.
void photo_focus_upsert_frame_score(Connection &conn, const std::string &file_path,
                                    double frame_score, std::int64_t scored_w,
                                    std::int64_t scored_h, bool low_confidence,
                                    std::int64_t scored_mtime_ms,
                                    const FocusThresholds &thresholds) {
  execute(conn,
          "INSERT INTO photo_focus (file_path, frame_score, scored_w, scored_h, low_confidence, "
          "scored_mtime_ms, scored_at, updated_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP) "
          "ON CONFLICT(file_path) DO UPDATE SET frame_score = excluded.frame_score, "
          "scored_w = excluded.scored_w, scored_h = excluded.scored_h, "
          "low_confidence = excluded.low_confidence, scored_mtime_ms = excluded.scored_mtime_ms, "
          "scored_at = CURRENT_TIMESTAMP, updated_at = CURRENT_TIMESTAMP",
          {file_path, frame_score, scored_w, scored_h, low_confidence, scored_mtime_ms});
  // Has to follow the upsert, since the rule reads the scores from the table and not from the
  // arguments. The span is a one-element view of file_path, without a copy.
  photo_focus_set_blur_status(conn, std::span<const std::string>(&file_path, 1), thresholds);
}

// The counterpart for the face pass: it leaves the frame columns alone and does not touch
// scored_at, which belongs to the frame score. An empty face_score is written as NULL and replaces
// an older score, so a face that is no longer found cannot keep a photo 'soft'.
void photo_focus_upsert_face_score(Connection &conn, const std::string &file_path,
                                   std::optional<double> face_score, std::int64_t face_count,
                                   std::int64_t face_mtime_ms, const FocusThresholds &thresholds) {
  execute(conn,
          "INSERT INTO photo_focus (file_path, face_score, face_count, face_mtime_ms, updated_at) "
          "VALUES (?1, ?2, ?3, ?4, CURRENT_TIMESTAMP) "
          "ON CONFLICT(file_path) DO UPDATE SET face_score = excluded.face_score, "
          "face_count = excluded.face_count, face_mtime_ms = excluded.face_mtime_ms, "
          "updated_at = CURRENT_TIMESTAMP",
          {file_path, face_score, face_count, face_mtime_ms});
  // Recomputed even when no face was found, because the row may have to lose an earlier 'soft'.
  photo_focus_set_blur_status(conn, std::span<const std::string>(&file_path, 1), thresholds);
}

namespace {

// The verdict of a row under the frame threshold ?1 and the face threshold ?2
// (NULL switches that test off). The one text every recompute uses.
constexpr std::string_view kBlurStatusRule =
    "CASE WHEN ?1 IS NOT NULL AND low_confidence = 0 AND frame_score IS NOT NULL AND "
    "frame_score < ?1 THEN 'flagged' "
    "WHEN ?2 IS NOT NULL AND COALESCE(face_count, 0) >= 1 AND face_score IS NOT NULL AND "
    "face_score < ?2 THEN 'soft' "
    "ELSE NULL END";

// Rows whose verdict is the rule's to give: a verdict set by hand stays.
constexpr std::string_view kAutomaticStatus =
    "(blur_status IS NULL OR blur_status IN ('flagged', 'soft'))";

} // namespace

// Applies the rule to the given paths; those without a row are passed over. The frame test comes
// first, so a row that fails both is 'flagged'. With a frame threshold of 100 and a face threshold
// of 50, frame 80 at low_confidence 0 gives 'flagged', frame 80 at low_confidence 1 with one face
// at 40 gives 'soft', and frame 100 with no faces gives NULL, as the comparison is strict.
void photo_focus_set_blur_status(Connection &conn, std::span<const std::string> paths,
                                 const FocusThresholds &thresholds) {
  // ?1 and ?2 come first in the text, so the plain "?" of the list are 3 and up.
  const std::string sql =
      fmt::format("UPDATE photo_focus SET blur_status = {}, updated_at = CURRENT_TIMESTAMP "
                  "WHERE file_path IN ({{}}) AND {}",
                  kBlurStatusRule, kAutomaticStatus);
  // The SQL is formatted twice: the first pass fills in the rule and turns the doubled braces into
  // a single pair, the second puts each chunk's placeholders there. The rule and status texts must
  // therefore stay free of braces.
  for (std::span<const std::string> chunk : path_chunks(paths)) {
    // The thresholds are bound anew for each chunk and must go in before the paths, because they
    // are ?1 and ?2.
    Params params(thresholds.frame_threshold, thresholds.face_threshold);
    for (const std::string &p : chunk)
      params.add(p);
    execute(conn, fmt::format(fmt::runtime(sql), placeholders(chunk.size())), params);
  }
}

// Runs the same rule over the whole table, for use when the thresholds themselves change. The
// answer counts the rows the UPDATE covered, including those whose verdict came out as before,
// because SQLite counts a row as changed even when it is given the same value.
std::int64_t photo_focus_recompute_all(Connection& conn, const FocusThresholds& thresholds) {
  execute(conn,
          fmt::format("UPDATE photo_focus SET blur_status = {}, updated_at = CURRENT_TIMESTAMP "
                      "WHERE {}",
                      kBlurStatusRule, kAutomaticStatus),
          {thresholds.frame_threshold, thresholds.face_threshold});
  return conn.changes();
}

// Sets the verdict by hand, or clears it when status is empty. A value other than 'flagged' or
// 'soft' is left alone by later recomputes; a cleared row is NULL and so open to the rule again.
// Paths without a row are not inserted and do not add to the count.
std::int64_t photo_focus_set_manual_status(Connection& conn, std::span<const std::string> paths,
                                           const std::optional<std::string>& status) {
  std::int64_t changed = 0;
  for (std::span<const std::string> chunk : path_chunks(paths)) {
    Params params;
    // With a status the value is ?1 and the plain placeholders of the list count on from 2;
    // without one the list starts at 1. The binding order here has to match the SQL text chosen
    // below.
    if (status) params.add(*status);
    for (const std::string& p : chunk)
      params.add(p);
    // Clearing leaves updated_at to the recompute that follows it.
    execute(conn,
            status
                ? fmt::format("UPDATE photo_focus SET blur_status = ?1, updated_at = "
                              "CURRENT_TIMESTAMP WHERE file_path IN ({})",
                              placeholders(chunk.size()))
                : fmt::format("UPDATE photo_focus SET blur_status = NULL WHERE file_path IN ({})",
                              placeholders(chunk.size())),
            params);
    // Must be read right after its own statement, as SQLite reports only the latest one. A path
    // repeated in two chunks is counted twice.
    changed += conn.changes();
  }
  return changed;
}

// Reads by position, in the order of the SELECT in photo_focus_status_for_paths; a change to one
// needs the same change in the other.
BlurStatusRow BlurStatusRow::from_row(const Row& r) {
  // A score that is not finite cannot be shown or compared; it reads as none.
  auto finite = [](std::optional<double> v) { return v && std::isfinite(*v) ? v : std::nullopt; };
  BlurStatusRow row;
  row.file_path = r.get<std::string>(0);
  row.frame_score = finite(r.get<std::optional<double>>(1));
  row.low_confidence = r.get<std::int64_t>(2) != 0;
  row.face_score = finite(r.get<std::optional<double>>(3));
  // Column 4 is the expression "face_mtime_ms IS NOT NULL", which tells a photo scanned without a
  // face score from one never scanned; face_score is empty in both cases.
  row.face_scanned = r.get<std::int64_t>(4) != 0;
  row.blur_status = r.get<std::optional<std::string>>(5);
  return row;
}

json to_json(const BlurStatusRow& row) {
  json j;
  j["file_path"] = json_value(row.file_path);
  j["frame_score"] = json_value(row.frame_score);
  j["low_confidence"] = json_value(row.low_confidence);
  j["face_score"] = json_value(row.face_score);
  j["face_scanned"] = json_value(row.face_scanned);
  j["blur_status"] = json_value(row.blur_status);
  return j;
}

// Answers the stored rows only, so the result can be shorter than paths. Within a chunk the order
// is whatever SQLite yields, so callers should match rows by file_path and not by position.
std::vector<BlurStatusRow> photo_focus_status_for_paths(Connection& conn,
                                                        std::span<const std::string> paths) {
  std::vector<BlurStatusRow> out;
  for (std::span<const std::string> chunk : path_chunks(paths)) {
    Params params;
    for (const std::string& p : chunk)
      params.add(p);
    auto rows = query_list(conn,
                           fmt::format("SELECT file_path, frame_score, low_confidence, face_score, "
                                       "face_mtime_ms IS NOT NULL, blur_status FROM photo_focus "
                                       "WHERE file_path IN ({})",
                                       placeholders(chunk.size())),
                           params, BlurStatusRow::from_row);
    // The rows of the chunk are moved, not copied, into the result; rows is not used afterwards.
    out.insert(out.end(), std::make_move_iterator(rows.begin()),
               std::make_move_iterator(rows.end()));
  }
  return out;
}

// --- Ratings -----------------------------------------------------------------

PhotoRatingRow PhotoRatingRow::from_row(const Row &r) {
  // The positions are those of kPhotoRatingColumns: path, rating, label. A rating outside 32 bits
  // throws from get_i32 and fails the read instead of being cut down.
  return {r.get<std::string>(0), get_i32(r, 1), r.get<std::optional<std::string>>(2)};
}

json to_json(const PhotoRatingRow &row) {
  json j;
  j["file_path"] = json_value(row.file_path);
  j["rating"] = json_value(row.rating);
  j["color_label"] = json_value(row.color_label);
  return j;
}

// Sets one rating on all paths in a single transaction. A non-zero rating is an upsert that leaves
// a stored label alone; zero means "no rating" and either keeps the row for its label or removes
// it. The value is not checked against a range here.
void photo_rating_set(Connection &conn, std::span<const std::string> paths, std::int32_t rating) {
  if (paths.empty()) return;
  transaction(conn, [&] {
    for (const std::string &path : paths) {
      if (rating != 0) {
        execute(conn,
                "INSERT INTO photo_ratings (file_path, rating, color_label, updated_at) "
                "VALUES (?1, ?2, NULL, CURRENT_TIMESTAMP) "
                "ON CONFLICT(file_path) DO UPDATE SET rating = excluded.rating, "
                "updated_at = CURRENT_TIMESTAMP",
                {path, rating});
        continue;
      }
      // A failed read is an error, not "no row": deleting then would lose the label.
      auto label =
          query_one(conn, "SELECT color_label FROM photo_ratings WHERE file_path = ?1", {path},
                    [](const Row &r) { return r.get<std::optional<std::string>>(0); });
      // The outer optional says whether a row exists, the inner one whether it has a label. Only a
      // row with a label is kept, at rating 0; otherwise nothing worth storing is left. For a path
      // without a row the DELETE simply matches nothing.
      if (label && *label) {
        execute(conn,
                "UPDATE photo_ratings SET rating = 0, updated_at = CURRENT_TIMESTAMP "
                "WHERE file_path = ?1",
                {path});
      } else {
        execute(conn, "DELETE FROM photo_ratings WHERE file_path = ?1", {path});
      }
    }
  });
}

// Mirrors photo_rating_set with the two columns swapped: setting a label keeps the stored rating,
// and a new row starts at rating 0. An empty optional clears the label, whereas an empty string is
// stored as a label like any other.
void photo_color_label_set(Connection &conn, std::span<const std::string> paths,
                           const std::optional<std::string> &color_label) {
  if (paths.empty()) return;
  transaction(conn, [&] {
    for (const std::string &path : paths) {
      if (color_label) {
        execute(conn,
                "INSERT INTO photo_ratings (file_path, rating, color_label, updated_at) "
                "VALUES (?1, 0, ?2, CURRENT_TIMESTAMP) "
                "ON CONFLICT(file_path) DO UPDATE SET color_label = excluded.color_label, "
                "updated_at = CURRENT_TIMESTAMP",
                {path, *color_label});
        continue;
      }
      // As for ratings: a failed read must not delete the rating with the label.
      auto stored = query_one(conn, "SELECT rating FROM photo_ratings WHERE file_path = ?1", {path},
                              [](const Row &r) { return r.get<std::int64_t>(0); });
      // A row rated 3 with a label becomes rating 3 with NULL; a row at rating 0 held only the
      // label and goes away. This keeps the rule that a stored row carries a rating, a label or
      // both.
      if (stored && *stored != 0) {
        execute(conn,
                "UPDATE photo_ratings SET color_label = NULL, updated_at = CURRENT_TIMESTAMP "
                "WHERE file_path = ?1",
                {path});
      } else {
        execute(conn, "DELETE FROM photo_ratings WHERE file_path = ?1", {path});
      }
    }
  });
}

// Paths with neither rating nor label have no row and are missing from the answer, so the caller
// has to treat absence as rating 0 without a label.
std::vector<PhotoRatingRow> photo_ratings_for_paths(Connection &conn,
                                                    std::span<const std::string> paths) {
  std::vector<PhotoRatingRow> out;
  for (std::span<const std::string> chunk : path_chunks(paths)) {
    Params params;
    for (const std::string &p : chunk)
      params.add(p);
    auto rows = query_list(conn,
                           fmt::format("SELECT {} FROM photo_ratings WHERE file_path IN ({})",
                                       kPhotoRatingColumns, placeholders(chunk.size())),
                           params, PhotoRatingRow::from_row);
    out.insert(out.end(), std::make_move_iterator(rows.begin()),
               std::make_move_iterator(rows.end()));
  }
  return out;
}

// Takes over complete read results, so unlike the two setters it replaces rating and label
// together: an empty label here erases a stored one. When a path occurs twice the later entry
// wins, as the entries are applied in order.
void photo_ratings_apply_read(Connection &conn, std::span<const PhotoRatingRow> results) {
  if (results.empty()) return;
  transaction(conn, [&] {
    for (const PhotoRatingRow &r : results) {
      // Nothing to store, so the row is removed, by the same rule the setters follow.
      if (r.rating == 0 && !r.color_label) {
        execute(conn, "DELETE FROM photo_ratings WHERE file_path = ?1", {r.file_path});
        continue;
      }
      execute(conn,
              "INSERT INTO photo_ratings (file_path, rating, color_label, updated_at) "
              "VALUES (?1, ?2, ?3, CURRENT_TIMESTAMP) ON CONFLICT(file_path) DO UPDATE SET "
              "rating = excluded.rating, color_label = excluded.color_label, "
              "updated_at = CURRENT_TIMESTAMP",
              {r.file_path, r.rating, r.color_label});
    }
  });
}

// --- IPTC tags ---------------------------------------------------------------

PhotoIptcTag PhotoIptcTag::from_row(const Row &r) {
  // Purely positional: the indexes follow kPhotoIptcTagColumns, which the tag queries below
  // select. A column added in the middle of that list shifts every index after it.
  return {r.get<std::int64_t>(0),
          r.get<std::string>(1),
          r.get<std::string>(2),
          r.get<std::optional<std::int64_t>>(3),
          r.get<std::optional<std::string>>(4),
          r.get<std::optional<std::int64_t>>(5),
          r.get<std::string>(6),
          r.get<std::string>(7),
          r.get<std::int64_t>(8),
          r.get<std::optional<std::int64_t>>(9),
          r.get<std::optional<std::string>>(10),
          r.get<bool>(11),
          r.get<std::optional<std::string>>(12)};
}

PhotoIptcTag photo_iptc_tag_from_row(const Row &r) { return PhotoIptcTag::from_row(r); }

json to_json(const PhotoIptcTag &t) {
  json j;
  j["id"] = json_value(t.id);
  j["file_path"] = json_value(t.file_path);
  j["tag_kind"] = json_value(t.tag_kind);
  j["roster_id"] = json_value(t.roster_id);
  j["roster_code"] = json_value(t.roster_code);
  j["subject_id"] = json_value(t.subject_id);
  j["source"] = json_value(t.source);
  j["created_at"] = json_value(t.created_at);
  j["sort_order"] = json_value(t.sort_order);
  j["roster_version_id"] = json_value(t.roster_version_id);
  j["frozen_json"] = json_value(t.frozen_json);
  j["hide_number"] = json_value(t.hide_number);
  j["qualifier"] = json_value(t.qualifier);
  return j;
}

// Reads a single tag with a query supplied by the caller, because each kind of tag is identified
// by different columns. The params must fit the numbered placeholders of that same text.
PhotoIptcTag photo_iptc_tags_for_path(Connection &conn, std::string_view sql,
                                      const Params &params) {
  return query_row(conn, sql, params, PhotoIptcTag::from_row);
}

// A roster tag is identified by path, roster and code together, since the same code may occur in
// several rosters.
std::string photo_iptc_tag_roster_sql() {
  return fmt::format("SELECT {} FROM photo_iptc_tags WHERE file_path = ?1 AND "
                     "tag_kind = 'csv_roster' AND roster_id = ?2 AND roster_code = ?3",
                     kPhotoIptcTagColumns);
}

// The roster_id IS NULL test is spelled out because "= NULL" is never true in SQL and would match
// no row.
std::string photo_iptc_tag_common_code_sql() {
  return fmt::format("SELECT {} FROM photo_iptc_tags WHERE file_path = ?1 AND "
                     "tag_kind = 'common_code' AND roster_id IS NULL AND roster_code = ?2",
                     kPhotoIptcTagColumns);
}

std::string photo_iptc_tag_subject_sql() {
  return fmt::format("SELECT {} FROM photo_iptc_tags WHERE file_path = ?1 AND "
                     "tag_kind = 'tagwise_subject' AND subject_id = ?2",
                     kPhotoIptcTagColumns);
}

// The id breaks ties in sort_order. photo_iptc_tags_set_order relies on this, as it gives all the
// tags it was not told about the same number.
std::string photo_iptc_tag_list_sql() {
  return fmt::format(
      "SELECT {} FROM photo_iptc_tags WHERE file_path = ?1 ORDER BY sort_order ASC, id ASC",
      kPhotoIptcTagColumns);
}

namespace {

// The place after the last tag of the path: 1 for a path without tags, 6 when the highest is 5.
// Rejected subjects count as well, so visible numbers can have gaps. It refers to ?1, so each
// statement that embeds it must bind the path first.
constexpr std::string_view kNextSortOrder =
    "(SELECT COALESCE(MAX(sort_order), 0) + 1 FROM photo_iptc_tags WHERE file_path = ?1)";

// Fetches the tag just written. INSERT OR IGNORE stays silent when a constraint turns the row
// down, so a missing row shows up only here. Whatever standard exception the read raises is passed
// on as a runtime_error with the original message attached.
PhotoIptcTag read_back(Connection &conn, const std::string &sql, const Params &params) {
  try {
    return photo_iptc_tags_for_path(conn, sql, params);
  } catch (const std::exception &e) {
    throw std::runtime_error(fmt::format("tag vanished after insert: {}", e.what()));
  }
}

} // namespace

// Tags a subject on a photo, or returns the tag already there. An existing tag keeps its source
// and sort_order; only hide_number can change, and only when the caller passes one.
PhotoIptcTag photo_iptc_tag_add_subject(Connection &conn, const std::string &path,
                                        std::int64_t subject_id, const std::string &source,
                                        std::optional<bool> hide_number) {
  // An earlier rejection is lifted first, so the same subject is not left both tagged and rejected
  // on one photo. photo_iptc_tag_reject_subject does the reverse.
  execute(conn,
          "DELETE FROM photo_iptc_tags WHERE file_path = ?1 AND tag_kind = 'rejected_subject' "
          "AND subject_id = ?2",
          {path, subject_id});
  execute(conn,
          fmt::format("INSERT OR IGNORE INTO photo_iptc_tags (file_path, tag_kind, roster_id, "
                      "roster_code, subject_id, source, sort_order, hide_number) VALUES (?1, "
                      "'tagwise_subject', NULL, NULL, ?2, ?3, {}, ?4)",
                      kNextSortOrder),
          {path, subject_id, source, hide_number.value_or(false) ? 1 : 0});
  // Needed for a tag that already existed, where the INSERT was ignored. With no value given the
  // stored setting stays, which is why the default of 0 is used only in the INSERT.
  if (hide_number)
    execute(conn,
            "UPDATE photo_iptc_tags SET hide_number = ?3 WHERE file_path = ?1 AND "
            "tag_kind = 'tagwise_subject' AND subject_id = ?2",
            {path, subject_id, *hide_number ? 1 : 0});
  return read_back(conn, photo_iptc_tag_subject_sql(), {path, subject_id});
}

// Adds a roster entry in the same manner, with roster and code as its identity. Adding it again
// keeps the source, the place in the order and any roster version already recorded.
PhotoIptcTag photo_iptc_tag_add_csv_row(Connection &conn, const std::string &path,
                                        std::int64_t roster_id, const std::string &roster_code,
                                        const std::string &source,
                                        std::optional<std::int64_t> roster_version_id,
                                        std::optional<bool> hide_number) {
  execute(conn,
          fmt::format("INSERT OR IGNORE INTO photo_iptc_tags (file_path, tag_kind, roster_id, "
                      "roster_code, subject_id, source, sort_order, roster_version_id, "
                      "hide_number) VALUES (?1, 'csv_roster', ?2, ?3, NULL, ?4, {}, ?5, ?6)",
                      kNextSortOrder),
          {path, roster_id, roster_code, source, roster_version_id,
           hide_number.value_or(false) ? 1 : 0});
  if (hide_number)
    execute(conn,
            "UPDATE photo_iptc_tags SET hide_number = ?4 WHERE file_path = ?1 AND "
            "tag_kind = 'csv_roster' AND roster_id = ?2 AND roster_code = ?3",
            {path, roster_id, roster_code, *hide_number ? 1 : 0});
  // Fills in a missing version but never replaces one: NULL with 7 given becomes 7, while 5 with 7
  // given stays 5. The last test spares a pointless write when no version was given.
  execute(conn,
          "UPDATE photo_iptc_tags SET roster_version_id = ?4 WHERE file_path = ?1 AND "
          "tag_kind = 'csv_roster' AND roster_id = ?2 AND roster_code = ?3 AND "
          "roster_version_id IS NULL AND ?4 IS NOT NULL",
          {path, roster_id, roster_code, roster_version_id});
  return read_back(conn, photo_iptc_tag_roster_sql(), {path, roster_id, roster_code});
}

// Adds a code that belongs to no roster, so roster_id stays NULL. Adding the code again does not
// change its source or its place.
PhotoIptcTag photo_iptc_tag_add_common_code(Connection &conn, const std::string &path,
                                            const std::string &code, const std::string &source,
                                            const std::optional<std::string> &frozen_json) {
  execute(conn,
          fmt::format("INSERT OR IGNORE INTO photo_iptc_tags (file_path, tag_kind, roster_id, "
                      "roster_code, subject_id, source, sort_order, frozen_json) VALUES (?1, "
                      "'common_code', NULL, ?2, NULL, ?3, {}, ?4)",
                      kNextSortOrder),
          {path, code, source, frozen_json});
  // The frozen text is written once: an existing tag without one receives it, and a text already
  // stored is kept even if the caller now passes another.
  execute(conn,
          "UPDATE photo_iptc_tags SET frozen_json = ?3 WHERE file_path = ?1 AND "
          "tag_kind = 'common_code' AND roster_code = ?2 AND frozen_json IS NULL AND "
          "?3 IS NOT NULL",
          {path, code, frozen_json});
  return read_back(conn, photo_iptc_tag_common_code_sql(), {path, code});
}

// Removes the tag and leaves a 'rejected_subject' row as a lasting mark, which both purge
// functions spare. Rejecting a subject that was never tagged is fine, as the DELETE then matches
// nothing and the mark is still inserted.
void photo_iptc_tag_reject_subject(Connection &conn, const std::string &path,
                                   std::int64_t subject_id) {
  execute(conn,
          "DELETE FROM photo_iptc_tags WHERE file_path = ?1 AND tag_kind = 'tagwise_subject' "
          "AND subject_id = ?2",
          {path, subject_id});
  execute(conn,
          fmt::format("INSERT OR IGNORE INTO photo_iptc_tags (file_path, tag_kind, roster_id, "
                      "roster_code, subject_id, source, sort_order) VALUES (?1, "
                      "'rejected_subject', NULL, NULL, ?2, 'tagwise_reject', {})",
                      kNextSortOrder),
          {path, subject_id});
}

void photo_iptc_tag_remove(Connection &conn, std::int64_t id) {
  execute(conn, "DELETE FROM photo_iptc_tags WHERE id = ?1", {id});
}

// Stores the qualifier trimmed, and NULL for a missing or blank one, so readers meet a single form
// of "none": "  left " is stored as "left", and "   " as NULL.
void photo_iptc_tag_set_qualifier(Connection &conn, std::int64_t id,
                                  const std::optional<std::string> &qualifier) {
  std::optional<std::string> stored;
  if (qualifier) {
    std::string_view t = trim_unicode_white_space(*qualifier);
    // The view points into the caller's string, so the trimmed part is copied into a string of its
    // own for binding.
    if (!t.empty()) stored = std::string(t);
  }
  execute(conn, "UPDATE photo_iptc_tags SET qualifier = ?2 WHERE id = ?1", {id, stored});
}

// Numbers the given tags 1 to n in list order and puts all other tags of the path at n + 1. With
// tags 4, 7, 9 and 12 and the order 9, 4, tag 9 gets 1, tag 4 gets 2, and tags 7 and 12 both get
// 3, where the list query sorts them by id. An id of another photo is left untouched because the
// path must match too.
void photo_iptc_tags_set_order(Connection &conn, const std::string &path,
                               std::span<const std::int64_t> ordered_ids) {
  if (ordered_ids.empty()) return;
  transaction(conn, [&] {
    std::int64_t k = 0;
    for (std::int64_t id : ordered_ids)
      execute(conn,
              "UPDATE photo_iptc_tags SET sort_order = ?1 WHERE id = ?2 AND file_path = ?3",
              {++k, id, path});
    // Binding order for the second UPDATE: ?1 is the shared place, ?2 the path, and the ids follow
    // from ?3, which is where the i + 3 in the list text comes from.
    Params params;
    params.add(static_cast<std::int64_t>(ordered_ids.size()) + 1);
    params.add(path);
    for (std::int64_t id : ordered_ids)
      params.add(id);
    std::string list;
    for (std::size_t i = 0; i < ordered_ids.size(); ++i)
      list += fmt::format("{}?{}", i == 0 ? "" : ",", i + 3);
    execute(conn,
            fmt::format("UPDATE photo_iptc_tags SET sort_order = ?1 WHERE file_path = ?2 AND "
                        "id NOT IN ({})",
                        list),
            params);
  });
}

std::vector<PhotoIptcTag> photo_iptc_tags_list(Connection &conn, const std::string &path) {
  return query_list(conn, photo_iptc_tag_list_sql(), {path}, PhotoIptcTag::from_row);
}

// Drops the tags of a file but keeps its rejections, so subjects already turned down stay marked.
// The count therefore leaves the rejections out.
std::int64_t photo_iptc_tags_purge_for_file(Connection &conn, const std::string &path) {
  execute(conn,
          "DELETE FROM photo_iptc_tags WHERE file_path = ?1 AND tag_kind != 'rejected_subject'",
          {path});
  return conn.changes();
}

// Runs the single-file purge for each path inside one transaction and adds up the counts. A
// repeated path adds nothing the second time, as its rows are already gone.
std::int64_t photo_iptc_tags_purge_for_files(Connection &conn,
                                             std::span<const std::string> paths) {
  if (paths.empty()) return 0;
  return transaction(conn, [&] {
    std::int64_t total = 0;
    for (const std::string &p : paths)
      total += photo_iptc_tags_purge_for_file(conn, p);
    return total;
  });
}

// --- Renames -----------------------------------------------------------------

json to_json(const PathRename &rename) {
  json j;
  j["new_path"] = json_value(rename.new_path);
  j["renamed_at"] = json_value(rename.renamed_at);
  return j;
}

namespace {

// Groups all renames by their old path. The rows arrive by ascending id and are appended, so each
// list is in id order without a sort. The container is a parameter because one caller wants sorted
// keys and the other hashed lookup.
template <class Groups> Groups path_renames_grouped(DbPool &pool) {
  Groups out;
  pool.with_reader([&](Connection &conn) {
    auto stmt = conn.prepare(
        "SELECT id, old_path, new_path, renamed_at FROM path_renames ORDER BY id ASC");
    while (stmt.step()) {
      const Row r = stmt.row();
      // PathRename takes the new path, the time and then the id, which differs from the column
      // order; column 1 becomes the key.
      out[r.get<std::string>(1)].push_back(
          PathRename{r.get<std::string>(2), r.get<std::string>(3), r.get<std::int64_t>(0)});
    }
  });
  return out;
}

} // namespace

std::map<std::string, std::vector<PathRename>> path_renames_list(DbPool &pool) {
  return path_renames_grouped<std::map<std::string, std::vector<PathRename>>>(pool);
}

std::unordered_map<std::string, std::vector<PathRename>> path_renames_by_old_path(DbPool &pool) {
  return path_renames_grouped<std::unordered_map<std::string, std::vector<PathRename>>>(pool);
}

// Collects the renames that can lead to the given paths, by walking backwards from new_path to
// old_path. With A to B and B to C recorded, asking for C puts C, B and A into earlier and returns
// the lists of A and B. A rename from B to D is returned too, because every rename leaving a
// collected path is read.
std::unordered_map<std::string, std::vector<PathRename>>
path_renames_toward(DbPool &pool, const std::unordered_set<std::string> &paths,
                    std::unordered_set<std::string> &earlier) {
  std::unordered_map<std::string, std::vector<PathRename>> out;
  // The output set is overwritten, not added to, and starts with the requested paths themselves.
  earlier = paths;
  pool.with_reader([&](Connection &conn) {
    // Breadth-first: each round looks up the direct predecessors of the paths found in the round
    // before, and the walk ends when a round finds nothing new.
    std::vector<std::string> frontier(paths.begin(), paths.end());
    while (!frontier.empty()) {
      std::vector<std::string> next;
      for (auto chunk : path_chunks(frontier, 400)) {
        std::vector<std::string> values(chunk.begin(), chunk.end());
        for (std::string &from :
             query_list_in(conn, "SELECT old_path FROM path_renames WHERE new_path IN ({0})",
                           values, {}, [](const Row &r) { return r.get<std::string>(0); }))
          if (earlier.insert(from).second) next.push_back(std::move(from));
      }
      frontier = std::move(next);
    }
    // Copied into a vector because path_chunks needs contiguous storage, which a hash set does not
    // offer.
    const std::vector<std::string> all(earlier.begin(), earlier.end());
    for (auto chunk : path_chunks(all, 400)) {
      std::vector<std::string> values(chunk.begin(), chunk.end());
      auto stmt = conn.prepare(in_list_sql(
          "SELECT id, old_path, new_path, renamed_at FROM path_renames WHERE old_path IN ({0})",
          values.size()));
      stmt.bind(Params().add_all(values));
      while (stmt.step()) {
        const Row r = stmt.row();
        out[r.get<std::string>(1)].push_back(
            PathRename{r.get<std::string>(2), r.get<std::string>(3), r.get<std::int64_t>(0)});
      }
    }
  });
  // The chunked query has no ORDER BY, so each list is put into id order here, to match what
  // path_renames_grouped delivers.
  for (auto &[from, list] : out)
    std::sort(list.begin(), list.end(),
              [](const PathRename &a, const PathRename &b) { return a.id < b.id; });
  return out;
}

// Answers which of the given paths were ever the target of a rename. DISTINCT removes repeats
// within a chunk, and the set removes them across chunks and sorts the result.
std::set<std::string> path_renames_with_new_path(Connection &conn,
                                                 std::span<const std::string> paths) {
  std::set<std::string> out;
  for (auto chunk : path_chunks(paths, 400)) {
    std::vector<std::string> values(chunk.begin(), chunk.end());
    for (std::string &p :
         query_list_in(conn, "SELECT DISTINCT new_path FROM path_renames WHERE new_path IN ({0})",
                       values, {}, [](const Row &r) { return r.get<std::string>(0); }))
      out.insert(std::move(p));
  }
  return out;
}

// --- Memo transcripts --------------------------------------------------------

MemoTranscriptRow MemoTranscriptRow::from_row(const Row &r) {
  // The indexes follow kMemoTranscriptColumns. Columns 8 and 9 are the two JSON lists, which is
  // why the numbers jump from 7 to 10 here.
  MemoTranscriptRow m;
  m.memo_path = r.get<std::string>(0);
  m.memo_mtime_ms = r.get<std::int64_t>(1);
  m.model_id = r.get<std::string>(2);
  m.status = r.get<std::string>(3);
  m.transcript = r.get<std::optional<std::string>>(4);
  m.duration_ms = r.get<std::optional<std::int64_t>>(5);
  m.no_speech_prob = r.get<std::optional<double>>(6);
  m.truncated = r.get<bool>(7);
  m.error = r.get<std::optional<std::string>>(10);
  m.elapsed_ms = r.get<std::optional<std::int64_t>>(11);
  m.updated_at = r.get<std::string>(12);
  // The lists are read last and never fail the row.
  m.dismissed = json_list_column(r, 8);
  m.confirmed = json_list_column(r, 9);
  return m;
}

MemoTranscriptRow memo_transcript_from_row(const Row &r) { return MemoTranscriptRow::from_row(r); }

json to_json(const MemoTranscriptRow &m) {
  json j;
  j["memo_path"] = json_value(m.memo_path);
  j["memo_mtime_ms"] = json_value(m.memo_mtime_ms);
  j["model_id"] = json_value(m.model_id);
  j["status"] = json_value(m.status);
  j["transcript"] = json_value(m.transcript);
  j["duration_ms"] = json_value(m.duration_ms);
  j["no_speech_prob"] = json_value(m.no_speech_prob);
  j["truncated"] = json_value(m.truncated);
  j["dismissed"] = json_value(m.dismissed);
  j["confirmed"] = json_value(m.confirmed);
  j["error"] = json_value(m.error);
  j["elapsed_ms"] = json_value(m.elapsed_ms);
  j["updated_at"] = json_value(m.updated_at);
  return j;
}

// Creates the memo's row or resets it for a new run: status goes to 'pending' and the earlier
// result is cleared. The dismissed and confirmed lists survive only if the recording is the same
// by its time. Stored at 1000 and marked again at 1000 they stay; marked at 2000 they become '[]',
// since they belonged to the older recording.
void memo_transcript_mark_pending(Connection &conn, const std::string &memo_path,
                                  std::int64_t memo_mtime_ms, std::int64_t memo_size) {
  // SET expressions see the stored row, so the list test reads the old time.
  execute(conn,
          "INSERT INTO photo_memo_transcripts (memo_path, memo_mtime_ms, memo_size, model_id, "
          "status, transcript, duration_ms, no_speech_prob, truncated, error, elapsed_ms, "
          "updated_at) VALUES (?1, ?2, ?3, ?4, 'pending', NULL, NULL, NULL, 0, NULL, NULL, "
          "CURRENT_TIMESTAMP) "
          "ON CONFLICT(memo_path) DO UPDATE SET "
          "dismissed_json = CASE WHEN photo_memo_transcripts.memo_mtime_ms = "
          "excluded.memo_mtime_ms THEN photo_memo_transcripts.dismissed_json ELSE '[]' END, "
          "confirmed_json = CASE WHEN photo_memo_transcripts.memo_mtime_ms = "
          "excluded.memo_mtime_ms THEN photo_memo_transcripts.confirmed_json ELSE '[]' END, "
          "memo_mtime_ms = excluded.memo_mtime_ms, memo_size = excluded.memo_size, "
          "model_id = excluded.model_id, status = 'pending', transcript = NULL, "
          "duration_ms = NULL, no_speech_prob = NULL, error = NULL, elapsed_ms = NULL, "
          "truncated = 0, updated_at = CURRENT_TIMESTAMP",
          {memo_path, memo_mtime_ms, memo_size, kMemoModelId});
}

// Answers whether the memo still needs a transcript. That is so when there is no row, when the
// file time or the model differs from the stored one, or when the last run is 'pending' or
// 'failed'. Any other status counts as finished. A leftover 'pending' thus leads to another run
// after an interruption.
bool memo_transcript_state(Connection &conn, const std::string &memo_path,
                           std::int64_t memo_mtime_ms) {
  struct Stored {
    std::int64_t mtime_ms;
    std::string model_id;
    std::string status;
  };
  auto stored = query_one(
      conn,
      "SELECT memo_mtime_ms, model_id, status FROM photo_memo_transcripts WHERE memo_path = ?1",
      {memo_path}, [](const Row &r) {
        return Stored{r.get<std::int64_t>(0), r.get<std::string>(1), r.get<std::string>(2)};
      });
  // The missing row must be tested first, because the other two tests read through the optional.
  if (!stored || stored->mtime_ms != memo_mtime_ms || stored->model_id != kMemoModelId) {
    return true;
  }
  return stored->status == "pending" || stored->status == "failed";
}

// Empty when the memo has no row. A row is returned whatever its status or file time, so a caller
// that needs a current transcript has to check those, for instance with memo_transcript_state.
std::optional<MemoTranscriptRow> load_memo_transcript(Connection &conn,
                                                      const std::string &memo_path) {
  return query_one(conn,
                   fmt::format("SELECT {} FROM photo_memo_transcripts WHERE memo_path = ?1",
                               kMemoTranscriptColumns),
                   {memo_path}, MemoTranscriptRow::from_row);
}

} // namespace lumora::db
