#pragma once
// Writing CSV records for spreadsheets: comma separator, LF line ends, a field
// quoted only when it holds a comma, a double quote, a CR or an LF, or starts
// or ends with white space (quotes doubled), and a guard for cells a
// spreadsheet would run as a formula.
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

// Appends one record and its LF.
void csv_append_record(std::string& out, const std::vector<std::string_view>& fields);

// A cell that starts with "=", "+", "-", "@", a tab or a CR behind any number
// of "'" gets one more leading "'"; csv_unguard_cell takes exactly that one
// off again, so every value comes back as it left.
std::string csv_guard_cell(std::string_view value);
std::string csv_unguard_cell(std::string value);

} // namespace lumora
