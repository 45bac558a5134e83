/*
 * Turns stored subjects into CSV text, and a CSV file back into proposed edits, new people and row
 * errors. The header is settled first, because each later cell is found through the column map
 * built from it. Records then become trimmed fields, which are compared with the stored subjects,
 * and Person IDs are tested last, edits before new people. A problem with one row is collected as
 * an error beside the good rows, while one with the whole file throws CommandError. The database
 * is only read here; writing is left to the caller.
 */
#include "commands/people/subjects_csv_rows.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "commands/people/csv.hpp"
#include "core/csv_write.hpp"
#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "db/query.hpp"

namespace lumora::people {
namespace {

// The index in this list is the column number used throughout: in kColumnNames, in
// CsvColumns::cell and in the calls to has(). The export pushes its cells in the same order, so
// moving an entry means changing all of these together.
constexpr std::array<std::string_view, 9> kHeader = {
    "record_id",     "person_id", "display_name", "grade_or_year", "team_or_group",
    "jersey_number", "position",  "reference",    "is_staff"};

// Entry i names texts[i] and equals kHeader[i + 1], since record_id comes first. That is why loops
// over the texts ask for column i + 1. FieldChange::field is a view of these literals, so it stays
// valid for the whole run.
constexpr std::array<std::string_view, kCsvTextColumns> kTextNames = {
    "person_id",     "display_name", "grade_or_year", "team_or_group",
    "jersey_number", "position",     "reference"};

// Header names a roster file from elsewhere uses for our columns, as header_key
// spells them; each belongs to one column (its index in kHeader).
struct ColumnName {
  // Has to be spelled the way header_key returns names, or it can never match: lower case, with
  // single underscores.
  std::string_view key;
  std::size_t column;
};
// Names that share a column exclude each other within one file. A header with both "Team" and
// "Group" gives column 4 twice, and read_subjects_csv refuses it.
constexpr std::array<ColumnName, 20> kColumnNames = {{
    {"record_id", 0},     {"person_id", 1},     {"external_id", 1},   {"display_name", 2},
    {"name", 2},          {"full_name", 2},     {"grade_or_year", 3}, {"grade", 3},
    {"year", 3},          {"team_or_group", 4}, {"team", 4},          {"group", 4},
    {"jersey_number", 5}, {"jersey", 5},        {"number", 5},        {"jersey_no", 5},
    {"position", 6},      {"reference", 7},     {"is_staff", 8},      {"staff", 8},
}};
constexpr std::size_t kNameColumn = 2;
constexpr std::size_t kStaffColumn = 8;

// --- Fields ------------------------------------------------------------------

CsvFields csv_fields_from_subject(const db::Subject& s) {
  // A stored null becomes empty text, just as an empty cell does, so the two compare as equal and
  // yield no change.
  auto text = [](const std::optional<std::string>& v) { return v.value_or(""); };
  return {{s.external_id, s.display_name, text(s.grade_or_year), text(s.team_or_group),
           text(s.jersey_number), text(s.position), text(s.reference)},
          s.is_staff};
}

// parse_staff accepts both words, so an exported flag reads back as the same value.
const char* bool_text(bool v) { return v ? "true" : "false"; }

json fields_json(const CsvFields& f) {
  json j;
  for (std::size_t i = 0; i < kCsvTextColumns; ++i)
    j[std::string(kTextNames[i])] = lossy_utf8(f.texts[i]);
  j["is_staff"] = f.is_staff;
  return j;
}

// Compares byte for byte, so "Ann" against "ann" is a change. An empty result is what validate
// counts as an unchanged row.
std::vector<FieldChange> diff_csv_fields(const CsvFields& current, const CsvFields& proposed) {
  std::vector<FieldChange> out;
  for (std::size_t i = 0; i < kCsvTextColumns; ++i)
    if (current.texts[i] != proposed.texts[i])
      out.push_back({kTextNames[i], current.texts[i], proposed.texts[i]});
  if (current.is_staff != proposed.is_staff)
    out.push_back({"is_staff", bool_text(current.is_staff), bool_text(proposed.is_staff)});
  return out;
}

// --- Reading -----------------------------------------------------------------

struct ParsedCsvRow {
  // Empty when the cell is blank or the file has no such column, which makes the row a candidate
  // for a new person. A cell that holds something other than a number never gets this far; it
  // becomes an error while reading.
  std::optional<std::int64_t> record_id;
  CsvFields fields; // the trimmed cells, quoted ones as they are
  std::int64_t csv_row = 0;
};

// Each record after the header ends up either in rows or in errors, never in both. validate relies
// on this when it adds the two sizes to get the total.
struct CsvRead {
  std::vector<ParsedCsvRow> rows;
  std::vector<RowError> errors;
  CsvColumns columns;
};

// The header cell as a name: ASCII letters in lower case, each run of spaces,
// hyphens, dots and underscores one underscore, none at the ends. A byte-order
// mark in front, as spreadsheet programs write one, is no part of the name.
std::string header_key(std::string_view cell) {
  if (cell.starts_with("\xEF\xBB\xBF")) cell.remove_prefix(3);
  std::string key;
  // A separator is only remembered here and written once another character follows, so trailing
  // ones vanish, and the test for an empty key drops leading ones. " Jersey - No. " becomes
  // "jersey_no".
  bool gap = false;
  for (char c : cell) {
    if (c == ' ' || c == '-' || c == '_' || c == '.' || c == '\t') {
      gap = true;
      continue;
    }
    if (gap && !key.empty()) key += '_';
    gap = false;
    key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return key;
}

std::optional<std::size_t> known_column(std::string_view cell) {
  const std::string key = header_key(cell);
  for (const ColumnName& n : kColumnNames)
    if (n.key == key) return n.column;
  return std::nullopt;
}

// A signed 64-bit decimal: at most one sign, then digits only.
std::optional<std::int64_t> parse_record_id(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Refuses what a spreadsheet may make of a number, such as "12.0" or "1E+05", and a second sign
  // as in "+-7". It also refuses empty text, which the call to front() below depends on.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  // from_chars takes a minus but not a plus.
  std::string_view number = text.front() == '+' ? text.substr(1) : text;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Digits alone don't prove that the value fits: 9223372036854775808 passes the test above, but
  // from_chars reports it as out of range, so the result is empty and not a wrapped number.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// Blank text means false, while an empty result means the text was not understood. A blank cell in
// an is_staff column therefore clears the flag of a stored subject; only a file without that
// column keeps it.
std::optional<bool> parse_staff(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "true" || lower == "yes" || lower == "y" || lower == "1") return true;
  if (lower.empty() || lower == "false" || lower == "no" || lower == "n" || lower == "0")
    return false;
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& cells) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += ", ";
    out += cells[i];
  }
  return out;
}

CsvRead read_subjects_csv(const std::string& path) {
  if (trim_unicode_white_space(path).empty()) throw CommandError("import path is empty");
  struct stat info {};
  UniqueFd fd;
  try {
    fd = open_user_file(path, &info);
  } catch (const UserFileError& e) {
    throw CommandError(fmt::format("open CSV: {}", e.what()));
  }
  const csv::Limits limits;
  // The size is tested before the first record is read, so an oversized file is refused with one
  // message and no partial result.
  if (static_cast<std::uint64_t>(info.st_size) > limits.max_input)
    throw CommandError(fmt::format("open CSV: {} is larger than {}", path_text(path),
                                   size_text(limits.max_input)));
  csv::Reader reader(fd.get(), limits);

  csv::Record record;
  std::vector<std::string> header;
  try {
    // A file with no records leaves header empty. That is not an error yet; the check for the name
    // column below reports it as an empty file.
    if (reader.next(record)) {
      if (auto bad = csv::utf8_error(record)) throw CommandError("read header: " + *bad);
      for (const std::string& cell : record.fields)
        header.emplace_back(trim_unicode_white_space(cell));
    }
  } catch (const csv::ReadError& e) {
    throw CommandError(fmt::format("read header: {}", e.what()));
  }
  CsvRead out;
  CsvColumns& columns = out.columns;
  // The sizes are compared first, and the loop runs only while exact holds, so header[i] is never
  // read past its end. Cells were trimmed but keep their case: "Record_ID" is not exact, yet it is
  // still found by name below.
  columns.exact = header.size() == kHeader.size();
  for (std::size_t i = 0; columns.exact && i < kHeader.size(); ++i)
    columns.exact = header[i] == kHeader[i];
  if (columns.exact) {
    for (std::size_t i = 0; i < kHeader.size(); ++i)
      columns.cell[i] = i;
  } else {
    for (std::size_t i = 0; i < header.size(); ++i) {
      auto column = known_column(header[i]);
      if (!column) {
        // Stored from 1, as a person counts cells, unlike columns.cell, which counts from 0. An
        // empty header cell lands here too, since no known name is empty.
        columns.ignored.push_back(i + 1);
        continue;
      }
      // Taking either cell would silently drop the other's values, so the file is refused. With
      // "Name, Full Name" the message points to cells 1 and 2, both read as display_name.
      if (columns.cell[*column])
        throw CommandError(fmt::format(
            "CSV header doesn't match: cells {} and {} of its first row both read as {}. Keep "
            "one of them.",
            *columns.cell[*column] + 1, i + 1, kHeader[*column]));
      columns.cell[*column] = i;
    }
  }
  if (!columns.cell[kNameColumn]) {
    // Told by position and count only: the first line of whatever file was
    // picked never goes back to the page.
    std::string found = "The file is empty.";
    if (!header.empty())
      found = fmt::format("None of the {} cell{} of its first row is display_name or name.",
                          header.size(), header.size() == 1 ? "" : "s");
    std::vector<std::string> expected(kHeader.begin(), kHeader.end());
    throw CommandError(fmt::format("CSV header doesn't match. Expected: [{}], or a header row "
                                   "that names at least the display_name column. {} Re-export "
                                   "and edit only the values, not the header row.",
                                   joined(expected), found));
  }

  // Numbers the records the reader returns, not lines of text. The header is row 1, so data starts
  // at 2.
  for (std::int64_t csv_row = 2;; ++csv_row) {
    try {
      if (!reader.next(record)) break;
    } catch (const csv::LimitError& e) {
      // A limit that is hit refuses the whole file, while a parse failure below is kept as an
      // error of its row, and the rows already read still go through the checks.
      throw CommandError(fmt::format("read CSV: {}", e.what()));
    } catch (const csv::ReadError& e) {
      out.errors.push_back({csv_row, std::nullopt, "parse_error",
                            fmt::format("Couldn't parse this row: {}", e.what())});
      break; // nothing after a failed read is trusted
    }
    // The record itself was read whole, so only this row is lost and reading goes on with the next
    // one.
    if (auto bad = csv::utf8_error(record)) {
      out.errors.push_back(
          {csv_row, std::nullopt, "parse_error", fmt::format("Couldn't parse this row: {}", *bad)});
      continue;
    }
    // Cells by column: a column the file lacks reads as empty.
    auto cell = [&](std::size_t column) -> std::string {
      auto i = columns.cell[column];
      // A record shorter than the header also reads as empty here. For a stored subject that is
      // not the same as a missing column: an empty cell under a header that is present clears the
      // value, while a column absent from the header leaves it alone.
      if (!i || *i >= record.fields.size()) return {};
      return std::string(trim_unicode_white_space(record.fields[*i]));
    };
    ParsedCsvRow row;
    row.csv_row = csv_row;
    std::string id_cell = cell(0);
    if (!id_cell.empty()) {
      row.record_id = parse_record_id(id_cell);
      // An unreadable ID must not pass as a missing one, or a mistyped number would turn an edit
      // into a new person.
      if (!row.record_id) {
        out.errors.push_back({csv_row, std::nullopt, "invalid_record_id",
                              fmt::format("Record ID \"{}\" is not a number.", id_cell)});
        continue;
      }
    }
    std::string staff_cell = cell(kStaffColumn);
    auto staff = parse_staff(staff_cell);
    if (!staff) {
      out.errors.push_back(
          {csv_row, row.record_id, "invalid_bool",
           fmt::format("is_staff value \"{}\" should be true or false.", staff_cell)});
      continue;
    }
    // The export quotes exactly the values with white space at an end, so a
    // quoted cell keeps it and an unedited file changes nothing; a blank one is empty.
    auto text_cell = [&](std::size_t column) -> std::string {
      std::string c = cell(column);
      auto i = columns.cell[column];
      // A cell that isn't empty proves that the column exists and that the record reaches it, so
      // the index is valid here. A quoted " 7B " keeps its spaces, an unquoted one becomes "7B",
      // and quoted spaces alone give empty text.
      if (!c.empty() && record.quoted[*i]) return record.fields[*i];
      return c;
    };
    // Undoes the guard that subjects_csv_text puts on the text cells; without this an untouched
    // guarded value would show up as an edit. The ID and the flag are exported without a guard and
    // so skip this step.
    for (std::size_t i = 0; i < kCsvTextColumns; ++i)
      row.fields.texts[i] = csv_unguard_cell(text_cell(i + 1));
    row.fields.is_staff = *staff;
    out.rows.push_back(std::move(row));
  }
  return out;
}

// --- Validation --------------------------------------------------------------

template <class F> auto read_on(db::DbPool& pool, CheckOn on, F&& f) {
  return on == CheckOn::Reader ? pool.with_reader(f) : pool.with_writer(f);
}

// Every check of the import over the rows of one reading of the file. A
// connection is taken once for the subject reads and once per Person ID query.
Validation validate(db::DbPool& pool, CsvRead read, CheckOn on,
                    const std::optional<NewPeopleScope>& scope) {
  Validation out;
  out.columns = read.columns;
  const CsvColumns& columns = read.columns;
  // Must be computed before the errors are moved out on the next line. Each row later ends in
  // exactly one place, so the total equals valid rows, new rows, unchanged rows and errors added
  // up.
  out.total_rows = static_cast<std::int64_t>(read.rows.size() + read.errors.size());
  out.errors = std::move(read.errors);

  std::map<std::int64_t, db::Subject> stored;
  read_on(pool, on, [&](db::Connection& conn) {
    for (const ParsedCsvRow& row : read.rows) {
      if (!row.record_id || stored.count(*row.record_id)) continue;
      if (auto s = db::subject_by_id(conn, *row.record_id)) stored.emplace(s->id, *s);
    }
  });

  struct Candidate {
    ValidRow row;
    // Points into stored, which gets no more entries after the first read and outlives the
    // candidates.
    const db::Subject* subject;
  };
  std::vector<Candidate> candidates;
  std::vector<NewRow> additions;
  std::set<std::int64_t> seen_ids;
  for (ParsedCsvRow& row : read.rows) {
    auto fail = [&](std::optional<std::int64_t> id, const char* code, std::string message) {
      out.errors.push_back({row.csv_row, id, code, std::move(message)});
    };
    if (!row.record_id) {
      // Done before the blank checks, so a roster with names alone can pass them. If the column
      // exists and its cell is blank, the name is not used and the row fails. Two new people of
      // the same name then collide as duplicate Person IDs.
      if (!columns.has(1)) row.fields.texts[0] = row.fields.texts[1];
      if (!scope) {
        fail(std::nullopt, "missing_record_id",
             "Row has no Record ID \u2014 open Edit in CSV from the organization, category or "
             "team it belongs to, and it is added there as a new person.");
      } else if (row.fields.texts[0].empty()) {
        fail(std::nullopt, "missing_required", "person_id can't be blank.");
      } else if (row.fields.texts[1].empty()) {
        fail(std::nullopt, "missing_required", "display_name can't be blank.");
      } else {
        additions.push_back({row.csv_row, row.fields});
      }
      continue;
    }
    std::int64_t id = *row.record_id;
    // The first row with an ID goes on through the checks, and only the later ones fail. With ID
    // 12 on rows 4 and 9, the error is on row 9.
    if (!seen_ids.insert(id).second) {
      fail(id, "duplicate_record_id",
           fmt::format("Record ID {} appears in more than one row.", id));
      continue;
    }
    auto found = stored.find(id);
    if (found == stored.end()) {
      fail(id, "record_not_found",
           fmt::format("Record ID {} is not in the database. Did you add this row by hand?", id));
      continue;
    }
    // The stored values have to be filled in before the blank checks and the comparison. With only
    // record_id and display_name in the file, the other columns then equal what is stored, and the
    // name alone can count as a change.
    CsvFields current = csv_fields_from_subject(found->second);
    // The columns the file leaves out keep what is stored.
    for (std::size_t i = 0; i < kCsvTextColumns; ++i)
      if (!columns.has(i + 1)) row.fields.texts[i] = current.texts[i];
    if (!columns.has(kStaffColumn)) row.fields.is_staff = current.is_staff;
    if (row.fields.texts[0].empty()) {
      fail(id, "missing_required", "person_id can't be blank.");
      continue;
    }
    if (row.fields.texts[1].empty()) {
      fail(id, "missing_required", "display_name can't be blank.");
      continue;
    }
    auto changes = diff_csv_fields(current, row.fields);
    if (changes.empty()) {
      ++out.unchanged;
      continue;
    }
    candidates.push_back(
        {{id, row.csv_row, std::move(changes), std::move(current), row.fields}, &found->second});
  }

  // Person IDs must stay unique per (organization, category, team), as the index says.
  using Key = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::string>;
  // A record id of 0 marks a claim made by a new person. In the key, 0 stands for no category or
  // no team, matching the COALESCE in the queries, because NULL never equals NULL in SQL.
  std::map<Key, std::pair<std::int64_t, std::int64_t>> claimed; // key -> csv_row, record id
  for (Candidate& c : candidates) {
    const db::Subject& s = *c.subject;
    const std::string& person_id = c.row.proposed.texts[0];
    // A Person ID that stays the same is already held by this subject, so it needs neither a claim
    // nor a query.
    if (person_id != s.external_id) {
      Key key{s.organization_id, s.category_id.value_or(0), s.subcategory_id.value_or(0),
              person_id};
      if (auto earlier = claimed.find(key); earlier != claimed.end()) {
        out.errors.push_back(
            {c.row.csv_row, c.row.record_id, "duplicate_person_id_in_csv",
             fmt::format("person_id \"{}\" is set on two CSV rows in the same category (also row "
                         "{}, Record ID {}). Two people can't share a Person ID inside one "
                         "category.",
                         person_id, earlier->second.first, earlier->second.second)});
        continue;
      }
      // Claimed before the database is asked, so a row refused below still holds its claim, and a
      // later row with the same ID is reported against it.
      claimed.emplace(key, std::pair{c.row.csv_row, c.row.record_id});
      // Asks about the stored state, not the state after the import. If one subject goes from "7"
      // to "8" and another in the same place from "8" to "7", both rows are refused. The apply
      // updates row by row under a unique index, where the first of them would collide.
      std::optional<std::int64_t> holder = read_on(pool, on, [&](db::Connection& conn) {
        return db::query_one(
            conn,
            "SELECT id FROM subjects WHERE organization_id = ?1 AND COALESCE(category_id, 0) = "
            "?2 AND COALESCE(subcategory_id, 0) = ?3 AND external_id = ?4 AND id != ?5 LIMIT 1",
            {std::get<0>(key), std::get<1>(key), std::get<2>(key), person_id, c.row.record_id},
            [](const db::Row& r) { return r.get<std::int64_t>(0); });
      });
      if (holder) {
        out.errors.push_back(
            {c.row.csv_row, c.row.record_id, "duplicate_person_id_in_db",
             fmt::format("person_id \"{}\" is already used by Record ID {} in the same category. "
                         "Two people can't share a Person ID inside one category.",
                         person_id, *holder)});
        continue;
      }
    }
    out.valid_rows.push_back(std::move(c.row));
  }

  // New people take their Person ID in the scope's key, against the file's
  // other claims and every stored subject.
  for (NewRow& row : additions) {
    const std::string& person_id = row.proposed.texts[0];
    // The scope can be dereferenced because additions is filled only when there is one.
    Key key{scope->organization_id, scope->category_id.value_or(0),
            scope->subcategory_id.value_or(0), person_id};
    if (auto earlier = claimed.find(key); earlier != claimed.end()) {
      const auto [earlier_row, earlier_id] = earlier->second;
      out.errors.push_back(
          {row.csv_row, std::nullopt, "duplicate_person_id_in_csv",
           earlier_id != 0
               ? fmt::format("person_id \"{}\" is set on two CSV rows in the same category (also "
                             "row {}, Record ID {}). Two people can't share a Person ID inside "
                             "one category.",
                             person_id, earlier_row, earlier_id)
               : fmt::format("person_id \"{}\" is set on two CSV rows in the same category (also "
                             "row {}). Two people can't share a Person ID inside one category.",
                             person_id, earlier_row)});
      continue;
    }
    claimed.emplace(key, std::pair<std::int64_t, std::int64_t>{row.csv_row, 0});
    // As above, an ID that another row of this file gives up still counts as taken. If Record ID
    // 12 changes from "A7" to "B1", a new person with "A7" in the same place is refused in this
    // import.
    std::optional<std::int64_t> holder = read_on(pool, on, [&](db::Connection& conn) {
      return db::query_one(
          conn,
          "SELECT id FROM subjects WHERE organization_id = ?1 AND COALESCE(category_id, 0) = ?2 "
          "AND COALESCE(subcategory_id, 0) = ?3 AND external_id = ?4 LIMIT 1",
          {std::get<0>(key), std::get<1>(key), std::get<2>(key), person_id},
          [](const db::Row& r) { return r.get<std::int64_t>(0); });
    });
    if (holder) {
      out.errors.push_back(
          {row.csv_row, std::nullopt, "duplicate_person_id_in_db",
           fmt::format("person_id \"{}\" is already used by Record ID {} in the same category. "
                       "Two people can't share a Person ID inside one category.",
                       person_id, *holder)});
      continue;
    }
    out.new_rows.push_back(std::move(row));
  }
  // Errors are grouped by the stage that found them, reading first and new people last, so their
  // order is not the order of the rows in the file.
  return out;
}

} // namespace

