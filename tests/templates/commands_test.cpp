/*
 * Sends template commands through a dispatcher to a newly created database and compares the
 * answers, error texts included, with what is expected. Template sets can be stored on a job, on
 * its organization and in an application setting, and the tests check which one takes effect and
 * how each is saved, read and cleared. Each test starts from its own App, or one per table row, so
 * changes to the settings or columns do not reach the next. Some expectations are also checked
 * directly in the database, since an answer alone does not prove what was stored.
 */
#include "commands/templates.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "db/query.hpp"
#include "db/sqlite.hpp"
#include "temp_home.hpp"
#include "templates/cascade.hpp"

namespace lumora {
namespace {

using templates::builtin_template_set;
using templates::write_template_set;

// This set and the next two differ in version, joiner and target, so an answer shows which level's
// set was returned even apart from its "source".
constexpr std::string_view kJobSet =
    R"({"version":1,"joiner":" | ","fields":[{"target":"UserComment","template":"job","enabled":true}]})";
constexpr std::string_view kOrgSet =
    R"({"version":2,"joiner":"; ","fields":[{"target":"Keywords","template":"org","enabled":true}]})";
constexpr std::string_view kAppSet =
    R"({"version":3,"joiner":"/","fields":[{"target":"PersonInImage","template":"app","enabled":false}]})";
// An empty field list is still a stored set; the tests use it to show that a level is not passed
// over for having nothing to stamp.
constexpr std::string_view kNoFields = R"({"version":1,"joiner":"; ","fields":[]})";

// A migrated database behind a dispatcher that knows the template commands.
struct App {
  // Declared before h, so it is destroyed after it: the folder stays until the harness that holds
  // the database is gone.
  testing::TempDir home;
  testing::Harness h{[](CommandTable& t) { register_templates(t); }};
  std::int64_t org_id = 0;
  std::int64_t job_id = 0;

