#include "schema_support.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <sqlite3.h>

#include "db/migrations.hpp"
#include "db/pool.hpp"

namespace lumora::testing {
namespace {

// Runs a query through the C API so that any storage class reads as text.
std::vector<std::vector<std::optional<std::string>>> raw_rows(db::Connection &conn,
                                                              const std::string &sql) {
  sqlite3_stmt *stmt = nullptr;
  // No tail pointer is passed, so only the first statement in the text is compiled and run.
  if (sqlite3_prepare_v2(conn.handle(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw db::Error(fmt::format("{}: {}", sqlite3_errmsg(conn.handle()), sql));
  }
  std::vector<std::vector<std::optional<std::string>>> out;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::vector<std::optional<std::string>> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(stmt, i)));
      }
    }
    out.push_back(std::move(row));
  }
  // The message is copied before sqlite3_finalize, because SQLite owns that buffer and later calls
  // may overwrite it. Throwing waits until the statement has been finalized.
  std::string error = rc == SQLITE_DONE ? "" : sqlite3_errmsg(conn.handle());
  sqlite3_finalize(stmt);
  if (!error.empty()) throw db::Error(fmt::format("{}: {}", error, sql));
  return out;
}

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// "(x)" -> "x": SQLite keeps a default as written, with or without parentheses.
std::string strip_parens(std::string s) {
  s = trim(s);
  // Removes one outer pair only: "(datetime('now'))" becomes "datetime('now')", and "((1))"
  // becomes "(1)". column_line applies this to both sides, so the description may write a default
  // either way.
  if (s.size() >= 2 && s.front() == '(' && s.back() == ')') return trim(s.substr(1, s.size() - 2));
  return s;
}

// Index of the parenthesis closing the one at `open`.
std::size_t matching_paren(std::string_view s, std::size_t open) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = open; i < s.size(); ++i) {
    char c = s[i];
    // A doubled quote inside a literal flips the flag twice and leaves it as it was. Parentheses
    // within literals are skipped: for "(a = ')')" with open 0 the result is 8, not 6.
    if (c == '\'') in_string = !in_string;
    if (in_string) continue;
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return i;
  }
  throw std::runtime_error(fmt::format("unbalanced parentheses in {}", s));
}