json to_json(const RowError& e) {
  return json{{"csv_row", e.csv_row},
              {"record_id", e.record_id ? json(*e.record_id) : json(nullptr)},
              {"code", e.code},
              {"message", lossy_utf8(e.message)}};
}

json to_json(const CsvColumns& c) {
  json read = json::array();
  std::vector<std::pair<std::size_t, std::string_view>> by_cell;
  for (std::size_t i = 0; i < kHeader.size(); ++i)
    if (c.cell[i]) by_cell.emplace_back(*c.cell[i], kHeader[i]);
  // Puts the names in the order of the file's cells, not of kHeader. A header "Team, Name" is
  // listed as team_or_group, then display_name.
  std::sort(by_cell.begin(), by_cell.end());
  for (const auto& [cell, name] : by_cell)
    read.push_back(name);
  return json{{"exact", c.exact},
              {"read", std::move(read)},
              {"ignored", c.ignored},
              {"person_id_from_name", !c.has(1)}};
}

json to_json(const NewRow& r) {
  return json{{"csv_row", r.csv_row}, {"proposed", fields_json(r.proposed)}};
}

json to_json(const ValidRow& r) {
  json changes = json::array();
  for (const FieldChange& c : r.changes)
    changes.push_back(
        json{{"field", c.field}, {"from", lossy_utf8(c.from)}, {"to", lossy_utf8(c.to)}});
  return json{{"record_id", r.record_id},
              {"csv_row", r.csv_row},
              {"changes", changes},
              {"current", fields_json(r.current)},
              {"proposed", fields_json(r.proposed)}};
}

