/*
 * Checks the lists of code sets that templates and rosters subscribe to: replacing a list, reading
 * it back, refusing bad input and losing entries when a set or an owner is deleted. kOwners lets
 * one test run the same steps against both kinds of list, each with its own commands, argument
 * name and error text. A replace either stores the whole given list or leaves the old one, and the
 * tests read the list back after a refusal to show it.
 */
#include <fmt/format.h>

#include "templates_fixture.hpp"

namespace lumora::roster_templates_test {
namespace {

using CodeSetAssignments = TemplateCommandTest;

// The two subscription lists, driven through the same steps.
struct Owner {
  const char* label;
  const char* replace;
  const char* read;
  const char* key;
  const char* unique_text;
};

constexpr Owner kOwners[] = {
    {"template", "code_set_assignments_replace_for_template", "code_set_assignments_for_template",
     "templateId",
     "UNIQUE constraint failed: template_code_set_assignments.template_id, "
     "template_code_set_assignments.set_id"},
    {"roster", "roster_code_set_assignments_replace_for_roster",
     "roster_code_set_assignments_for_roster", "rosterId",
     "UNIQUE constraint failed: roster_code_set_assignments.roster_id, "
     "roster_code_set_assignments.set_id"},
};

TEST_F(CodeSetAssignments, ReplaceKeepsTheGivenOrderOrRollsBackWhole) {
  std::int64_t a = make_code_set("A");
  std::int64_t b = make_code_set("B");
  std::int64_t c = make_code_set("C");
  for (const Owner& o : kOwners) {
    std::int64_t owner = std::string(o.label) == "template" ? make_template() : make_roster();
    auto list = [&] { return ok(o.read, {{o.key, owner}}); };
    auto replace = [&](const json& ids) {
      return h.call(o.replace, json{{o.key, owner}, {"setIds", ids}}.dump());
    };
    // Each accepted list replaces the old one entirely; a refused one leaves it.
    struct Step {
      // Steps build on one another, so a refused step expects the list of the last accepted one.
      // {a, c, a} fails on its repeated a and leaves {b, a}. The empty list is written
      // json::array() because empty braces would make a null.
      json ids;
      const char* error; // empty: accepted
      json after;
    } steps[] = {
        {{c, a, b}, "", {c, a, b}},         {{b, a}, "", {b, a}},
        {{a, c, a}, o.unique_text, {b, a}}, {{c, 9999}, "FOREIGN KEY constraint failed", {b, a}},
        {json::array(), "", json::array()}, {{a}, "", {a}},
    };
    for (const Step& s : steps) {
      Answer answer = replace(s.ids);
      // An empty error text starts with the terminating zero, which reads as false: the step is
      // accepted.
      if (*s.error) {
        EXPECT_FALSE(answer.ok) << o.label << " " << s.ids;
        EXPECT_EQ(answer.text, s.error) << o.label << " " << s.ids;
      } else {
        EXPECT_TRUE(answer.ok) << o.label << " " << s.ids << ": " << answer.text;
        EXPECT_EQ(answer.text, "null");
      }
      EXPECT_EQ(list(), s.after) << o.label << " after " << s.ids;
    }
    // Unknown owners read as empty and cannot be given a list.
    EXPECT_EQ(ok(o.read, {{o.key, 4040}}), json::array()) << o.label;
    // Set a does exist, so it is the owner id that the foreign key refuses.
    EXPECT_EQ(h.call(o.replace, json{{o.key, 4040}, {"setIds", {a}}}.dump()).text,
              "FOREIGN KEY constraint failed")
        << o.label;
  }
  // The last step left one entry per owner, and the refused call for 4040 added none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM template_code_set_assignments"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM roster_code_set_assignments"), 1);
}

TEST_F(CodeSetAssignments, PositionsAreRewrittenFromZero) {
  std::int64_t t = make_template();
  std::int64_t a = make_code_set("A");
  std::int64_t b = make_code_set("B");
  ok("code_set_assignments_replace_for_template", {{"templateId", t}, {"setIds", {a, b}}});
  ok("code_set_assignments_replace_for_template", {{"templateId", t}, {"setIds", {b, a}}});
  const std::string position = "SELECT sort_index FROM template_code_set_assignments "
                               "WHERE set_id = ?1";
  // The second call swapped the order: b moved from position 1 to 0 and a from 0 to 1. Numbering
  // that went on from the old rows would give 2 and 3.
  EXPECT_EQ(count(position, {b}), 0);
  EXPECT_EQ(count(position, {a}), 1);
}

TEST_F(CodeSetAssignments, MistypedArgumentsChangeNothing) {
  std::int64_t t = make_template();
  std::int64_t a = make_code_set("A");
  // A list is stored first so that a refused call that cleared or changed it would be noticed.
  ok("code_set_assignments_replace_for_template", {{"templateId", t}, {"setIds", {a}}});
  const std::string command = "code_set_assignments_replace_for_template";
  struct Case {
    // Raw JSON text, passed on as written. In the format strings doubled braces stand for single
    // ones: with t = 1 the first gives {"templateId":1}.
    std::string args;
    std::string text;
  } cases[] = {
      {fmt::format(R"({{"templateId":{}}})", t), "invalid args `setIds` for command `" + command +
                                                     "`: command " + command +
                                                     " missing required key setIds"},
      {fmt::format(R"({{"templateId":{},"setIds":[1,"2"]}})", t),
       "invalid args `setIds` for command `" + command +
           "`: invalid type: string \"2\", expected i64"},
      {fmt::format(R"({{"templateId":{},"setIds":{}}})", t, a),
       "invalid args `setIds` for command `" + command + "`: invalid type: integer `" +
           std::to_string(a) + "`, expected a sequence"},
      {R"({"templateId":true,"setIds":[]})", "invalid args `templateId` for command `" + command +
                                                 "`: invalid type: boolean `true`, expected i64"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(err_text(command, c.args), c.text) << c.args;
  EXPECT_EQ(ok("code_set_assignments_for_template", {{"templateId", t}}), json::array({a}));
}

TEST_F(CodeSetAssignments, DeletedSetsAndTemplatesLeaveEveryList) {
  std::int64_t t1 = make_template("One");
  std::int64_t t2 = make_template("Two");
  std::int64_t r = make_roster();
  std::int64_t venue = make_code_set("Venue");
  std::int64_t refs = make_code_set("Refs");
  // t2 gets its list before t1, yet the set's list below names t1 first, so it does not follow the
  // order of assignment.
  for (std::int64_t t : {t2, t1})
    ok("code_set_assignments_replace_for_template", {{"templateId", t}, {"setIds", {refs, venue}}});
  ok("roster_code_set_assignments_replace_for_roster",
     {{"rosterId", r}, {"setIds", {venue, refs}}});
  // The roster also holds venue, but this command names templates only.
  EXPECT_EQ(ok("code_set_assignments_for_set", {{"setId", venue}}), json::array({t1, t2}));
  EXPECT_EQ(ok("code_set_assignments_for_set", {{"setId", 4040}}), json::array());

  // Deleted in SQL, so it is the database itself that has to drop the assignments.
  sql("DELETE FROM roster_code_sets WHERE id = ?1", {venue});
  EXPECT_EQ(ok("code_set_assignments_for_template", {{"templateId", t1}}), json::array({refs}));
  EXPECT_EQ(ok("roster_code_set_assignments_for_roster", {{"rosterId", r}}), json::array({refs}));
  EXPECT_EQ(ok("code_set_assignments_for_set", {{"setId", venue}}), json::array());

  ok("roster_templates_delete", {{"id", t1}});
  EXPECT_EQ(ok("code_set_assignments_for_set", {{"setId", refs}}), json::array({t2}));
  sql("DELETE FROM rosters WHERE id = ?1", {r});
  EXPECT_EQ(count("SELECT COUNT(*) FROM roster_code_set_assignments"), 0);
}

} // namespace
} // namespace lumora::roster_templates_test
