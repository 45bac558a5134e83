#pragma once
// Reading a roster or code list that the user picked: a delimited text file
// (.csv, .tsv, .txt) or the first sheet of a workbook (.xlsx, .xlsm, .xls),
// answered in one shape whatever the file's layout. Failures throw
// CommandError with the texts the import dialogs show after their prefix.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace lumora::roster_import {

using Table = std::vector<std::vector<std::string>>;

struct ImportRow {
  std::optional<std::string> shortcode;
  std::optional<std::string> name;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> jersey;
  std::optional<std::string> position;
  std::optional<std::string> team;
  std::optional<std::string> conf;
  std::optional<std::string> league;
  std::optional<std::string> prefix;
  std::optional<std::string> suffix;
  std::vector<std::string> cols; // columns B to F, trimmed
};

struct RosterImport {
  std::string source_kind; // "tsv" or "xlsx"
  std::vector<std::string> headers;
  std::vector<ImportRow> rows;
  // How a text file was split, so the dialog can say CSV or TSV; none for a workbook.
  std::optional<std::string> delimiter; // "comma" or "tab"
};

json to_json(const ImportRow& row);
json to_json(const RosterImport& import);

// The largest file read: far beyond any roster, short of exhausting memory.
inline constexpr std::uint64_t kMaxImportBytes = 64ull << 20;

RosterImport read_roster_import(const std::filesystem::path& path);

struct DelimitedText {
  Table cells;
  char delimiter = ',';
};

// The cells of UTF-8 text: lines at LF (a CR before it dropped), blank lines
// skipped; a double quote starts a quoted stretch anywhere in a cell. The
// separator is the one, TAB or comma, that splits the first lines into the
// same number of cells (more than one), outside quoted stretches; TAB when
// both do. Throws CommandError "file is empty" when no line is left.
DelimitedText split_delimited(std::string_view text);
Table split_delimited_text(std::string_view text);

// A header cell as a lookup key: trimmed, lower-cased, letters and digits only.
std::string header_key(std::string_view cell);

// The rows of a table whose first row may name the columns: it does when one
// of its cells names the shortcode, or when two or more name known columns
// (the usual roster headers and the people file's own column names).
RosterImport import_from_table(const Table& table, std::string source_kind);

} // namespace lumora::roster_import
