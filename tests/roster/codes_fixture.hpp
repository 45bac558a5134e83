#pragma once
// Every roster command behind the dispatcher over a migrated database, for the
// code set, binding, shotmark and import tests. Rows other commands own are
// made in SQL.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/command_table.hpp"
#include "commands/roster/roster.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"

namespace lumora::roster_codes_test {

class RosterCodesTest : public lumora::testing::CommandDbTest {
protected:
  RosterCodesTest() : CommandDbTest([](CommandTable& t) { register_roster(t); }) {}

  // One statement on the writer; returns the row id of an insert.
  std::int64_t sql(const std::string& statement, const db::Params& params = {}) {
    auto w = h.app.db->writer();
    db::execute(w.conn(), statement, params);
    return w->last_insert_rowid();
  }
  std::int64_t make_roster(const std::string& name) {
    return sql("INSERT INTO rosters (name) VALUES (?1)", {name});
  }
  std::int64_t make_version(std::int64_t roster_id) {
    return sql("INSERT INTO roster_versions (roster_id) VALUES (?1)", {roster_id});
  }
  std::int64_t code_set(const std::string& name, const json& extra = json::object()) {
    json input{{"name", name}, {"column_count", 3}};
    input.update(extra);
    return ok("code_sets_create", {{"input", input}}).get<std::int64_t>();
  }
};

} // namespace lumora::roster_codes_test
