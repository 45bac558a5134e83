#pragma once
// The roster template, code-set assignment and folder template default
// commands behind the dispatcher, over a migrated database in a temporary
// folder. Rosters and code sets, which other commands own, are made in SQL.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/command_table.hpp"
#include "commands/roster/roster.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "temp_home.hpp"

namespace lumora::roster_templates_test {

class TemplateCommandTest : public lumora::testing::CommandDbTest {
protected:
  TemplateCommandTest() : CommandDbTest([](CommandTable& t) { register_roster_templates(t); }) {}

  // One statement on the writer; returns the row id of an insert.
  std::int64_t sql(const std::string& statement, const db::Params& params = {}) {
    auto w = h.app.db->writer();
    db::execute(w.conn(), statement, params);
    return w->last_insert_rowid();
  }

  // Every field of NewRosterTemplate, set to values the table accepts.
  static json template_input(const std::string& name = "Game") {
    return {{"name", name},
            {"description", "two teams"},
            {"league", "NCAAF"},
            {"team_count", 2},
            {"column_count", 3},
            {"columns_config_json", R"({"col2":{"type":"preset","value":"name"}})"},
            {"shortcode_structure", "suffix"},
            {"shortcode_codes_json", R"(["h","a","",""])"},
            {"coach_code", "hc"},
            {"staff_code", "ac"},
            {"mlb_coach_position_based", true},
            {"mlb_coach_number_based", false},
            {"default_teams_json", R"(["Hawks","Owls"])"},
            {"team_rows_json", R"({"enabled":false,"col_c":{"kind":"blank","text":""}})"}};
  }
  std::int64_t make_template(const std::string& name = "Game") {
    return ok("roster_templates_create", {{"input", template_input(name)}}).get<std::int64_t>();
  }
  std::int64_t make_roster(const std::string& name = "Roster") {
    return sql("INSERT INTO rosters (name) VALUES (?1)", {name});
  }
  std::int64_t make_code_set(const std::string& name) {
    return sql("INSERT INTO roster_code_sets (name) VALUES (?1)", {name});
  }
};

inline std::vector<std::string> keys_of(const json& record) {
  std::vector<std::string> out;
  for (auto it = record.begin(); it != record.end(); ++it)
    out.push_back(it.key());
  return out;
}

} // namespace lumora::roster_templates_test
