/*
 * Tests the settings commands, the special handling of the backend API key, and the helpers that
 * turn stored text into JSON or a switch. Command tests go through App, which calls a command
 * function with JSON arguments and reads results back with settings_get and settings_list. The API
 * key takes another path: it is written to the secrets store, and reads answer only whether one is
 * set. That store is shared by the whole process, so App resets it on the way in and out.
 */
#include "db/settings.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/settings.hpp"
#include "db/query.hpp"
#include "fake_keyring.hpp"
#include "lib/app_state.hpp"
#include "secrets/secrets.hpp"
#include "temp_home.hpp"

namespace lumora {
namespace {

using lumora::testing::FakeKeyring;
using lumora::testing::TempHome;

// Turns a throw into its message so that tests can compare text; "<no error>" stands for a normal
// return, which the checks with EXPECT_NE rely on.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

// state is declared after home, so the database is closed before the directory that holds it goes
// away.
struct App {
  TempHome home;
  AppState state;
  App() {
    state.db = db::DbPool::open(home / "data" / "lumora-local.db");
    secrets::testing::reset();
    secrets::init(home / "data", std::make_shared<FakeKeyring>(), home / "key");
  }
  ~App() { secrets::testing::reset(); }
  // Wraps the JSON in Args as a command receives it, so missing and mistyped arguments are found
  // by the command's own argument reading. The name ends up in the error messages.
  json call(json (*fn)(AppState&, const Args&), const char* name, const json& args) {
    return fn(state, Args(name, ArgsBody::from_json(args)));
  }
  json get(const std::string& key) { return call(settings_get, "settings_get", {{"key", key}}); }
  json list() { return call(settings_list, "settings_list", json::object()); }
  // Keeps two cases apart: nullopt means no row has this key, while a JSON null inside the
  // optional means the row exists and holds NULL. settings_get answers null for both.
  std::optional<json> listed(const std::string& key) {
    for (const auto& row : list())
      if (row["key"] == key) return row["value"];
    return std::nullopt;
  }
};

TEST(SettingsCommands, GetSetListFollowTheTable) {
  App app;
  EXPECT_EQ(app.get("never_written"), nullptr);

  // value omitted and value null both store NULL, listed as null.
  app.call(settings_set, "settings_set", {{"key", "a_null"}});
  app.call(settings_set, "settings_set", {{"key", "b_null"}, {"value", nullptr}});
  EXPECT_EQ(app.get("a_null"), nullptr);
  EXPECT_EQ(app.listed("a_null"), json(nullptr));
  EXPECT_EQ(app.listed("b_null"), json(nullptr));

  app.call(settings_set, "settings_set", {{"key", "theme"}, {"value", "dark"}});
  EXPECT_EQ(app.call(settings_set, "settings_set", {{"key", "theme"}, {"value", "light"}}),
            nullptr);
  EXPECT_EQ(app.get("theme"), "light");
  // Each comparison adds 0 or 1, so this counts the rows for "theme": the second write must
  // replace the first rather than add a row.
  int rows = 0;
  for (const auto& row : app.list())
    rows += row["key"] == "theme";
  EXPECT_EQ(rows, 1);

  // An empty key is a usable key, and an empty value stays "" instead of turning into null.
  app.call(settings_set, "settings_set", {{"key", ""}, {"value", ""}});
  EXPECT_EQ(app.get(""), "");
}

// Byte order puts 'B' (0x42) before 'a' (0x61) and '.' (0x2E) before '_' (0x5F). The filter in the
// loop is needed because a new database already lists seeded settings such as match_threshold.
TEST(SettingsCommands, ListIsInBinaryKeyOrderAndIncludesTheSeeds) {
  App app;
  for (const char* k : {"b", "a", "B", "x.y", "x_y"})
    app.call(settings_set, "settings_set", {{"key", k}, {"value", "1"}});
  std::vector<std::string> keys;
  for (const auto& row : app.list()) {
    std::string k = row["key"];
    if (k == "a" || k == "b" || k == "B" || k == "x.y" || k == "x_y") keys.push_back(k);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "x.y", "x_y"}));
  EXPECT_EQ(app.listed("match_threshold"), json("0.25"));
}

