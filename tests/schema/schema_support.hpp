#pragma once
// Helpers of the schema tests: databases at a chosen version, terse SQL, and the
// schema of a database read back into comparable text lines.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"

namespace lumora::testing {

// A new database file brought to `version` by the first `version` batches.
db::Connection open_at_version(const std::filesystem::path &file, int version);
// Applies every remaining batch.
void migrate_to_latest(db::Connection &conn);

void exec(db::Connection &conn, const std::string &sql);
// Every row of a query, each value as text ("NULL" for NULL), columns joined by "|".
std::vector<std::string> rows(db::Connection &conn, const std::string &sql);
// The single value of a query as text ("NULL" for NULL).
std::string value(db::Connection &conn, const std::string &sql);
std::int64_t count(db::Connection &conn, const std::string &table);
bool table_exists(db::Connection &conn, const std::string &table);

// Lower-cased, without white space and identifier quotes: SQL fragments written
// differently but meaning the same compare equal.
std::string normalise_sql(std::string_view text);

// The differences between the schema of conn and the expected description, one
// line each; empty when they match.
std::vector<std::string> schema_differences(db::Connection &conn, std::string_view expected);

} // namespace lumora::testing
