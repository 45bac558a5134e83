#pragma once
// The roster commands behind the dispatcher, over a migrated database in a
// temporary folder, with helpers that make rosters and rows through the
// commands themselves.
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

namespace lumora::rosters_test {

class RosterTest : public lumora::testing::CommandDbTest {
protected:
  RosterTest() : CommandDbTest([](CommandTable& t) { register_rosters(t); }) {}

  void sql(const std::string& script) { h.app.db->writer()->exec_script(script); }

  // A roster through rosters_create; extra fields are merged into the input.
  std::int64_t roster(const std::string& name = "Varsity", const json& extra = json::object()) {
    json input{{"name", name},
               {"teams_json", R"(["Hawks","Owls"])"},
               {"source_kind", "linecast"},
               {"auto_update", false}};
    input.update(extra);
    return ok("rosters_create", {{"input", input}}).get<std::int64_t>();
  }
  json get(std::int64_t roster_id) { return ok("rosters_get", {{"id", roster_id}}); }

  // A NewRosterRow; extra fields are merged in.
  static json row(const std::string& shortcode, const std::string& full_name,
                  const json& extra = json::object()) {
    json r{{"shortcode", shortcode}, {"full_name", full_name}, {"prefix", ""},
           {"suffix", ""},           {"sort_index", 0},        {"team", "Hawks"}};
    r.update(extra);
    return r;
  }
  static json squad() {
    return json::array({row("h1", "Ann Lee", {{"jersey", "1"}, {"sort_index", 0}}),
                        row("h2", "Bo Park", {{"jersey", "2"}, {"sort_index", 1}}),
                        row("a7", "Cy Ruiz",
                            {{"jersey", "7"},
                             {"team", "Owls"},
                             {"sort_index", 2},
                             {"custom_json", R"({"x":1})"}})});
  }
  json replace(std::int64_t roster_id, const json& rows, const json& origin = nullptr) {
    json args{{"rosterId", roster_id}, {"rows", rows}};
    if (!origin.is_null()) args["origin"] = origin;
    return ok("roster_rows_replace", args);
  }
  json live(std::int64_t roster_id) { return ok("roster_rows_list", {{"rosterId", roster_id}}); }
  json versions(std::int64_t roster_id) {
    return ok("roster_versions_list", {{"rosterId", roster_id}});
  }
  json version(std::int64_t version_id) {
    return ok("roster_version_get", {{"versionId", version_id}});
  }
  json version_rows(std::int64_t version_id) {
    return ok("roster_version_rows_list", {{"versionId", version_id}});
  }
};

// One field of every element of a list, in order.
inline std::vector<json> column(const json& list, const std::string& key) {
  std::vector<json> out;
  for (const json& item : list)
    out.push_back(item[key]);
  return out;
}

} // namespace lumora::rosters_test
