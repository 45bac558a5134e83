/*
 * Turns a picked file into one list of import rows, whichever format it came in. The path's ending
 * selects the workbook reader or the text route, where the text is checked as UTF-8, cut into
 * lines and split at a separator judged from the first lines. Both routes end in the same table of
 * strings, whose first row decides whether columns are found by header or by position. Header
 * cells are compared through a normalised key, so the alias lists must hold text in that form. The
 * JSON functions then shape the result for the caller.
 */
#include "commands/roster/import_reader.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "commands/roster/workbook_reader.hpp"
#include "core/csv_write.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "db/record_json.hpp"

namespace lumora::roster_import {

using std::optional;
using std::string;
using std::string_view;

// All twelve keys are set for each row, whichever cells were found, and cols is an array even when
// it is empty.
json to_json(const ImportRow& row) {
  json j = json::object();
  j["shortcode"] = db::json_value(row.shortcode);
  j["name"] = db::json_value(row.name);
  j["first_name"] = db::json_value(row.first_name);
  j["last_name"] = db::json_value(row.last_name);
  j["jersey"] = db::json_value(row.jersey);
  j["position"] = db::json_value(row.position);
  j["team"] = db::json_value(row.team);
  j["conf"] = db::json_value(row.conf);
  j["league"] = db::json_value(row.league);
  j["prefix"] = db::json_value(row.prefix);
  j["suffix"] = db::json_value(row.suffix);
  j["cols"] = row.cols;
  return j;
}

json to_json(const RosterImport& import) {
  json j = json::object();
  j["source_kind"] = import.source_kind;
  j["headers"] = import.headers;
  json rows = json::array();
  for (const ImportRow& r : import.rows)
    rows.push_back(to_json(r));
  j["rows"] = std::move(rows);
  j["delimiter"] = db::json_value(import.delimiter);
  return j;
}

namespace {

constexpr string_view kBom = "\xEF\xBB\xBF";

// The comparison is exact, so the caller lower-cases the text first.
bool ends_with_any(string_view text, std::initializer_list<string_view> suffixes) {
  for (string_view s : suffixes)
    if (text.ends_with(s)) return true;
  return false;
}

// Works byte by byte and serves only to compare file endings; header text goes through lower_case
// instead. The cast to unsigned char is needed because tolower is undefined for negative values,
// which bytes above 127 can be where char is signed.
string ascii_lower(string_view text) {
  string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A quoted stretch may start mid-cell; two quotes inside one stand for one.
std::vector<string> split_quoted_line(string_view line, char delimiter) {
  // Starting with one cell makes an empty line give one empty cell. For example a,"b ""x"", c",d
  // gives three cells, the middle one being b "x", c, since the comma after it is still quoted. A
  // quote that is never closed takes the rest of the line into its cell without an error.
  std::vector<string> cells(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"') {
          cells.back() += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        cells.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == delimiter) {
      cells.emplace_back();
    } else {
      cells.back() += c;
    }
  }
  return cells;
}

// Only a line with a quote needs the slower scan. Otherwise n separators give n + 1 cells, and a
// trailing one gives an empty last cell: "a,b," becomes a, b and an empty string.
std::vector<string> split_line(string_view line, char delimiter) {
  if (line.find('"') != string_view::npos) return split_quoted_line(line, delimiter);
  std::vector<string> cells;
  for (;;) {
    std::size_t at = line.find(delimiter);
    cells.emplace_back(line.substr(0, at));
    if (at == string_view::npos) return cells;
    line.remove_prefix(at + 1);
  }
}

// A blank cell becomes none, so later code cannot tell it from a column that is not there.
optional<string> trimmed_or_null(string_view cell) {
  string_view t = trim_unicode_white_space(cell);
  if (t.empty()) return std::nullopt;
  return string(t);
}

// #12, # 12 and (12) all give 12.
optional<string> clean_jersey(string_view cell) {
  // The # goes before the brackets, so "#(12)" gives 12 but "(#12)" gives #12. What remains stays
  // text, so 07 keeps its zero, and a lone # or () gives none.
  string_view t = trim_unicode_white_space(cell);
  if (t.starts_with('#')) t = trim_unicode_white_space(t.substr(1));
  // The length test also keeps front and back from being called on an empty view, which a lone #
  // leaves here.
  if (t.size() >= 2 && t.front() == '(' && t.back() == ')')
    t = trim_unicode_white_space(t.substr(1, t.size() - 2));
  if (t.empty()) return std::nullopt;
  return string(t);
}

// The values index the array that find_columns returns, and kFieldCount gives its size, so it must
// stay last and the others must run from zero without gaps.
enum Field {
  kShortcode,
  kName,
  kFirstName,
  kLastName,
  kJersey,
  kPosition,
  kTeam,
  kConf,
  kLeague,
  kPrefix,
  kSuffix,
  kFieldCount
};

struct Alias {
  Field field;
  std::initializer_list<string_view> keys;
};

// "#" alone is matched before keying (it would key to nothing); posquarterback
// names the position only where no plainer position header exists.
const std::array<Alias, kFieldCount> kAliases = {{
    {kShortcode, {"id", "key", "code", "abbr", "shortcode"}},
    {kName, {"name", "player", "fullname", "displayname"}},
    {kFirstName, {"first", "firstname", "givenname"}},
    {kLastName, {"last", "lastname", "surname", "familyname"}},
    {kJersey, {"no", "num", "jersey", "number", "number12", "jerseynumber"}},
    {kPosition, {"pos", "posqb", "position"}},
    {kTeam, {"team", "club", "school", "teamname", "teamorgroup"}},
    {kConf, {"conf", "division", "conference"}},
    {kLeague, {"league"}},
    {kPrefix, {"prefix"}},
    {kSuffix, {"suffix"}},
}};

// Header cells that name a column no field takes, so a people file exported
// by this app, or a school's roster sheet, still reads as having a header.
constexpr std::array<string_view, 10> kKnownColumnKeys = {
    "recordid", "personid",  "gradeoryear", "grade", "year",
    "class",    "reference", "isstaff",     "staff", "notes"};

// One of these keys after the first column, with a shortcode header in the first, makes
// import_from_table read the rows by position. Some are field aliases too: posqb and number12
// still locate the position and jersey.
constexpr std::array<string_view, 13> kCodeSetMarkers = {
    "columnb",   "columnc",   "columnd",   "columne",   "columnf",      "posqb",         "number12",
    "longform1", "longform2", "longform3", "longform4", "customformat", "posquarterback"};

bool is_one_of(string_view key, std::initializer_list<string_view> keys) {
  for (string_view k : keys)
    if (k == key) return true;
  return false;
}

// The column of each field, leftmost first; none where no header names it.
std::array<optional<std::size_t>, kFieldCount> find_columns(const std::vector<string>& header) {
  std::array<optional<std::size_t>, kFieldCount> columns;
  for (std::size_t c = 0; c < header.size(); ++c) {
    const bool hash = trim_unicode_white_space(header[c]) == "#";
    const string key = header_key(header[c]);
    for (const Alias& a : kAliases) {
      // A field already found is left alone, which is what makes the leftmost of two matching
      // headers win.
      if (columns[a.field]) continue;
      if (is_one_of(key, a.keys) || (a.field == kJersey && hash)) columns[a.field] = c;
    }
  }
  // This runs as a second pass so that a plainer position header wins even when it stands to the
  // right of this one.
  if (!columns[kPosition]) {
    for (std::size_t c = 0; c < header.size(); ++c)
      if (header_key(header[c]) == "posquarterback") {
        columns[kPosition] = c;
        break;
      }
  }
  return columns;
}

// Two cells that name columns make a header; one could be a coincidence of a data row.
bool names_columns(const std::vector<string>& row) {
  // Cells are counted, not distinct columns, so two cells that both read "Name" are enough.
  int named = 0;
  for (const string& cell : row) {
    const string key = header_key(cell);
    bool known = trim_unicode_white_space(cell) == "#" || key == "posquarterback";
    for (const Alias& a : kAliases)
      known = known || is_one_of(key, a.keys);
    for (string_view k : kKnownColumnKeys)
      known = known || key == k;
    if (known && ++named == 2) return true;
  }
  return false;
}

// Blank cells stay as empty strings so that index 0 is always column B. A short row gives fewer
// entries: four cells give three.
std::vector<string> value_cols(const std::vector<string>& row) {
  std::vector<string> cols;
  for (std::size_t c = 1; c < row.size() && c <= 5; ++c)
    cols.emplace_back(trim_unicode_white_space(row[c]));
  return cols;
}

// Reads column A as the shortcode and column B as the name, and keeps B to F in cols. A blank B
// leaves the name unset.
ImportRow positional_row(const std::vector<string>& row) {
  ImportRow r;
  if (!row.empty()) r.shortcode = trimmed_or_null(row[0]);
  r.cols = value_cols(row);
  if (!r.cols.empty() && !r.cols[0].empty()) r.name = r.cols[0];
  return r;
}

[[noreturn]] void read_failed(const std::filesystem::path& path, string_view why) {
  throw CommandError(fmt::format("read {}: {}", path_text(path), why));
}

string read_text_file(const std::filesystem::path& path) {
  string bytes;
  try {
    bytes = read_user_file(path, kMaxImportBytes);
  } catch (const UserFileError& e) {
    // A non-zero error number is told in the system's words; otherwise the exception's own text is
    // used.
    if (e.error_number() != 0) read_failed(path, std::generic_category().message(e.error_number()));
    read_failed(path, e.what());
  }
  if (!is_valid_utf8(bytes)) read_failed(path, "stream did not contain valid UTF-8");
  // Spreadsheet programs write a byte-order mark; left in, it would hide in
  // the first header or shortcode.
  if (string_view(bytes).starts_with(kBom)) bytes.erase(0, kBom.size());
  return bytes;
}

} // namespace

// Gives "firstname" for "First Name" and "number12" for "Number (#12)". A cell of signs alone,
// such as "#", gives an empty key, so callers test for that header separately.
string header_key(string_view cell) {
  const string lowered = lower_case(trim_unicode_white_space(cell));
  string key;
  const auto* s = reinterpret_cast<const uint8_t*>(lowered.data());
  const auto length = static_cast<int32_t>(lowered.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c = 0;
    // Moves i past the whole character, so the bytes from start to i are one code point and a
    // letter of several bytes is copied uncut.
    U8_NEXT(s, i, length, c);
    if (c < 0) continue; // lower_case leaves no invalid sequence; skip one if it did
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0)
      key.append(lowered, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
  return key;
}

namespace {

// How many of the first lines a separator is judged on.
constexpr std::size_t kDelimiterSampleLines = 20;

// The first line counts most: if only one separator splits it, that one wins whatever the other
// lines hold. If both do, agreement decides. With "Doe, Jane[TAB]Reds" above "Li[TAB]Blues", TAB
// gives two cells on both lines, while a comma gives two and then one, so TAB wins by 2 to 1.
char choose_delimiter(const std::vector<string_view>& lines) {
  struct Fit {
    std::size_t header_cells = 0;
    std::size_t agreeing = 0; // sampled lines with as many cells as the first
  };
  const auto fit = [&](char delimiter) {
    Fit f;
    const std::size_t n = std::min(lines.size(), kDelimiterSampleLines);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t cells = split_line(lines[i], delimiter).size();
      if (i == 0) f.header_cells = cells;
      if (cells == f.header_cells) ++f.agreeing;
    }
    return f;
  };
  const Fit tab = fit('\t'), comma = fit(',');
  const bool tab_splits = tab.header_cells > 1, comma_splits = comma.header_cells > 1;
  if (tab_splits != comma_splits) return tab_splits ? '\t' : ',';
  if (!tab_splits) return ','; // one column either way
  // Names hold commas ("Doe, Jane") far more often than a comma file holds a TAB.
  if (tab.agreeing != comma.agreeing) return tab.agreeing > comma.agreeing ? '\t' : ',';
  return '\t';
}

} // namespace

Table split_delimited_text(string_view text) { return split_delimited(text).cells; }

// The lines are views into the caller's text, which must stay alive until the call returns; the
// cells are copies. Lines are cut before quotes are looked at, so a quoted stretch cannot run over
// a line break.
DelimitedText split_delimited(string_view text) {
  std::vector<string_view> lines;
  for (;;) {
    std::size_t at = text.find('\n');
    string_view line = text.substr(0, at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Trimming serves only the blank test. The line is kept whole, since cutting a leading TAB
    // would shift its cells one column left. A line of lone commas is not blank and becomes a row
    // of empty cells.
    if (!trim_unicode_white_space(line).empty()) lines.push_back(line);
    if (at == string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  if (lines.empty()) throw CommandError("file is empty");
  DelimitedText out;
  out.delimiter = choose_delimiter(lines);
  out.cells.reserve(lines.size());
  for (string_view line : lines)
    out.cells.push_back(split_line(line, out.delimiter));
  return out;
}

RosterImport import_from_table(const Table& table, string source_kind) {
  RosterImport out;
  out.source_kind = std::move(source_kind);
  // Gives the reference below something to bind to when the table is empty; the result then has no
  // rows and no headers.
  const std::vector<string> empty_row;
  const std::vector<string>& first = table.empty() ? empty_row : table[0];
  const auto columns = find_columns(first);

  // Without a header the first row is data too, so all rows are read by position and headers stays
  // empty.
  if (!columns[kShortcode] && !names_columns(first)) {
    for (const auto& row : table)
      out.rows.push_back(positional_row(row));
    return out;
  }

  // These keep their spaces and signs, unlike the lookup keys: "First Name" is listed as "first
  // name".
  for (const string& cell : first)
    out.headers.push_back(lower_case(trim_unicode_white_space(cell)));

  bool code_set = false;
  // Comparing with 0u is false when no shortcode column was found, so only a shortcode in the
  // first column passes.
  if (columns[kShortcode] == 0u && first.size() >= 2) {
    for (std::size_t c = 1; c < first.size() && !code_set; ++c) {
      const string key = header_key(first[c]);
      for (string_view marker : kCodeSetMarkers)
        code_set = code_set || key == marker;
    }
  }

  for (std::size_t i = 1; i < table.size(); ++i) {
    const auto& row = table[i];
    auto cell = [&](Field f) -> optional<string> {
      // Rows may be shorter than the header; a cell past the end counts as missing.
      if (!columns[f] || *columns[f] >= row.size()) return std::nullopt;
      if (f == kJersey) return clean_jersey(row[*columns[f]]);
      return trimmed_or_null(row[*columns[f]]);
    };
    ImportRow r;
    if (code_set) {
      // Position gives the shortcode, name and cols, and a filled name column then replaces the
      // name. Under Code, Column B, Name, the row 7, Smith, Jo Smith is named Jo Smith; with its
      // last cell blank it stays Smith.
      r = positional_row(row);
      if (auto name = cell(kName)) r.name = std::move(name);
    } else {
      r.shortcode = cell(kShortcode);
      r.name = cell(kName);
      r.prefix = cell(kPrefix);
      r.suffix = cell(kSuffix);
    }
    r.first_name = cell(kFirstName);
    r.last_name = cell(kLastName);
    r.jersey = cell(kJersey);
    r.position = cell(kPosition);
    r.team = cell(kTeam);
    r.conf = cell(kConf);
    r.league = cell(kLeague);
    out.rows.push_back(std::move(r));
  }
  return out;
}

RosterImport read_roster_import(const std::filesystem::path& path) {
  const string shown = path_text(path);
  if (path.empty()) throw CommandError("import path is empty");
  const string lower = ascii_lower(path.native());
  // The lower-cased copy is only for choosing the reader; the file is opened by the path as given.
  // ".xlsx" and ".xlsm" do not end in ".xls", so only the plain ending selects Biff.
  if (ends_with_any(lower, {".xlsx", ".xls", ".xlsm"})) {
    Sheet sheet = read_first_sheet(path, lower.ends_with(".xls") ? WorkbookFormat::Biff
                                                                 : WorkbookFormat::OfficeOpenXml);
    return import_from_table(sheet.rows, "xlsx");
  }
  if (ends_with_any(lower, {".tsv", ".csv", ".txt"})) {
    // The ending does not settle the separator: a .csv file split by TABs is read as such. Guards
    // come off after splitting and before the header is examined.
    DelimitedText text = split_delimited(read_text_file(path));
    // Cells this app's exports guarded against formulas read back as they were.
    for (auto& row : text.cells)
      for (string& cell : row)
        cell = csv_unguard_cell(std::move(cell));
    RosterImport out = import_from_table(text.cells, "tsv");
    // Set here because import_from_table sees only cells and cannot know how they were split.
    out.delimiter = text.delimiter == '\t' ? "tab" : "comma";
    return out;
  }
  throw CommandError(
      fmt::format("unsupported file type: {} (expected .tsv, .csv, .xlsx, .xls)", shown));
}

} // namespace lumora::roster_import
