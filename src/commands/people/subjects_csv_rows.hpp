#pragma once
// The rows of the subjects CSV: the export's nine columns, an edited file (or
// a roster with a header of its own) read and checked into proposed changes
// and new people, and the export's text.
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

// Which cell of the file each of the nine columns is read from. The exact
// export header reads all nine in place; any other header is read by its
// names, and a column it lacks leaves a stored value as it is (a new person
// gets it empty, and without a person_id column their name as Person ID).
struct CsvColumns {
  bool exact = false;
  std::array<std::optional<std::size_t>, 9> cell; // by column, the 0-based cell
  std::vector<std::size_t> ignored;               // 1-based cells no column reads
  bool has(std::size_t column) const { return cell[column].has_value(); }
};

struct Validation {
  CsvColumns columns;
  std::vector<ValidRow> valid_rows;
  std::vector<NewRow> new_rows;
  std::vector<RowError> errors;
  std::int64_t total_rows = 0;
  std::int64_t unchanged = 0;
};

json to_json(const RowError& e);
json to_json(const ValidRow& r);
json to_json(const NewRow& r);
json to_json(const CsvColumns& c);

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
