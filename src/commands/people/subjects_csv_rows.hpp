#pragma once
// The rows of the subjects CSV: the fixed nine columns, an edited file read
// and checked into proposed changes of stored subjects, and the export's text.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/people.hpp"
#include "db/pool.hpp"

namespace lumora::people {

// The seven text columns, in file order (columns 1 to 7).
inline constexpr std::size_t kCsvTextColumns = 7;

// SubjectCsvFields: the eight editable values of one subject.
struct CsvFields {
  std::array<std::string, kCsvTextColumns> texts;
  bool is_staff = false;
};

struct FieldChange {
  std::string_view field;
  std::string from;
  std::string to;
};

struct RowError {
  std::int64_t csv_row = 0;
  std::optional<std::int64_t> record_id;
  std::string code;
  std::string message;
};

struct ValidRow {
  std::int64_t record_id = 0;
  std::int64_t csv_row = 0;
  std::vector<FieldChange> changes;
  CsvFields current;
  CsvFields proposed;
};

// A row without a Record ID: a person to add to the scope the import runs in.
struct NewRow {
  std::int64_t csv_row = 0;
  CsvFields proposed;
};

// Where new people go: the organization, category and team the screen shows.
struct NewPeopleScope {
  std::int64_t organization_id = 0;
  std::optional<std::int64_t> category_id;
  std::optional<std::int64_t> subcategory_id;
};

struct Validation {
  std::vector<ValidRow> valid_rows;
  std::vector<NewRow> new_rows;
  std::vector<RowError> errors;
  std::int64_t total_rows = 0;
  std::int64_t unchanged = 0;
};

json to_json(const RowError& e);
json to_json(const ValidRow& r);
json to_json(const NewRow& r);

// The connection the checks read on: a pool reader for the preview, which
// only reads; the writer for the apply.
enum class CheckOn { Reader, Writer };

// Reads the CSV at path and runs every check of the import on its rows. With
// a scope, a row without a Record ID is checked as a new person of that scope;
// without one it is an error. Throws CommandError when the file as a whole
// cannot be used (empty path, unreadable file or header, wrong header).
Validation check_subjects_csv(db::DbPool& pool, const std::string& path, CheckOn on,
                              const std::optional<NewPeopleScope>& scope = std::nullopt);

// The export file: the header, then one row per subject with cells that a
// spreadsheet would run as a formula guarded. Throws CommandError when the
// text is not valid UTF-8.
std::string subjects_csv_text(const std::vector<db::Subject>& subjects);

} // namespace lumora::people