  App() {
    h.app.db = db::DbPool::open(home / "data" / "lumora-local.db");
    // The organization goes in first because the job row needs its id.
    org_id = insert_org("North High");
    job_id = insert_job(org_id, "J-1");
  }
  db::DbPool& pool() { return *h.app.db; }
  std::int64_t insert_org(const std::string& name) {
    return pool().with_writer([&](db::Connection& c) {
      db::execute(c, "INSERT INTO organizations (name) VALUES (?1)", {name});
      // The rowid belongs to the connection that did the insert, so it is read inside the same
      // callback.
      return c.last_insert_rowid();
    });
  }
  std::int64_t insert_job(std::int64_t org, const std::string& external_id) {
    return pool().with_writer([&](db::Connection& c) {
      // ?1 is used twice, so the external id also serves as the name: "J-1" fills both columns.
      db::execute(c, "INSERT INTO jobs (external_id, name, organization_id) VALUES (?1, ?1, ?2)",
                  {external_id, org});
      return c.last_insert_rowid();
    });
  }
  void sql(std::string_view text, const db::Params& params = {}) {
    pool().with_writer([&](db::Connection& c) { db::execute(c, text, params); });
  }
  std::optional<std::string> column(std::string_view sql_text, std::int64_t id) {
    return pool().with_writer([&](db::Connection& c) {
      // The optional keeps a NULL column (nullopt) apart from a stored empty text, a difference
      // the cascade depends on.
      return db::query_row(c, sql_text, {id},
                           [](const db::Row& r) { return r.get<std::optional<std::string>>(0); });
    });
  }
  std::optional<std::string> job_column() {
    return column("SELECT stamp_templates FROM jobs WHERE id = ?1", job_id);
  }
  // "ok: <answer>" or "error: <text>".
  std::string call(const std::string& name, const std::string& args) {
    // With the outcome as a prefix, one string comparison checks both success and text.
    Answer a = h.call(name, args);
    return (a.ok ? "ok: " : "error: ") + a.text;
  }
};

std::string ok(std::string_view text) { return "ok: " + std::string(text); }
std::string effective(std::string_view source, std::string_view set) {
  // The set is inserted as raw JSON, not as a quoted string, and the doubled braces are literal
  // ones. The comparison is by text, so key order and spacing count too.
  return fmt::format(R"(ok: {{"source":"{}","set":{}}})", source, set);
}

// Each level: a text stored in the column, or NULL (nullopt).
struct CascadeCase {
  const char* name;
  std::optional<std::string> job;
  std::optional<std::string> org;
  // kSeeded leaves the settings row as the new database has it, kNoRow deletes it, kNullValue
  // keeps it with a NULL value, and kValue writes setting_value, which the other three ignore.
  enum { kSeeded, kNoRow, kNullValue, kValue } setting;
  std::string setting_value;
  std::string expected; // the answer of templates_effective_for_job
};

// The order is job, organization, application setting, built-in set. Only a NULL column or a
// missing settings row passes the question on; a stored text that cannot be read ends the search
// with an error, even when a lower level holds a good set.
TEST(TemplateCascade, Table) {
  const std::string builtin = write_template_set(builtin_template_set());
  const std::string invalid = "error: invalid stamp_templates JSON: ";
  const std::string empty_text =
      invalid + "parse error at line 1, column 1: syntax error while parsing value - unexpected "
                "end of input; expected '[', '{', or a literal";
  // The text {"version":1 has 12 characters, so the parser meets the end of input at column 13.
  const std::string cut_short =
      invalid + "parse error at line 1, column 13: syntax error while parsing object - unexpected "
                "end of input; expected '}'";
  // In the "not json" row the parser takes the n for the start of null and stops at the o, hence
  // column 2 and the last read 'no'. The seeded and the missing setting expect the same set, so
  // the seeded row has to match the built-in one.
  const std::vector<CascadeCase> cases = {
      {"job set wins", std::string(kJobSet), std::string(kOrgSet), CascadeCase::kValue,
       std::string(kAppSet), effective("job", kJobSet)},
      {"job NULL: organization", std::nullopt, std::string(kOrgSet), CascadeCase::kValue,
       std::string(kAppSet), effective("organization", kOrgSet)},
      {"both NULL: application setting", std::nullopt, std::nullopt, CascadeCase::kValue,
       std::string(kAppSet), effective("app_default", kAppSet)},
      {"both NULL: seeded setting", std::nullopt, std::nullopt, CascadeCase::kSeeded, "",
       effective("app_default", builtin)},
      {"no setting row: built-in set", std::nullopt, std::nullopt, CascadeCase::kNoRow, "",
       effective("app_default", builtin)},
      {"malformed job text: no fallback", R"({"version":1)", std::string(kOrgSet),
       CascadeCase::kValue, std::string(kAppSet), cut_short},
      {"empty job text is a stored set", "", std::string(kOrgSet), CascadeCase::kValue,
       std::string(kAppSet), empty_text},
      {"malformed organization text: no fallback", std::nullopt, R"({"version":1)",
       CascadeCase::kNoRow, "", cut_short},
      {"empty organization text", std::nullopt, "", CascadeCase::kNoRow, "", empty_text},
      {"job set without fields is used", std::string(kNoFields), std::string(kOrgSet),
       CascadeCase::kSeeded, "", effective("job", kNoFields)},
      {"organization set without fields is used", std::nullopt, std::string(kNoFields),
       CascadeCase::kValue, std::string(kAppSet), effective("organization", kNoFields)},
      {"setting without fields is used", std::nullopt, std::nullopt, CascadeCase::kValue,
       std::string(kNoFields), effective("app_default", kNoFields)},
      {"unreadable setting", std::nullopt, std::nullopt, CascadeCase::kValue, "not json",
       invalid + "parse error at line 1, column 2: syntax error while parsing value - invalid "
                 "literal; last read: 'no'"},
      {"empty setting", std::nullopt, std::nullopt, CascadeCase::kValue, "", empty_text},
      {"NULL setting value: the column-type error", std::nullopt, std::nullopt,
       CascadeCase::kNullValue, "", "error: " + db::invalid_column_type_text("Null", 0, "value")},
  };
  for (const auto& c : cases) {
    // A new database for each row, because some rows delete or blank the setting.
    App app;
    // Both columns are written in each case; nullopt stands for NULL here, while "" is stored as a
    // text.
    app.sql("UPDATE jobs SET stamp_templates = ?1 WHERE id = ?2", {c.job, app.job_id});
    app.sql("UPDATE organizations SET stamp_templates = ?1 WHERE id = ?2", {c.org, app.org_id});
    // kSeeded has no branch because it needs no change.
    if (c.setting == CascadeCase::kNoRow)
      app.sql("DELETE FROM settings WHERE key = 'default_stamp_templates'");
    else if (c.setting == CascadeCase::kNullValue)
      app.sql("UPDATE settings SET value = NULL WHERE key = 'default_stamp_templates'");
    else if (c.setting == CascadeCase::kValue)
      app.sql("UPDATE settings SET value = ?1 WHERE key = 'default_stamp_templates'",
              {c.setting_value});
    EXPECT_EQ(app.call("templates_effective_for_job", fmt::format(R"({{"jobId":{}}})", app.job_id)),
              c.expected)
        << c.name;

    // The function stamping calls answers the same.
    std::string direct;
    // The function reports failure by throwing where the command answers with an error. Giving the
    // exception's text the same prefix lets one expected string serve both.
    try {
      direct = "ok: " + to_json(templates::stamp_templates_for_job(app.pool(), app.job_id)).dump();
    } catch (const std::exception& e) {
      direct = std::string("error: ") + e.what();
    }
    EXPECT_EQ(direct, c.expected) << c.name;
  }
}

// An unknown job is an error, but an unknown organization simply has no set of its own and gets
// the application default.
TEST(TemplateCascade, UnknownIds) {
  App app;
  const std::string builtin = write_template_set(builtin_template_set());
  EXPECT_EQ(app.call("templates_effective_for_job", R"({"jobId":999})"),
            "error: Job 999 not found");
  EXPECT_EQ(app.call("templates_effective_for_org", R"({"organizationId":999})"),
            effective("app_default", builtin));

  // A job whose organization row is gone falls through to the default.
  app.sql("UPDATE organizations SET stamp_templates = ?1 WHERE id = ?2",
          {std::string(kOrgSet), app.org_id});
  app.pool().with_writer([&](db::Connection& c) {
    // With foreign keys enforced, a job could not be pointed at organization 777, which does not
    // exist. Enforcement is switched back on in the same callback so that the connection is not
    // left without it.
    c.exec_script("PRAGMA foreign_keys = OFF;");
    db::execute(c, "UPDATE jobs SET organization_id = 777 WHERE id = ?1", {app.job_id});
    c.exec_script("PRAGMA foreign_keys = ON;");
  });
  // The old organization still holds kOrgSet, so this answer also shows that the lookup follows
  // the job's current organization id.
  EXPECT_EQ(app.call("templates_effective_for_job", fmt::format(R"({{"jobId":{}}})", app.job_id)),
            effective("app_default", builtin));
}

TEST(TemplateCommands, JobLevelSaveReadClear) {
  App app;
  // Without its braces, so that a payload can be appended inside the same object.
  const std::string job = fmt::format(R"("jobId":{})", app.job_id);
  EXPECT_EQ(app.call("templates_get_job", "{" + job + "}"), "ok: null");

  // Stored as given (no validation), compact and without the unknown key.
  const std::string sent =
      R"({ "comment": 1, "version": 1, "joiner": ", ", "fields": [ {"target": {"Keywords": null}, "template": "{bogus}", "enabled": true, "x": []} ] })";
  // Differs from what was sent in three ways: the keys "comment" and "x" are gone, the spacing is
  // compact, and the target written as {"Keywords": null} has become the plain name. The unknown
  // token {bogus} stays, since only templates_validate reports it.
  const std::string stored =
      R"({"version":1,"joiner":", ","fields":[{"target":"Keywords","template":"{bogus}","enabled":true}]})";
  EXPECT_EQ(app.call("templates_set_job", "{" + job + R"(,"payload":)" + sent + "}"), ok(stored));
  // Read past the commands, to show that the column holds the normalised text and not the one
  // sent.
  EXPECT_EQ(app.job_column(), stored);
  EXPECT_EQ(app.call("templates_get_job", "{" + job + "}"), ok(stored));
  EXPECT_EQ(app.call("templates_effective_for_job", "{" + job + "}"), effective("job", stored));

  // Another job of the organization still inherits.
  std::int64_t other = app.insert_job(app.org_id, "J-2");
  // From here on the organization has a set, so the two jobs must give different answers: the
  // first keeps its own and the second inherits.
  EXPECT_EQ(app.call("templates_set_org",
                     fmt::format(R"({{"organizationId":{},"payload":{}}})", app.org_id, kOrgSet)),
            ok(kOrgSet));
  EXPECT_EQ(app.call("templates_effective_for_job", fmt::format(R"({{"jobId":{}}})", other)),
            effective("organization", kOrgSet));
  EXPECT_EQ(app.call("templates_effective_for_job", "{" + job + "}"), effective("job", stored));

  // A null payload and an absent one both clear the level.
  EXPECT_EQ(app.call("templates_set_job", "{" + job + R"(,"payload":null})"), "ok: null");
  // Cleared means NULL and not an empty text, which would count as a stored set and fail to parse.
  EXPECT_EQ(app.job_column(), std::nullopt);
  EXPECT_EQ(app.call("templates_effective_for_job", "{" + job + "}"),
            effective("organization", kOrgSet));
  // A set may also be sent as an array in the order version, joiner, fields. [1,"; ",[]] is stored
  // in the object form, equal to kNoFields. It also refills the column, so that the next call has
  // something to clear.
  app.call("templates_set_job", "{" + job + R"(,"payload":[1,"; ",[]]})");
  EXPECT_EQ(app.job_column(), std::string(kNoFields));
  EXPECT_EQ(app.call("templates_set_job", "{" + job + "}"), "ok: null");
  EXPECT_EQ(app.job_column(), std::nullopt);
}

TEST(TemplateCommands, OrganizationLevelSaveReadClear) {
  App app;
  const std::string org = fmt::format(R"("organizationId":{})", app.org_id);
  EXPECT_EQ(app.call("templates_get_org", "{" + org + "}"), "ok: null");
  // Reading an unknown organization gives the same null as one without a set.
  EXPECT_EQ(app.call("templates_get_org", R"({"organizationId":999})"), "ok: null");
  EXPECT_EQ(app.call("templates_set_org", "{" + org + R"(,"payload":[1,"; ",[]]})"), ok(kNoFields));
  EXPECT_EQ(app.column("SELECT stamp_templates FROM organizations WHERE id = ?1", app.org_id),
            std::string(kNoFields));
  EXPECT_EQ(app.call("templates_get_org", "{" + org + "}"), ok(kNoFields));
  // The empty list wins over the application default until the null payload below clears it.
  EXPECT_EQ(app.call("templates_effective_for_org", "{" + org + "}"),
            effective("organization", kNoFields));
  EXPECT_EQ(app.call("templates_set_org", "{" + org + R"(,"payload":null})"), "ok: null");
  EXPECT_EQ(app.call("templates_effective_for_org", "{" + org + "}"),
            effective("app_default", write_template_set(builtin_template_set())));
}

// Saving to an id that does not exist is not an error: the answer is the payload as usual, so a
// caller cannot tell from it that no row was changed.
TEST(TemplateCommands, UnknownIdsChangeNothingAndAnswerThePayload) {
  App app;
  EXPECT_EQ(app.call("templates_set_job", fmt::format(R"({{"jobId":999,"payload":{}}})", kJobSet)),
            ok(kJobSet));
  EXPECT_EQ(app.call("templates_set_org",
                     fmt::format(R"({{"organizationId":999,"payload":{}}})", kOrgSet)),
            ok(kOrgSet));
  // Adds up the filled columns of both tables, so a set written to the wrong row of either would
  // show.
  auto stored = app.pool().with_writer([](db::Connection& c) {
    return db::query_scalar<std::int64_t>(
        c, "SELECT (SELECT COUNT(*) FROM jobs WHERE stamp_templates IS NOT NULL) + "
           "(SELECT COUNT(*) FROM organizations WHERE stamp_templates IS NOT NULL)");
  });
  EXPECT_EQ(stored, 0);
}

// The same bad column gives a different prefix depending on the command: reading a level names
// "job" or "org", while the effective lookup says "stamp_templates JSON". The text [1] is valid
// JSON but has one element where a set needs three, so the error comes from its shape and not from
// the parser.
TEST(TemplateCommands, UnreadableOwnLevels) {
  App app;
  app.sql("UPDATE jobs SET stamp_templates = '' WHERE id = ?1", {app.job_id});
  app.sql("UPDATE organizations SET stamp_templates = '[1]' WHERE id = ?1", {app.org_id});
  EXPECT_EQ(
      app.call("templates_get_job", fmt::format(R"({{"jobId":{}}})", app.job_id)),
      "error: invalid job stamp_templates: parse error at line 1, column 1: syntax error while "
      "parsing value - unexpected end of input; expected '[', '{', or a literal");
  EXPECT_EQ(app.call("templates_get_org", fmt::format(R"({{"organizationId":{}}})", app.org_id)),
            "error: invalid org stamp_templates: invalid length 1, expected struct TemplateSet "
            "with 3 elements at line 1 column 3");
  EXPECT_EQ(app.call("templates_effective_for_org",
                     fmt::format(R"({{"organizationId":{}}})", app.org_id)),
            "error: invalid stamp_templates JSON: invalid length 1, expected struct TemplateSet "
            "with 3 elements at line 1 column 3");
}

TEST(TemplateCommands, ApplicationDefault) {
  App app;
  const std::string builtin = write_template_set(builtin_template_set());
  EXPECT_EQ(app.call("templates_app_default", "{}"), ok(builtin));
  // The only field of kAppSet is disabled, yet the set is stored and used whole; being disabled
  // matters when stamping, not when choosing the level.
  EXPECT_EQ(app.call("templates_set_app_default", fmt::format(R"({{"payload":{}}})", kAppSet)),
            ok(kAppSet));
  EXPECT_EQ(app.call("templates_app_default", "{}"), ok(kAppSet));
  EXPECT_EQ(app.call("templates_effective_for_job", fmt::format(R"({{"jobId":{}}})", app.job_id)),
            effective("app_default", kAppSet));

  // With the row gone, reading falls back to the built-in set, and the next save has to create the
  // row again; a plain UPDATE would find nothing to change.
  app.sql("DELETE FROM settings WHERE key = 'default_stamp_templates'");
  EXPECT_EQ(app.call("templates_app_default", "{}"), ok(builtin));
  EXPECT_EQ(app.call("templates_set_app_default", fmt::format(R"({{"payload":{}}})", kNoFields)),
            ok(kNoFields));
  EXPECT_EQ(app.call("templates_app_default", "{}"), ok(kNoFields));

  // Unlike a missing row, a row with a NULL value is an error and does not lead to the built-in
  // set.
  app.sql("UPDATE settings SET value = NULL WHERE key = 'default_stamp_templates'");
  EXPECT_EQ(app.call("templates_app_default", "{}"),
            "error: " + db::invalid_column_type_text("Null", 0, "value"));
}

// Columns are counted from the start of the payload, not of the whole arguments. In the first row
// the second "joiner" ends at character 34 of the payload; in the row with version -1 the number
// ends at character 13.
TEST(TemplateCommands, PayloadErrors) {
  App app;
  // Ends with a comma because a payload follows in each row that uses it.
  const std::string job = fmt::format(R"("jobId":{},)", app.job_id);
  struct Row {
    const char* command;
    std::string args;
    std::string reason; // after "invalid args `payload` for command `<command>`: "
  };
  // A null payload is refused for templates_set_app_default, though it clears the job and
  // organization levels. Target names are case-sensitive: "keywords" is not "Keywords".
  const std::vector<Row> rows = {
      {"templates_set_job",
       job + R"("payload":{"version":1,"joiner":"a","joiner":"b","fields":[]})",
       "duplicate field `joiner` at line 1 column 34"},
      {"templates_set_org", R"("organizationId":1,"payload":{"version":1,"fields":[]})",
       "missing field `joiner` at line 1 column 25"},
      {"templates_set_job", job + R"("payload":[1,"; ",[["keywords","",true]]])",
       "unknown variant `keywords`, expected one of `UserComment`, `Keywords`, "
       "`Caption-Abstract`, `PersonInImage` at line 1 column 20"},
      {"templates_set_app_default", "",
       "command templates_set_app_default missing required key payload"},
      {"templates_set_app_default", R"("payload":null)",
       "invalid type: null, expected struct TemplateSet at line 1 column 4"},
      {"templates_validate", "", "command templates_validate missing required key payload"},
      {"templates_validate", R"("payload":{"version":-1,"joiner":"","fields":[]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 13"},
  };
  for (const Row& r : rows) {
    std::string args = "{" + r.args + "}";
    EXPECT_EQ(
        app.call(r.command, args),
        fmt::format("error: invalid args `payload` for command `{}`: {}", r.command, r.reason))
        << args;
  }
  // Nothing was stored by the refused writes.
  EXPECT_EQ(app.job_column(), std::nullopt);
  // Covers the refused templates_set_app_default rows: the default is still the built-in set.
  EXPECT_EQ(app.call("templates_app_default", "{}"),
            ok(write_template_set(builtin_template_set())));
}

TEST(TemplateCommands, ValidateAnswersIssues) {
  App app;
  // Three fields go in and two issues come out: the disabled field with {bogus} is not reported.
  // The last expected piece uses the delimiter x because its text contains a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  EXPECT_EQ(
      app.call("templates_validate",
               R"({"payload":[1,"; ",[["UserComment"," ",true],["Keywords","{roster:x}",true],)"
               R"(["PersonInImage","{bogus}",false]]]})"),
      ok(R"({"ok":false,"issues":[)"
         R"({"field_target":"UserComment","kind":"empty_template_enabled","detail":"Field is enabled but the template is blank."},)"
         R"x({"field_target":"Keywords","kind":"unknown_token","detail":"`{roster:x}` (custom tokens land in Phase 2)"}]})x"));
  EXPECT_EQ(app.call("templates_validate", fmt::format(R"({{"payload":{}}})",
                                                       write_template_set(builtin_template_set()))),
            ok(R"({"ok":true,"issues":[]})"));
}

// Nested far past any real payload: refused with a text before anything walks
// the tree, where a recursive copy of it once overflowed the stack.
TEST(TemplateCommands, DeepPayloadIsRefusedNotACrash) {
  App app;
  // Puts depth arrays inside the arguments object, so the whole is depth + 1 levels deep.
  auto nested = [](std::size_t depth) {
    return fmt::format(R"({{"payload":{}{}}})", std::string(depth, '['), std::string(depth, ']'));
  };
  const std::string refused =
      "error: the arguments of templates_validate are nested deeper than 256 levels";
  EXPECT_EQ(app.call("templates_validate", nested(60'000)), refused);
  // 256 arrays and the outer object make 257 levels, one over the limit.
  EXPECT_EQ(app.call("templates_validate", nested(256)), refused)
      << "with the arguments' own braces";
  // 255 arrays and the outer object make exactly 256 levels. The depth check lets them through and
  // the payload reader refuses them instead, so only the start of the message is compared.
  std::string at_limit = app.call("templates_validate", nested(255));
  EXPECT_TRUE(at_limit.starts_with("error: invalid args `payload`")) << at_limit;
}

} // namespace
} // namespace lumora
