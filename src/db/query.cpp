/*
 * Builds the parameter lists for IN queries and runs statements that must not yield a row.
 */
#include "db/query.hpp"

#include <fmt/format.h>

namespace lumora::db {

std::string placeholders(std::size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += '?';
  }
  return out;
}

std::string in_list_sql(std::string_view sql_template, std::size_t n) {
  // For n = 3, {0} becomes "?,?,?" and {1} becomes 4.
  return fmt::format(fmt::runtime(sql_template), placeholders(n), n + 1);
}

void execute(Connection& conn, std::string_view sql, const Params& params) {
  Statement stmt = conn.prepare(sql);
  stmt.bind(params);
  if (stmt.step()) throw Error("Execute returned results - did you mean to call query?");
}

void execute(Statement& stmt, const Params& params) {
  // SQLite refuses new bindings on a statement that has been stepped and not reset.
  stmt.reset();
  stmt.bind(params);
  if (stmt.step()) throw Error("Execute returned results - did you mean to call query?");
}

} // namespace lumora::db
