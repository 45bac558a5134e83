#pragma once
// The stored edits of photos: one row of adjustments and one crop per photo
// path, read and written as given (nothing is clamped until rendering).
// Batches go in chunks of path_chunks' size, one statement each.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "core/json.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"
#include "edits/adjust_data.hpp"
#include "edits/crop_data.hpp"

namespace lumora::db {

using processing::adjust::AdjustInput;
using processing::adjust::AdjustRecord;
using processing::crop::CropInput;
using processing::crop::CropRecord;

std::optional<AdjustRecord> adjustments_get(Connection& conn, const std::string& path);
// Every chunk's rows in one read transaction; paths without a row are absent.
std::map<std::string, AdjustRecord> adjustments_get_many(Connection& conn,
                                                         std::span<const std::string> paths);
void adjustments_put(Connection& conn, const std::string& path, const AdjustInput& adjust);
// Each chunk in its own transaction; answers the upserts run (a path listed
// twice counts twice). A failing chunk is rolled back, earlier ones stay.
std::int64_t adjustments_put_many(Connection& conn, std::span<const std::string> paths,
                                  const AdjustInput& adjust);
void adjustments_delete(Connection& conn, const std::string& path);
// Answers the rows deleted; each chunk commits by itself.
std::int64_t adjustments_delete_many(Connection& conn, std::span<const std::string> paths);

std::optional<CropRecord> crop_get(Connection& conn, const std::string& path);
std::map<std::string, CropRecord> crops_get_many(Connection& conn,
                                                 std::span<const std::string> paths);
void crop_put(Connection& conn, const std::string& path, const CropInput& crop);
void crop_delete(Connection& conn, const std::string& path);

// The JSON forms of the rows in command answers and send records: snake_case
// keys in column order, floats in their shortest 32-bit form, whole numbers
// with ".0", non-finite numbers null.
json adjust_row_to_json(const AdjustRecord& row);
json crop_row_to_json(const CropRecord& row);

} // namespace lumora::db
