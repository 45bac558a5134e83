#pragma once
// The shapes of a typed query: one row, list, map, execute and transaction.
// Each prepares its statement, binds the parameters (count checked), steps and
// maps rows, and finalises the statement before it returns.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "db/sqlite.hpp"

namespace lumora::db {

template <class Map> using Mapped = std::invoke_result_t<Map&, const Row&>;

// "?,?,?" for n values; an IN list of n parameters numbered 1..n.
std::string placeholders(std::size_t n);

// Builds a text with a generated IN list: {0} in sql_template becomes n plain
// "?" (parameters 1..n) and {1} the number n+1 of the parameter after the list,
// e.g. "SELECT x FROM t WHERE id IN ({0}) AND k = ?{1}".
std::string in_list_sql(std::string_view sql_template, std::size_t n);

// Runs SELECT; maps the first row, nothing when there is none (not an error).
template <class Map>
std::optional<Mapped<Map>> query_one(Connection& conn, std::string_view sql, const Params& params,
                                     Map&& map) {
  Statement stmt = conn.prepare(sql);
  stmt.bind(params);
  if (!stmt.step()) return std::nullopt;
  return map(stmt.row());
}

// The error of a read that needed a row and found none.
inline constexpr std::string_view kNoRowsText = "Query returned no rows";

// Like query_one, but a missing row is the error kNoRowsText.
template <class Map>
Mapped<Map> query_row(Connection& conn, std::string_view sql, const Params& params, Map&& map) {
  auto row = query_one(conn, sql, params, std::forward<Map>(map));
  if (!row) throw Error(std::string(kNoRowsText));
  return std::move(*row);
}

// The first column of the first row as T, e.g. a COUNT(*).
template <class T>
T query_scalar(Connection& conn, std::string_view sql, const Params& params = {}) {
  return query_row(conn, sql, params, [](const Row& r) { return r.get<T>(0); });
}

// Maps every row in order; the first row that fails to map fails the query.
template <class Map>
std::vector<Mapped<Map>> query_list(Connection& conn, std::string_view sql, const Params& params,
                                    Map&& map) {
  Statement stmt = conn.prepare(sql);
  stmt.bind(params);
  std::vector<Mapped<Map>> out;
  while (stmt.step())
    out.push_back(map(stmt.row()));
  return out;
}

// A list query over an IN list of values followed by trailing parameters. An
// empty list runs nothing and gives an empty result: such a text is never prepared.
template <class T, class Map>
std::vector<Mapped<Map>> query_list_in(Connection& conn, std::string_view sql_template,
                                       const std::vector<T>& values, const Params& trailing,
                                       Map&& map) {
  if (values.empty()) return {};
  Params params;
  params.add_all(values);
  for (const Value& v : trailing.values())
    params.add(v);
  return query_list(conn, in_list_sql(sql_template, values.size()), params, std::forward<Map>(map));
}

// Folds rows into a table keyed by the first column; a later row replaces an
// earlier one with the same key. map_value reads the rest of the row.
template <class K, class Map>
std::map<K, Mapped<Map>> query_map(Connection& conn, std::string_view sql, const Params& params,
                                   Map&& map_value) {
  Statement stmt = conn.prepare(sql);
  stmt.bind(params);
  std::map<K, Mapped<Map>> out;
  while (stmt.step()) {
    Row row = stmt.row();
    out.insert_or_assign(row.get<K>(0), map_value(row));
  }
  return out;
}

// Like query_map, but rows with the same key append to that key's list.
template <class K, class Map>
std::map<K, std::vector<Mapped<Map>>> query_multimap(Connection& conn, std::string_view sql,
                                                     const Params& params, Map&& map_value) {
  Statement stmt = conn.prepare(sql);
  stmt.bind(params);
  std::map<K, std::vector<Mapped<Map>>> out;
  while (stmt.step()) {
    Row row = stmt.row();
    out[row.get<K>(0)].push_back(map_value(row));
  }
  return out;
}

// One INSERT, UPDATE or DELETE. The number of changed rows is not checked;
// a statement that yields a row is refused.
void execute(Connection& conn, std::string_view sql, const Params& params = {});
// Runs a statement prepared once for many rows again with new parameters.
void execute(Statement& stmt, const Params& params);

// Runs body between begin_sql and COMMIT; on any failure (including COMMIT's)
// rolls back and rethrows the first error.
template <class F>
auto transaction_from(Connection& conn, std::string_view begin_sql, F&& body) -> decltype(body()) {
  execute(conn, begin_sql);
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      execute(conn, "COMMIT");
    } else {
      auto result = body();
      execute(conn, "COMMIT");
      return result;
    }
  } catch (...) {
    if (conn.in_transaction()) {
      try {
        execute(conn, "ROLLBACK");
      } catch (...) {
        // The first error is the one worth reporting.
      }
    }
    throw;
  }
}

template <class F> auto transaction(Connection& conn, F&& body) -> decltype(body()) {
  return transaction_from(conn, "BEGIN DEFERRED", std::forward<F>(body));
}

// BEGIN IMMEDIATE takes the write lock at once, so another process holding it
// means a wait on the busy timeout instead of a lock upgrade failing half-way.
template <class F> auto immediate_transaction(Connection& conn, F&& body) -> decltype(body()) {
  return transaction_from(conn, "BEGIN IMMEDIATE", std::forward<F>(body));
}

} // namespace lumora::db