// Splits at commas outside parentheses and string literals, trimming each part. "a, coalesce(b,
// 'x,y') DESC" gives "a" and "coalesce(b, 'x,y') DESC". Empty input gives one empty part, not an
// empty list.
std::vector<std::string> split_top_level(std::string_view s) {
  std::vector<std::string> parts;
  int depth = 0;
  bool in_string = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\'') in_string = !in_string;
    if (in_string) continue;
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(trim(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  parts.push_back(trim(s.substr(start)));
  return parts;
}

// Changes bytes one for one, so the length stays the same and an offset found in the lowered copy
// is valid in the original. parse_index_sql and checks_of depend on this.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The cast is needed because std::isalnum is undefined for negative char values.
bool is_ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The key list and WHERE condition of a CREATE INDEX text.
struct IndexSql {
  std::vector<std::string> keys;
  // Empty when the index covers the whole table.
  std::string where;
};

// Searches the lowered copy but cuts from the original text. "CREATE INDEX ix ON t(a, lower(b))
// WHERE a > 0" gives the keys "a" and "lower(b)" and the condition "a > 0". Starting at " on "
// skips the index name.
IndexSql parse_index_sql(std::string_view sql) {
  std::string low = lower(std::string(sql));
  std::size_t on = low.find(" on ");
  std::size_t open = low.find('(', on);
  std::size_t close = matching_paren(sql, open);
  IndexSql out;
  out.keys = split_top_level(sql.substr(open + 1, close - open - 1));
  std::string rest = trim(sql.substr(close + 1));
  if (lower(rest).rfind("where", 0) == 0) out.where = trim(rest.substr(5));
  return out;
}

// The contents of every CHECK (...) of a CREATE TABLE text.
std::vector<std::string> checks_of(std::string_view sql) {
  std::vector<std::string> out;
  std::string low = lower(std::string(sql));
  for (std::size_t at = low.find("check"); at != std::string::npos;
       at = low.find("check", at + 5)) {
    // Passes over names that merely end in the word, such as "precheck". The test for "(" below
    // does the same for names that begin with it, such as "checked".
    if (at > 0 && is_ident_char(low[at - 1])) continue;
    std::size_t open = low.find_first_not_of(" \t\r\n", at + 5);
    if (open == std::string::npos || low[open] != '(') continue;
    std::size_t close = matching_paren(sql, open);
    out.push_back(normalise_sql(sql.substr(open + 1, close - open - 1)));
  }
  return out;
}

// One table as canonical text lines, so both sides compare line by line.
struct TableShape {
  std::vector<std::string> columns; // in table order
  std::set<std::string> others;     // fks, uniques, indexes, checks
};

// Flags are written in a fixed order, so the description may list them in any order. Type and
// default keep their case and inner spacing, so those must match exactly.
std::string column_line(const std::string &name, const std::string &type, bool notnull, int pk,
                        bool autoinc, const std::string &collate,
                        const std::optional<std::string> &dflt) {
  std::string line = fmt::format("col {} {}", name, type);
  if (notnull) line += " notnull";
  // pk is the column's 1-based place in the primary key, 0 when it has none. A two-column key
  // therefore shows pk=1 and pk=2.
  if (pk) line += fmt::format(" pk={}", pk);
  if (autoinc) line += " autoincrement";
  // BINARY is SQLite's default collation and is left out, so the description needs to name only
  // other ones.
  if (lower(collate) != "binary") line += " collate=" + lower(collate);
  if (dflt) line += " default=" + strip_parens(*dflt);
  return line;
}

std::string keys_text(const std::vector<std::string> &keys) {
  std::string out;
  for (const auto &k : keys) {
    if (!out.empty()) out += ",";
    out += normalise_sql(k);
  }
  return out;
}

// The name is kept as written, while keys and condition are normalised, so spacing, case and
// identifier quotes in them make no difference.
std::string index_line(const std::string &name, bool unique, const std::vector<std::string> &keys,
                       const std::string &where) {
  std::string line = fmt::format("index {}{} ({})", unique ? "unique " : "", name, keys_text(keys));
  if (!where.empty()) line += " where " + normalise_sql(where);
  return line;
}

std::map<std::string, TableShape> parse_expected(std::string_view text) {
  std::map<std::string, TableShape> tables;
  TableShape *cur = nullptr;
  std::istringstream in{std::string(text)};
  std::string raw;
  while (std::getline(in, raw)) {
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "table") {
      std::string name;
      words >> name;
      // Map elements do not move when others are inserted, so the pointer stays valid. Naming a
      // table a second time continues its existing entry.
      cur = &tables[name];
      continue;
    }
    if (!cur) throw std::runtime_error("expected schema: line before any table: " + line);
    if (kind == "col") {
      std::string head = line;
      std::optional<std::string> dflt;
      // The default must come last, since everything after the 9 characters of " default=" belongs
      // to it, spaces included. "col n INTEGER notnull default=0" splits into "col n INTEGER
      // notnull" and "0".
      if (auto at = line.find(" default="); at != std::string::npos) {
        dflt = line.substr(at + 9);
        head = line.substr(0, at);
      }
      std::istringstream parts(head);
      std::string skip, name, type, word;
      parts >> skip >> name >> type;
      bool notnull = false, autoinc = false;
      int pk = 0;
      std::string collate = "BINARY";
      while (parts >> word) {
        if (word == "notnull")
          notnull = true;
        else if (word == "autoincrement")
          autoinc = true;
        else if (word.rfind("pk=", 0) == 0)
          pk = std::stoi(word.substr(3));
        else if (word.rfind("collate=", 0) == 0)
          collate = word.substr(8);
        else
          throw std::runtime_error("expected schema: unknown word in " + line);
      }
      cur->columns.push_back(column_line(name, type, notnull, pk, autoinc, collate, dflt));
    } else if (kind == "fk") {
      std::string from, arrow, target, action;
      words >> from >> arrow >> target;
      std::getline(words, action);
      cur->others.insert(fmt::format("fk {} -> {} on delete {}", from, target, trim(action)));
    } else if (kind == "unique") {
      std::size_t open = line.find('(');
      std::size_t close = matching_paren(line, open);
      auto keys = split_top_level(std::string_view(line).substr(open + 1, close - open - 1));
      cur->others.insert(fmt::format("unique ({})", keys_text(keys)));
    } else if (kind == "index") {
      std::string name;
      words >> name;
      // The first word after "index" is either the flag or the name itself. A space must separate
      // the name from "(", or the key list would be read as part of the name.
      bool unique = name == "unique";
      if (unique) words >> name;
      std::size_t open = line.find('(');
      std::size_t close = matching_paren(line, open);
      auto keys = split_top_level(std::string_view(line).substr(open + 1, close - open - 1));
      std::string rest = trim(std::string_view(line).substr(close + 1));
      // The keyword must be lower case here; the condition after it is normalised by index_line.
      std::string where = rest.rfind("where ", 0) == 0 ? rest.substr(6) : "";
      cur->others.insert(index_line(name, unique, keys, where));
    } else if (kind == "trigger") {
      std::string name;
      words >> name;
      cur->others.insert("trigger " + name);
    } else if (kind == "using") {
      // Holds a virtual table's module and arguments. Such a table gets no "col" lines, because
      // read_actual does not read its columns.
      cur->others.insert("using " + normalise_sql(line.substr(6)));
    } else if (kind == "check") {
      cur->others.insert("check " + normalise_sql(line.substr(6)));
    } else {
      throw std::runtime_error("expected schema: unknown line " + line);
    }
  }
  return tables;
}