TEST(SettingsCommands, MissingOrMistypedKeyFailsBeforeAnyDatabaseWork) {
  App app;
  EXPECT_EQ(error_of([&] { app.call(settings_get, "settings_get", json::object()); }),
            "invalid args `key` for command `settings_get`: command settings_get missing "
            "required key key");
  // Only the fact of a failure is checked for the mistyped values, not the wording.
  EXPECT_NE(error_of([&] { app.call(settings_set, "settings_set", {{"key", 5}}); }), "<no error>");
  EXPECT_NE(error_of([&] {
              app.call(settings_set, "settings_set", {{"key", "k"}, {"value", 1}});
            }),
            "<no error>");
}

TEST(SettingsCommands, BackendApiKeyGoesToTheSecretsStoreAndNeverBackToThePage) {
  App app;
  // Each step, then what the store holds and whether the page is told a key is set.
  struct Step {
    const char* what;
    std::function<void()> act;
    std::optional<std::string> secret;
    bool told_set;
  };
  // Returns an action to run later. The value is captured by copy because the argument is gone by
  // the time the step runs; app outlives the steps and is captured by reference.
  const auto set = [&](const json& value) {
    return [&app, value] {
      app.call(settings_set, "settings_set", {{"key", "vps_api_key"}, {"value", value}});
    };
  };
  // The steps build on one another and must stay in this order: "entered" starts with the old
  // table row still present, and each clearing step needs the key stored just before it.
  const std::vector<Step> steps = {
      {"nothing yet", [] {}, std::nullopt, false},
      // A copy left in the table by an older build counts as set, and stays unread.
      {"an older build's row",
       [&] { db::settings_set_value(*app.state.db, "vps_api_key", std::string("old-s3cret")); },
       std::nullopt, true},
      {"entered", set("new-s3cret"), "new-s3cret", true},
      {"replaced", set("newer-s3cret"), "newer-s3cret", true},
      {"blank clears", set("  "), std::nullopt, false},
      {"entered again", set("again-s3cret"), "again-s3cret", true},
      {"null clears", set(nullptr), std::nullopt, false},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(secrets::secret_get("vps_api_key"), step.secret) << step.what;
    EXPECT_EQ(app.get("vps_api_key"), json(step.told_set)) << step.what;
    EXPECT_EQ(app.listed("vps_api_key"), std::nullopt) << step.what;
    // No answer carries a key, whole or in part.
    const std::string answers = app.get("vps_api_key").dump() + app.list().dump();
    // The keys used in the steps all contain "s3cret", so one search finds any of them, including
    // a previous one that was not fully removed.
    EXPECT_EQ(answers.find("s3cret"), std::string::npos) << step.what << ": " << answers;
  }
  // Storing a key removes the older copy from the table.
  EXPECT_EQ(db::settings_get_value(*app.state.db, "vps_api_key"), std::nullopt);
}

TEST(SettingsCommands, SavingTheApiKeyWhileTheKeyringRefusesSaysSoAndWorksOnceItAnswers) {
  App app;
  secrets::testing::reset();
  // App has already set up a store with a working keyring; it is reset and prepared again with one
  // that does not answer. The test keeps its own pointer so it can change the keyring's state
  // later.
  auto keyring = std::make_shared<FakeKeyring>(FakeKeyring::State::Timeout);
  secrets::prepare(app.home / "data", keyring, app.home / "key");
  db::settings_set_value(*app.state.db, "vps_api_key", std::string("old-key"));
  EXPECT_EQ(error_of([&] {
              app.call(settings_set, "settings_set", {{"key", "vps_api_key"}, {"value", "k2"}});
            }),
            "the system keyring is locked or not answering");
  // The older copy stays until the key is stored.
  EXPECT_EQ(db::settings_get_value(*app.state.db, "vps_api_key"), "old-key");

  // The store shares this keyring object, so the same save succeeds now without preparing the
  // store again.
  keyring->set_state(FakeKeyring::State::Available);
  app.call(settings_set, "settings_set", {{"key", "vps_api_key"}, {"value", "k2"}});
  EXPECT_EQ(secrets::secret_get("vps_api_key"), "k2");
  EXPECT_EQ(db::settings_get_value(*app.state.db, "vps_api_key"), std::nullopt);
}

