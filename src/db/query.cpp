#include "db/query.hpp"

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

void execute(Connection& conn, std::string_view sql, const Params& params) {
  Statement stmt = conn.prepare(sql);
  stmt.bind(params);
  if (stmt.step()) throw Error("Execute returned results - did you mean to call query?");
}

} // namespace lumora::db
