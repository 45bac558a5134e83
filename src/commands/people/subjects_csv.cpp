// Export of a scope's subjects to the fixed nine-column CSV, and the import
// that previews and applies edits of it. The import only updates subjects
// that exist: organization, category and team never change through it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/people/csv.hpp"
#include "commands/people/people.hpp"
#include "commands/record.hpp"
#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "db/people.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"

namespace lumora::people {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::commands::subjects_csv";

constexpr std::array<std::string_view, 9> kHeader = {
    "record_id",     "person_id", "display_name", "grade_or_year", "team_or_group",
    "jersey_number", "position",  "reference",    "is_staff"};

// The seven text columns, in file order (columns 1 to 7).
constexpr std::size_t kTextColumns = 7;
constexpr std::array<std::string_view, kTextColumns> kTextNames = {
    "person_id",     "display_name", "grade_or_year", "team_or_group",
    "jersey_number", "position",     "reference"};

std::string os_error_text(int err) { return std::system_category().message(err); }

// --- Fields ------------------------------------------------------------------

// SubjectCsvFields: the eight editable values of one subject.
struct CsvFields {
  std::array<std::string, kTextColumns> texts;
  bool is_staff = false;
};

CsvFields csv_fields_from_subject(const db::Subject& s) {
  auto text = [](const std::optional<std::string>& v) { return v.value_or(""); };
  return {{s.external_id, s.display_name, text(s.grade_or_year), text(s.team_or_group),
           text(s.jersey_number), text(s.position), text(s.reference)},
          s.is_staff};
}

const char* bool_text(bool v) { return v ? "true" : "false"; }

json fields_json(const CsvFields& f) {
  json j;
  for (std::size_t i = 0; i < kTextColumns; ++i)
    j[std::string(kTextNames[i])] = lossy_utf8(f.texts[i]);
  j["is_staff"] = f.is_staff;
  return j;
}

struct FieldChange {
  std::string_view field;
  std::string from;
  std::string to;
};

std::vector<FieldChange> diff_csv_fields(const CsvFields& current, const CsvFields& proposed) {
  std::vector<FieldChange> out;
  for (std::size_t i = 0; i < kTextColumns; ++i)
    if (current.texts[i] != proposed.texts[i])
      out.push_back({kTextNames[i], current.texts[i], proposed.texts[i]});
  if (current.is_staff != proposed.is_staff)
    out.push_back({"is_staff", bool_text(current.is_staff), bool_text(proposed.is_staff)});
  return out;
}

// Spreadsheet programs run a cell that starts with one of these as a formula.
std::string guard_csv_cell(std::string_view value) {
  if (!value.empty() && std::string_view("+-=@\t\r").find(value.front()) != std::string_view::npos)
    return "'" + std::string(value);
  return std::string(value);
}

// --- Reading -----------------------------------------------------------------

struct ParsedCsvRow {
  std::optional<std::int64_t> record_id;
  CsvFields fields; // the trimmed cells
  std::int64_t csv_row = 0;
};

struct RowError {
  std::int64_t csv_row = 0;
  std::optional<std::int64_t> record_id;
  std::string code;
  std::string message;
};

json error_json(const RowError& e) {
  return json{{"csv_row", e.csv_row},
              {"record_id", e.record_id ? json(*e.record_id) : json(nullptr)},
              {"code", e.code},
              {"message", lossy_utf8(e.message)}};
}

struct CsvRead {
  std::vector<ParsedCsvRow> rows;
  std::vector<RowError> errors;
};

// A signed 64-bit decimal: at most one sign, then digits only.
std::optional<std::int64_t> parse_record_id(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  // from_chars takes a minus but not a plus.
  std::string_view number = text.front() == '+' ? text.substr(1) : text;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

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
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw CommandError(fmt::format("open CSV: {}", os_error_text(errno)));
  csv::Reader reader(fd.get());

  csv::Record record;
  std::vector<std::string> header;
  try {
    if (reader.next(record)) {
      if (auto bad = csv::utf8_error(record)) throw CommandError("read header: " + *bad);
      for (const std::string& cell : record.fields)
        header.emplace_back(trim_unicode_white_space(cell));
    }
  } catch (const csv::ReadError& e) {
    throw CommandError(fmt::format("read header: {}", e.what()));
  }
  bool header_ok = header.size() == kHeader.size();
  for (std::size_t i = 0; header_ok && i < kHeader.size(); ++i)
    header_ok = header[i] == kHeader[i];
  if (!header_ok) {
    std::vector<std::string> expected(kHeader.begin(), kHeader.end());
    throw CommandError(fmt::format("CSV header doesn't match. Expected: [{}]. Got: [{}]. "
                                   "Re-export and edit only the values, not the header row.",
                                   joined(expected), joined(header)));
  }

  CsvRead out;
  for (std::int64_t csv_row = 2;; ++csv_row) {
    try {
      if (!reader.next(record)) break;
    } catch (const csv::ReadError& e) {
      out.errors.push_back({csv_row, std::nullopt, "parse_error",
                            fmt::format("Couldn't parse this row: {}", e.what())});
      break; // nothing after a failed read is trusted
    }
    if (auto bad = csv::utf8_error(record)) {
      out.errors.push_back(
          {csv_row, std::nullopt, "parse_error", fmt::format("Couldn't parse this row: {}", *bad)});
      continue;
    }
    auto cell = [&](std::size_t i) -> std::string {
      if (i >= record.fields.size()) return {};
      return std::string(trim_unicode_white_space(record.fields[i]));
    };
    ParsedCsvRow row;
    row.csv_row = csv_row;
    std::string id_cell = cell(0);
    if (!id_cell.empty()) {
      row.record_id = parse_record_id(id_cell);
      if (!row.record_id) {
        out.errors.push_back({csv_row, std::nullopt, "invalid_record_id",
                              fmt::format("Record ID \"{}\" is not a number.", id_cell)});
        continue;
      }
    }
    std::string staff_cell = cell(8);
    auto staff = parse_staff(staff_cell);
    if (!staff) {
      out.errors.push_back(
          {csv_row, row.record_id, "invalid_bool",
           fmt::format("is_staff value \"{}\" should be true or false.", staff_cell)});
      continue;
    }
    for (std::size_t i = 0; i < kTextColumns; ++i)
      row.fields.texts[i] = cell(i + 1);
    row.fields.is_staff = *staff;
    out.rows.push_back(std::move(row));
  }
  return out;
}

// --- Validation --------------------------------------------------------------

struct ValidRow {
  std::int64_t record_id = 0;
  std::int64_t csv_row = 0;
  std::vector<FieldChange> changes;
  CsvFields current;
  CsvFields proposed;
};

json valid_row_json(const ValidRow& r) {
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

struct Validation {
  std::vector<ValidRow> valid_rows;
  std::vector<RowError> errors;
  std::int64_t total_rows = 0;
  std::int64_t unchanged = 0;
};

// Every check of the import over the rows of one reading of the file. The
// writer lock is held once for the subject reads and once per Person ID query.
Validation validate(db::DbPool& pool, CsvRead read) {
  Validation out;
  out.total_rows = static_cast<std::int64_t>(read.rows.size() + read.errors.size());
  out.errors = std::move(read.errors);

  std::map<std::int64_t, db::Subject> stored;
  {
    auto w = pool.writer();
    for (const ParsedCsvRow& row : read.rows) {
      if (!row.record_id || stored.count(*row.record_id)) continue;
      if (auto s = db::subject_by_id(w.conn(), *row.record_id)) stored.emplace(s->id, *s);
    }
  }

  struct Candidate {
    ValidRow row;
    const db::Subject* subject;
  };
  std::vector<Candidate> candidates;
  std::set<std::int64_t> seen_ids;
  for (const ParsedCsvRow& row : read.rows) {
    auto fail = [&](std::optional<std::int64_t> id, const char* code, std::string message) {
      out.errors.push_back({row.csv_row, id, code, std::move(message)});
    };
    if (!row.record_id) {
      fail(std::nullopt, "missing_record_id",
           "Row has no Record ID \u2014 add new people in the app, not via CSV.");
      continue;
    }
    std::int64_t id = *row.record_id;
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
    if (row.fields.texts[0].empty()) {
      fail(id, "missing_required", "person_id can't be blank.");
      continue;
    }
    if (row.fields.texts[1].empty()) {
      fail(id, "missing_required", "display_name can't be blank.");
      continue;
    }
    CsvFields current = csv_fields_from_subject(found->second);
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
  std::map<Key, std::pair<std::int64_t, std::int64_t>> claimed; // key -> csv_row, record id
  for (Candidate& c : candidates) {
    const db::Subject& s = *c.subject;
    const std::string& person_id = c.row.proposed.texts[0];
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
      claimed.emplace(key, std::pair{c.row.csv_row, c.row.record_id});
      std::optional<std::int64_t> holder;
      {
        auto w = pool.writer();
        holder = db::query_one(
            w.conn(),
            "SELECT id FROM subjects WHERE organization_id = ?1 AND COALESCE(category_id, 0) = "
            "?2 AND COALESCE(subcategory_id, 0) = ?3 AND external_id = ?4 AND id != ?5 LIMIT 1",
            {std::get<0>(key), std::get<1>(key), std::get<2>(key), person_id, c.row.record_id},
            [](const db::Row& r) { return r.get<std::int64_t>(0); });
      }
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
  return out;
}

// --- Commands ----------------------------------------------------------------

struct CsvExportFilter {
  std::int64_t organization_id = 0;
  std::optional<std::int64_t> category_id;
  std::optional<std::int64_t> subcategory_id;
  bool include_uncategorized = false; // accepted; takes no part in the choice

  static constexpr std::array<std::string_view, 4> kFields = {
      "organizationId", "categoryId", "subcategoryId", "includeUncategorized"};
  static CsvExportFilter from_arg(const json& v) {
    records::Fields f(v, "CsvExportFilter");
    return {f.required<std::int64_t>("organizationId"), f.optional<std::int64_t>("categoryId"),
            f.optional<std::int64_t>("subcategoryId"),
            f.optional<bool>("includeUncategorized").value_or(false)};
  }
};

// Written whole beside the target and synced before it replaces it: a failed
// export never leaves a half-written file under the chosen name.
void write_export(const std::string& path, std::string_view text) {
  std::error_code folder_sync;
  try {
    folder_sync = write_file_durable(path, text_bytes(text));
  } catch (const FileWriteError& e) {
    throw CommandError(fmt::format("write CSV: {}", e.cause()));
  }
  if (folder_sync) log::warn(kTarget, "flushing the folder of {}: {}", path, folder_sync.message());
}

json subjects_export_csv(AppState& app, const Args& args) {
  auto path = args.required<std::string>("path");
  auto filter = records::required_record<CsvExportFilter>(args, "filter");
  if (trim_unicode_white_space(path).empty()) throw CommandError("export path is empty");
  std::vector<db::Subject> subjects;
  {
    auto w = args.state(app.db, "pool").writer();
    if (filter.subcategory_id)
      subjects = db::subjects_by_subcategory(w.conn(), *filter.subcategory_id);
    else if (filter.category_id)
      subjects = db::subjects_by_category(w.conn(), *filter.category_id);
    else
      subjects = db::subjects_by_organization(w.conn(), filter.organization_id);
  }

  std::string text;
  csv::append_record(text, std::vector<std::string_view>(kHeader.begin(), kHeader.end()));
  for (const db::Subject& s : subjects) {
    CsvFields f = csv_fields_from_subject(s);
    std::vector<std::string> cells;
    cells.push_back(std::to_string(s.id));
    for (const std::string& t : f.texts)
      cells.push_back(guard_csv_cell(t));
    cells.push_back(bool_text(f.is_staff));
    csv::append_record(text, std::vector<std::string_view>(cells.begin(), cells.end()));
  }
  if (std::size_t valid = utf8_valid_prefix_length(text); valid != text.size())
    throw CommandError(fmt::format("utf-8: invalid UTF-8 at byte {}", valid));
  write_export(path, text);
  return json{{"path", path}, {"row_count", subjects.size()}};
}

json subjects_import_csv_preview(AppState& app, const Args& args) {
  auto path = args.required<std::string>("path");
  auto& pool = args.state(app.db, "pool");
  Validation v = validate(pool, read_subjects_csv(path));
  json valid_rows = json::array();
  for (const ValidRow& r : v.valid_rows)
    valid_rows.push_back(valid_row_json(r));
  json errors = json::array();
  for (const RowError& e : v.errors)
    errors.push_back(error_json(e));
  json summary{{"total_rows", v.total_rows},
               {"changes", v.valid_rows.size()},
               {"unchanged", v.unchanged},
               {"errors", v.errors.size()}};
  return json{{"valid_rows", valid_rows}, {"errors", errors}, {"summary", summary}};
}

// Runs every check of the preview on the file as it reads now: a file edited
// after its preview must not write blank Person IDs or one subject twice.
json subjects_import_csv_apply(AppState& app, const Args& args) {
  auto path = args.required<std::string>("path");
  auto& pool = args.state(app.db, "pool");
  Validation v = validate(pool, read_subjects_csv(path));
  if (!v.errors.empty())
    throw CommandError(fmt::format(
        "CSV has {} validation error(s); fix and re-preview before applying.", v.errors.size()));
  auto w = pool.writer();
  db::transaction(w.conn(), [&] {
    for (const ValidRow& r : v.valid_rows) {
      const auto& t = r.proposed.texts;
      auto or_null = [](const std::string& s) -> db::Value {
        if (s.empty()) return nullptr;
        return s;
      };
      // The unique index still guards a Person ID taken since the checks.
      db::execute(w.conn(),
                  "UPDATE subjects SET external_id = ?1, display_name = ?2, grade_or_year = ?3, "
                  "team_or_group = ?4, jersey_number = ?5, position = ?6, reference = ?7, "
                  "is_staff = ?8, updated_at = CURRENT_TIMESTAMP WHERE id = ?9",
                  {t[0], t[1], or_null(t[2]), or_null(t[3]), or_null(t[4]), or_null(t[5]),
                   or_null(t[6]), r.proposed.is_staff, r.record_id});
      if (w->changes() == 0)
        throw CommandError(fmt::format(
            "CSV update matched no rows for subject id {} (deleted while editing?)", r.record_id));
    }
  });
  return json{{"updated_count", v.valid_rows.size()}};
}

} // namespace

void register_subjects_csv(CommandTable& table) {
  table.add("subjects_export_csv", subjects_export_csv);
  table.add("subjects_import_csv_preview", subjects_import_csv_preview);
  table.add("subjects_import_csv_apply", subjects_import_csv_apply);
}

} // namespace lumora::people
