#pragma once
// The schema a database must have at the latest version, written out by hand as
// data: one line per column, foreign key, unique constraint, index, CHECK.
#include <string_view>

namespace lumora::testing {

// Line forms (indented lines belong to the last "table"):
//   table <name>
//   col <name> <TYPE> [notnull] [pk=<n>] [autoincrement] [collate=<name>] [default=<rest of line>]
//   fk <column> -> <table>(<column>) <ON DELETE action>
//   unique (<col>, ...)                       a table or column UNIQUE constraint
//   index [unique] <name> (<key>, ...) [where <condition>]   keys may be expressions or "col DESC"
//   check <expression>                        a CHECK constraint, without "CHECK (...)"
std::string_view expected_schema_text();

} // namespace lumora::testing