std::map<std::string, TableShape> read_actual(db::Connection &conn,
                                              std::vector<std::string> &differences) {
  std::map<std::string, TableShape> tables;
  for (const auto &r : raw_rows(conn, "SELECT type, name, tbl_name, sql FROM sqlite_master")) {
    const std::string &type = *r[0];
    if (type == "trigger") {
      // Filed under the table the trigger fires on (tbl_name), creating that entry if the table
      // loop below has not reached it yet. Only the name is compared, not the body.
      tables[*r[2]].others.insert("trigger " + *r[1]);
    } else if (type != "table" && type != "index") {
      differences.push_back(fmt::format("unexpected {} {}", type, *r[1]));
    }
  }
  // A virtual table's own tables are its module's business; its arguments are ours.
  for (const auto &r : raw_rows(conn, "SELECT m.name, m.sql, l.type FROM sqlite_master m JOIN "
                                      "pragma_table_list l ON l.name = m.name AND l.schema = "
                                      "'main' WHERE m.type = 'table' AND m.name NOT IN "
                                      "('sqlite_sequence', 'sqlite_stat1')")) {
    const std::string name = *r[0];
    const std::string sql = *r[1];
    const std::string &kind = *r[2];
    if (kind == "shadow") continue;
    TableShape &shape = tables[name];
    if (kind == "virtual") {
      const auto using_at = normalise_sql(sql).find("using");
      // With spaces gone, the text reads like "createvirtualtablesongsusingfts5(title)", and
      // cutting after "using" leaves "fts5(title)", the form parse_expected produces.
      shape.others.insert("using " + normalise_sql(sql).substr(using_at + 5));
      continue;
    }
    for (const auto &c : raw_rows(conn, fmt::format("PRAGMA table_info(\"{}\")", name))) {
      const char *declared = nullptr;
      const char *collation = nullptr;
      int notnull = 0, pk = 0, autoinc = 0;
      if (sqlite3_table_column_metadata(conn.handle(), "main", name.c_str(), c[1]->c_str(),
                                        &declared, &collation, &notnull, &pk,
                                        &autoinc) != SQLITE_OK) {
        throw db::Error(sqlite3_errmsg(conn.handle()));
      }
      shape.columns.push_back(column_line(*c[1], *c[2], *c[3] == "1", std::stoi(*c[5]),
                                          autoinc != 0, collation ? collation : "BINARY", c[4]));
    }
    for (const auto &f : raw_rows(conn, fmt::format("PRAGMA foreign_key_list(\"{}\")", name))) {
      // id, seq, table, from, to, on_update, on_delete, match
      std::string line =
          fmt::format("fk {} -> {}({}) on delete {}", *f[3], *f[2], f[4].value_or("?"), *f[6]);
      if (*f[5] != "NO ACTION") line += " on update " + *f[5];
      if (*f[7] != "NONE") line += " match " + *f[7];
      shape.others.insert(line);
    }
    for (const auto &ix : raw_rows(conn, fmt::format("PRAGMA index_list(\"{}\")", name))) {
      // seq, name, unique, origin, partial
      const std::string ix_name = *ix[1];
      const bool unique = *ix[2] == "1";
      const std::string origin = *ix[3];
      // The primary key is already covered by the pk= marks on the columns.
      if (origin == "pk") continue;
      std::vector<std::string> keys;
      auto info = raw_rows(conn, fmt::format("PRAGMA index_xinfo(\"{}\")", ix_name));
      std::optional<IndexSql> parsed;
      // Only origin "c", an explicit CREATE INDEX, has SQL text; sqlite_master stores NULL for the
      // indexes SQLite makes itself. The temporary rows live until the full expression ends, and
      // IndexSql holds its own copies.
      if (origin == "c") {
        parsed = parse_index_sql(*raw_rows(
            conn, fmt::format("SELECT sql FROM sqlite_master WHERE name = '{}'", ix_name))[0][0]);
      }
      for (const auto &k : info) {
        // seqno, cid, name, desc, coll, key
        if (*k[5] != "1") continue;
        if (*k[1] == "-2") {
          // An expression: index_xinfo names no column, so take it from the index's text.
          keys.push_back(parsed ? parsed->keys.at(std::stoul(*k[0])) : "?expr");
        } else {
          keys.push_back(*k[2] + (*k[3] == "1" ? " DESC" : ""));
        }
      }
      if (origin == "u") {
        // Compared by columns alone, since SQLite generates the name of a constraint's index.
        shape.others.insert(fmt::format("unique ({})", keys_text(keys)));
      } else {
        // Only origin "c" gets this far, so parsed holds a value. Checking the condition against
        // SQLite's own partial flag exposes a WHERE clause that parse_index_sql failed to pick up.
        if ((*ix[4] == "1") != !parsed->where.empty()) {
          differences.push_back(
              fmt::format("{}: partial flag of {} disagrees with its text", name, ix_name));
        }
        shape.others.insert(index_line(ix_name, unique, keys, parsed->where));
      }
    }
    for (const auto &check : checks_of(sql))
      shape.others.insert("check " + check);
  }
  return tables;
}

} // namespace

