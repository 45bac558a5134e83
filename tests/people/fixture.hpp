/*
 * Gives the people tests a dispatcher with the people and job commands and short helpers that
 * build organizations, categories, teams, people, jobs and assignments. The helpers go through the
 * commands, so rows pass the same checks as in the application, and return the new id for the next
 * helper to use; raw SQL is there for states that the commands do not make.
 */
#pragma once
// The people and job commands behind the dispatcher, over a migrated database
// in a temporary folder, with small helpers that make rows through the
// commands themselves.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/command_table.hpp"
#include "commands/jobs/jobs.hpp"
#include "commands/people/people.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "temp_home.hpp"

namespace lumora::people_test {

class CommandTest : public lumora::testing::CommandDbTest {
protected:
  // Just these two command groups are registered, so a test that calls a command of another group
  // needs its register function added here.
  CommandTest()
      : CommandDbTest([](CommandTable& t) {
          register_people(t);
          register_jobs(t);
        }) {}

  // The writer is a temporary that is gone at the end of the statement, so the script does not
  // hold up the command that follows.
  void sql(const std::string& script) { h.app.db->writer()->exec_script(script); }

  std::int64_t org(const std::string& name = "Club") {
    return ok("organizations_create", {{"payload", {{"name", name}}}})["id"].get<std::int64_t>();
  }
  std::int64_t category(std::int64_t org_id, const std::string& name) {
    return ok("categories_create",
              {{"payload", {{"organization_id", org_id}, {"name", name}}}})["id"]
        .get<std::int64_t>();
  }
  std::int64_t team(std::int64_t category_id, const std::string& name,
                    const json& team_name = nullptr) {
    return ok("subcategories_create",
              {{"payload",
                {{"category_id", category_id}, {"name", name}, {"team_name", team_name}}}})["id"]
        .get<std::int64_t>();
  }
  // A subject through subjects_create; extra fields are merged into the payload.
  json subject(std::int64_t org_id, const std::string& person_id, const std::string& name,
               const json& extra = json::object()) {
    json payload{{"external_id", person_id},
                 {"display_name", name},
                 {"organization_id", org_id},
                 {"is_staff", false}};
    // Fields in extra replace the defaults above, so passing {"is_staff", true} overrides the
    // false set here.
    payload.update(extra);
    return ok("subjects_create", {{"payload", payload}});
  }
  std::int64_t subject_id(std::int64_t org_id, const std::string& person_id,
                          const std::string& name, const json& extra = json::object()) {
    return subject(org_id, person_id, name, extra)["id"].get<std::int64_t>();
  }
  std::int64_t job(std::int64_t org_id, const std::string& job_id, const json& folder = nullptr,
                   const json& inherit = nullptr) {
    json args{{"payload",
               {{"external_id", job_id},
                {"name", "Job " + job_id},
                {"organization_id", org_id},
                {"source_folder", folder}}}};
    // A null inherit leaves the key out altogether, so the command sees a missing argument and not
    // an explicit null.
    if (!inherit.is_null()) args["inheritRoster"] = inherit;
    return ok("jobs_create", args)["id"].get<std::int64_t>();
  }
  void assign(std::int64_t job_id, std::int64_t subject, const std::string& stamp) {
    ok("assignments_create",
       {{"payload", {{"job_id", job_id}, {"subject_id", subject}, {"stamp_value", stamp}}}});
  }
};

// The keys of a record, in order.
inline std::vector<std::string> keys_of(const json& record) {
  // The keys are collected in the object's own iteration order and not sorted, which lets a test
  // pin the field order of an answer.
  std::vector<std::string> out;
  for (auto it = record.begin(); it != record.end(); ++it)
    out.push_back(it.key());
  return out;
}

} // namespace lumora::people_test
