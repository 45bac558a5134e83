/*
 * Builds CSV records in a caller's buffer and, separately, guards single cells against being read
 * as formulas. Writing a record does not guard its fields, so callers do that first.
 */
#include "core/csv_write.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace lumora {
namespace {

bool starts_formula(std::string_view value) {
  return !value.empty() &&
         std::string_view("+-=@\t\r").find(value.front()) != std::string_view::npos;
}

bool guarded_form(std::string_view value) {
  // A value of apostrophes alone has no other character to find; min then gives an empty tail
  // instead of letting substr throw.
  return starts_formula(value.substr(std::min(value.find_first_not_of('\''), value.size())));
}

} // namespace

void csv_append_record(std::string& out, const std::vector<std::string_view>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    std::string_view f = fields[i];
    // Readers that trim unquoted fields keep the white space of a quoted one.
    const bool edge_space = trim_unicode_white_space(f).size() != f.size();
    if (!edge_space && f.find_first_of(",\"\r\n") == std::string_view::npos) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
}

std::string csv_guard_cell(std::string_view value) {
  if (guarded_form(value)) return "'" + std::string(value);
  return std::string(value);
}

std::string csv_unguard_cell(std::string value) {
  // "''=1" loses one apostrophe, while "'abc" keeps its own because no formula follows it.
  if (!value.empty() && value.front() == '\'' && guarded_form(value)) value.erase(0, 1);
  return value;
}

} // namespace lumora