// version counts migrations from the start of the list: 3 passes the first three to db::migrate, 0
// passes none. It must lie between 0 and the length of the list.
db::Connection open_at_version(const std::filesystem::path &file, int version) {
  db::Connection conn = db::Connection::open(file, db::Connection::Mode::ReadWrite);
  db::migrate(conn, db::app_migrations().first(static_cast<std::size_t>(version)));
  return conn;
}

void migrate_to_latest(db::Connection &conn) { db::migrate(conn, db::app_migrations()); }

void exec(db::Connection &conn, const std::string &sql) { conn.exec_script(sql); }

// Joins the columns of each row with "|", so (1, NULL, 'a') reads "1|NULL|a". A SQL NULL and the
// text 'NULL' look the same in the result.
std::vector<std::string> rows(db::Connection &conn, const std::string &sql) {
  std::vector<std::string> out;
  for (const auto &r : raw_rows(conn, sql)) {
    std::string line;
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (i) line += "|";
      line += r[i].value_or("NULL");
    }
    out.push_back(line);
  }
  return out;
}

// Throws unless the query gives exactly one row, so an empty result cannot pass for an empty
// value. Several columns come back joined by "|", as in rows.
std::string value(db::Connection &conn, const std::string &sql) {
  auto r = rows(conn, sql);
  if (r.size() != 1) throw std::runtime_error(fmt::format("{} rows from {}", r.size(), sql));
  return r[0];
}

std::int64_t count(db::Connection &conn, const std::string &table) {
  return std::stoll(value(conn, fmt::format("SELECT COUNT(*) FROM \"{}\"", table)));
}

// The name must match in case. Virtual tables count, as sqlite_master lists them as 'table'; views
// do not.
bool table_exists(db::Connection &conn, const std::string &table) {
  return value(conn, fmt::format("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                                 "name = '{}'",
                                 table)) == "1";
}

// Drops whitespace and identifier quotes and lowers the rest, so "Name" COLLATE NOCASE becomes
// namecollatenocase. The result serves for comparison only and is no longer valid SQL. Single
// quotes stay, which keeps literals distinct from identifiers.
std::string normalise_sql(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '`' || c == '[' ||
        c == ']') {
      continue;
    }
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// An empty result means the schema matches. A malformed description or a failing query throws
// instead of being listed as a difference.
std::vector<std::string> schema_differences(db::Connection &conn, std::string_view expected_text) {
  std::vector<std::string> diffs;
  auto expected = parse_expected(expected_text);
  auto actual = read_actual(conn, diffs);
  for (const auto &[name, want] : expected) {
    auto it = actual.find(name);
    if (it == actual.end()) {
      diffs.push_back("missing table " + name);
      // One message stands for the whole table; its columns and constraints are not listed one by
      // one.
      continue;
    }
    const TableShape &got = it->second;
    std::size_t n = std::max(want.columns.size(), got.columns.size());
    // Columns are compared by position, because their order is part of the schema. With a, b, c
    // wanted and a, c found, column 2 reports b against c, and column 3 reports c against
    // "(none)".
    for (std::size_t i = 0; i < n; ++i) {
      std::string w = i < want.columns.size() ? want.columns[i] : "(none)";
      std::string g = i < got.columns.size() ? got.columns[i] : "(none)";
      if (w != g) diffs.push_back(fmt::format("{} column {}: want {} | got {}", name, i + 1, w, g));
    }
    for (const auto &line : want.others) {
      if (!got.others.count(line)) diffs.push_back(fmt::format("{}: missing {}", name, line));
    }
    for (const auto &line : got.others) {
      if (!want.others.count(line)) diffs.push_back(fmt::format("{}: unexpected {}", name, line));
    }
  }
  // The loop above visits only expected tables, so extra ones in the database need this second
  // pass.
  for (const auto &[name, shape] : actual) {
    if (!expected.count(name)) diffs.push_back("unexpected table " + name);
  }
  return diffs;
}

} // namespace lumora::testing
