/*
 * Reads, upserts and deletes the adjustment and crop rows of photos, keyed by file path, on a
 * connection the caller passes in. Column lists, row mappers and bound parameters share one fixed
 * column order, so a change to one must be made in the others. Single reads and batch reads go
 * through the same mappers, and batch reads of both tables share one template. Adjustment writes,
 * single or batch, run the same upsert text. Batches are cut by path_chunks, with reads gathered
 * under one transaction and writes committed chunk by chunk.
 */
#include "db/photo_edits.hpp"

#include <string_view>
#include <vector>

#include "db/photo_state.hpp"
#include "db/query.hpp"

namespace lumora::db {
namespace {

// The order is a contract: map_adjust reads by position (0 the path, 1 to 12 the sliders, 13 the
// curve) and adjust_params binds ?1 to ?14 in the same order. A column inserted in the middle
// shifts all that follow it.
constexpr std::string_view kAdjustColumns =
    "file_path, temp, tint, exposure, contrast, highlights, shadows, whites, blacks, vibrance, "
    "saturation, clarity, texture, curve_points";
constexpr std::string_view kCropColumns = "file_path, crop_x, crop_y, crop_w, crop_h, rotation_deg";

// SQLite keeps reals as 64-bit doubles. A finite float widened on write and narrowed here comes
// back as the same float.
float real(const Row& r, int i) { return static_cast<float>(r.get<double>(i)); }

AdjustRecord map_adjust(const Row& r) {
  AdjustRecord a;
  a.file_path = r.get<std::string>(0);
  // Listed in kAdjustColumns order, since the loop pairs sliders[i] with column i + 1: exposure is
  // sliders[2] and so column 3.
  float* sliders[] = {&a.temp,   &a.tint,   &a.exposure, &a.contrast,   &a.highlights, &a.shadows,
                      &a.whites, &a.blacks, &a.vibrance, &a.saturation, &a.clarity,    &a.texture};
  for (int i = 0; i < 12; ++i)
    *sliders[i] = real(r, i + 1);
  // The curve is stored as text, written by curve_points_text and parsed back here.
  a.curve = processing::adjust::curve_points_parse(r.get<std::string>(13));
  return a;
}

CropRecord map_crop(const Row& r) {
  CropRecord c;
  c.file_path = r.get<std::string>(0);
  c.crop_x = real(r, 1);
  c.crop_y = real(r, 2);
  c.crop_w = real(r, 3);
  c.crop_h = real(r, 4);
  c.rotation_deg = real(r, 5);
  return c;
}

// Built once, on first use, and shared by the single and the batch write. ON CONFLICT needs a
// unique file_path; a second write to a path updates its row in place, replacing all thirteen
// values rather than merging them.
const std::string& adjust_upsert_sql() {
  static const std::string sql =
      "INSERT INTO photo_adjustments (" + std::string(kAdjustColumns) +
      ", updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
      "CURRENT_TIMESTAMP) ON CONFLICT(file_path) DO UPDATE SET temp = excluded.temp, tint = "
      "excluded.tint, exposure = excluded.exposure, contrast = excluded.contrast, highlights = "
      "excluded.highlights, shadows = excluded.shadows, whites = excluded.whites, blacks = "
      "excluded.blacks, vibrance = excluded.vibrance, saturation = excluded.saturation, clarity = "
      "excluded.clarity, texture = excluded.texture, curve_points = excluded.curve_points, "
      "updated_at = CURRENT_TIMESTAMP";
  return sql;
}

// Takes the curve as finished text so that a batch can format it once and bind it for each path.
// The order of adding gives the parameter numbers: path ?1, temp ?2, texture ?13, curve ?14.
Params adjust_params(const std::string& path, const AdjustInput& a, const std::string& curve) {
  Params p;
  p.add(path);
  for (float v : {a.temp, a.tint, a.exposure, a.contrast, a.highlights, a.shadows, a.whites,
                  a.blacks, a.vibrance, a.saturation, a.clarity, a.texture})
    p.add(static_cast<double>(v));
  p.add(curve);
  return p;
}

// Shared by both tables: Record must have a file_path member, and columns and map must agree on
// positions. The column and table names are pasted into the SQL, so they must be constants of the
// code; the paths are passed apart, as list values.
template <class Record, class Map>
std::map<std::string, Record> get_many(Connection& conn, std::string_view columns,
                                       std::string_view table, std::span<const std::string> paths,
                                       Map map) {
  std::map<std::string, Record> out;
  // Leaves before a transaction is opened for nothing.
  if (paths.empty()) return out;
  const std::string sql_template = "SELECT " + std::string(columns) + " FROM " +
                                   std::string(table) + " WHERE file_path IN ({0})";
  // With one transaction around the chunks, the rows of later chunks come from the same state of
  // the database as those of the first.
  transaction(conn, [&] {
    for (std::span<const std::string> chunk : path_chunks(paths)) {
      const std::vector<std::string> list(chunk.begin(), chunk.end());
      for (Record& r : query_list_in(conn, sql_template, list, {}, map)) {
        // The key is copied out first, because the record holding it is moved from in the next
        // call. A path listed in two chunks just overwrites its entry with the same row.
        std::string key = r.file_path;
        out.insert_or_assign(std::move(key), std::move(r));
      }
    }
  });
  return out;
}

} // namespace

std::optional<AdjustRecord> adjustments_get(Connection& conn, const std::string& path) {
  return query_one(conn,
                   "SELECT " + std::string(kAdjustColumns) +
                       " FROM photo_adjustments WHERE file_path = ?1",
                   {path}, map_adjust);
}

std::map<std::string, AdjustRecord> adjustments_get_many(Connection& conn,
                                                         std::span<const std::string> paths) {
  return get_many<AdjustRecord>(conn, kAdjustColumns, "photo_adjustments", paths, map_adjust);
}

void adjustments_put(Connection& conn, const std::string& path, const AdjustInput& adjust) {
  execute(conn, adjust_upsert_sql(),
          adjust_params(path, adjust, processing::adjust::curve_points_text(adjust.curve)));
}

std::int64_t adjustments_put_many(Connection& conn, std::span<const std::string> paths,
                                  const AdjustInput& adjust) {
  std::int64_t written = 0;
  for (std::span<const std::string> chunk : path_chunks(paths)) {
    transaction(conn, [&] {
      // Prepared once per chunk and rerun for each path. As a local of the lambda, the statement
      // is destroyed before the transaction function gets control back.
      Statement stmt = conn.prepare(adjust_upsert_sql());
      const std::string curve = processing::adjust::curve_points_text(adjust.curve);
      for (const std::string& path : chunk) {
        execute(stmt, adjust_params(path, adjust, curve));
        // Counts runs, not distinct rows. If a later chunk throws, the exception leaves the
        // function and the count is lost, though earlier chunks are committed.
        ++written;
      }
    });
  }
  return written;
}

void adjustments_delete(Connection& conn, const std::string& path) {
  execute(conn, "DELETE FROM photo_adjustments WHERE file_path = ?1", {path});
}

std::int64_t adjustments_delete_many(Connection& conn, std::span<const std::string> paths) {
  std::int64_t deleted = 0;
  for (std::span<const std::string> chunk : path_chunks(paths)) {
    Params params;
    params.add_all(std::vector<std::string>(chunk.begin(), chunk.end()));
    execute(conn,
            in_list_sql("DELETE FROM photo_adjustments WHERE file_path IN ({0})", chunk.size()),
            params);
    // Read straight after the chunk's DELETE, before the next one replaces it. Paths without a row
    // add nothing, and a path listed twice in a chunk counts once.
    deleted += conn.changes();
  }
  return deleted;
}

std::optional<CropRecord> crop_get(Connection& conn, const std::string& path) {
  return query_one(conn,
                   "SELECT " + std::string(kCropColumns) + " FROM photo_crops WHERE file_path = ?1",
                   {path}, map_crop);
}

std::map<std::string, CropRecord> crops_get_many(Connection& conn,
                                                 std::span<const std::string> paths) {
  return get_many<CropRecord>(conn, kCropColumns, "photo_crops", paths, map_crop);
}

// Bound in kCropColumns order, path as ?1 and rotation as ?6. All five values are replaced on
// conflict, so a caller changing only the rotation must pass the current rectangle too.
void crop_put(Connection& conn, const std::string& path, const CropInput& c) {
  execute(conn,
          "INSERT INTO photo_crops (" + std::string(kCropColumns) +
              ", updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, CURRENT_TIMESTAMP) ON "
              "CONFLICT(file_path) DO UPDATE SET crop_x = excluded.crop_x, crop_y = "
              "excluded.crop_y, crop_w = excluded.crop_w, crop_h = excluded.crop_h, rotation_deg "
              "= excluded.rotation_deg, updated_at = CURRENT_TIMESTAMP",
          {path, double(c.crop_x), double(c.crop_y), double(c.crop_w), double(c.crop_h),
           double(c.rotation_deg)});
}

void crop_delete(Connection& conn, const std::string& path) {
  execute(conn, "DELETE FROM photo_crops WHERE file_path = ?1", {path});
}

json adjust_row_to_json(const AdjustRecord& row) { return processing::adjust::to_json(row); }
json crop_row_to_json(const CropRecord& row) { return processing::crop::to_json(row); }

} // namespace lumora::db