Validation check_subjects_csv(db::DbPool& pool, const std::string& path, CheckOn on,
                              const std::optional<NewPeopleScope>& scope) {
  // The file is read to its end before validate asks for its first connection, so none is held
  // during file access, and a file refused as a whole never reaches the database.
  return validate(pool, read_subjects_csv(path), on, scope);
}

std::string subjects_csv_text(const std::vector<db::Subject>& subjects) {
  std::string text;
  csv_append_record(text, std::vector<std::string_view>(kHeader.begin(), kHeader.end()));
  for (const db::Subject& s : subjects) {
    CsvFields f = csv_fields_from_subject(s);
    // Owns the strings while the record is appended; the vector passed to csv_append_record holds
    // only views of them.
    std::vector<std::string> cells;
    cells.push_back(std::to_string(s.id));
    for (const std::string& t : f.texts)
      cells.push_back(csv_guard_cell(t));
    cells.push_back(bool_text(f.is_staff));
    csv_append_record(text, std::vector<std::string_view>(cells.begin(), cells.end()));
  }
  // Checks the finished text once. A single stored value with bad bytes fails the whole export,
  // and as the text is never returned, the caller has nothing to write.
  if (std::size_t valid = utf8_valid_prefix_length(text); valid != text.size())
    throw CommandError(fmt::format("utf-8: invalid UTF-8 at byte {}", valid));
  return text;
}

} // namespace lumora::people