TEST(SettingsJsonOr, ParsesTheTextOrFallsBackWithoutAnError) {
  App app;
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // nlohmann::json sorts object keys, which is why the row stored as {"z":...,"a":...} is expected
  // with "a" first.
  const nlohmann::json fallback{{"fallback", true}};
  struct Case {
    std::optional<std::string> stored; // nullopt: a NULL value
    bool absent;
    std::string expected;
  };
  // The fallback applies to text that cannot be used, not to values that look empty: the text
  // "null" is valid JSON and comes back as null. Nesting is allowed up to 256 levels, and level
  // 257 gives the fallback.
  const Case cases[] = {
      {std::nullopt, true, R"({"fallback":true})"},
      {std::nullopt, false, R"({"fallback":true})"},
      {"", false, R"({"fallback":true})"},
      {"{\"a\":", false, R"({"fallback":true})"},
      {"[1] [2]", false, R"({"fallback":true})"}, // one value only
      {R"({"z":{"b":1,"a":2},"a":[]})", false, R"({"a":[],"z":{"a":2,"b":1}})"},
      {" 12 ", false, "12"},
      {"null", false, "null"},
      // Copies and prints of a parsed tree recurse: too deep to walk is no JSON to use.
      {nested(256), false, nested(256)},
      {nested(257), false, R"({"fallback":true})"},
      {nested(1000000), false, R"({"fallback":true})"},
  };
  for (const Case& c : cases) {
    // Cuts the label to 40 characters, since one row is two million characters long.
    SCOPED_TRACE(c.stored.value_or(c.absent ? "(absent)" : "(NULL)").substr(0, 40));
    // The rows share the key "k", so the previous value has to go first, or the absent row would
    // read it. The temporary writer is released at the end of this statement, before the next
    // write asks for one.
    db::settings_delete(app.state.db->writer().conn(), "k");
    if (!c.absent) db::settings_set_value(*app.state.db, "k", c.stored);
    EXPECT_EQ(db::settings_json_or(*app.state.db, "k", fallback).dump(), c.expected);
  }
}

// The rules differ mostly in what they do with unexpected text. The first two are off unless a
// listed word is present, so no value, "yes" and "" read as off; the on_unless rules are on for
// those and off only for the words they name.
TEST(SettingSwitch, EachRuleReadsTheTextsItsKeysPromise) {
  using namespace db::setting_switch;
  using Reader = bool (*)(const std::optional<std::string>&);
  struct Case {
    const char* rule;
    Reader read;
    // none, "true", "false", "1", "0", "on", "off", "yes", ""
    std::array<bool, 9> expect;
  } cases[] = {
      {"only_true", only_true, {false, true, false, false, false, false, false, false, false}},
      {"true_1_or_on", true_1_or_on, {false, true, false, true, false, true, false, false, false}},
      {"on_unless_false_0_off",
       on_unless_false_0_off,
       {true, true, false, true, false, true, false, true, true}},
      {"on_unless_false_0",
       on_unless_false_0,
       {true, true, false, true, false, true, true, true, true}},
      {"on_unless_false", on_unless_false, {true, true, false, true, true, true, true, true, true}},
      {"on_unless_0", on_unless_0, {true, true, true, true, false, true, true, true, true}},
  };
  // The order must match the columns of expect, because the two arrays are paired by index.
  const std::optional<std::string> texts[] = {std::nullopt, "true", "false", "1", "0",
                                              "on",         "off",  "yes",   ""};
  for (const auto& c : cases)
    for (std::size_t i = 0; i < 9; ++i)
      EXPECT_EQ(c.read(texts[i]), c.expect[i]) << c.rule << " of " << texts[i].value_or("<none>");
}

TEST(SettingSwitch, AutoApproveHasItsOwnRule) {
  using db::setting_switch::auto_approve_enabled;
  // "true", "1", "false" and "0" decide alone. Otherwise the threshold decides: "1.01" turns it
  // off and "0.35" leaves it on, and a missing or unreadable threshold also counts as on. So
  // "maybe" with "1.01" is off, but "maybe" with "junk" is on.
  struct Case {
    std::optional<std::string> value, threshold;
    bool on;
  } cases[] = {
      {"true", "1.01", true},   {"1", std::nullopt, true},    {"false", "0.35", false},
      {"0", "0.35", false},     {std::nullopt, "0.35", true}, {std::nullopt, "1.01", false},
      {"maybe", "1.01", false}, {"maybe", "junk", true},      {std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(auto_approve_enabled(c.value, c.threshold), c.on)
        << c.value.value_or("<none>") << " / " << c.threshold.value_or("<none>");
}

} // namespace
} // namespace lumora
