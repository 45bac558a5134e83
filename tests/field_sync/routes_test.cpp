/*
 * Requests the /field export routes over HTTP and compares the answers with the export functions
 * called directly on the same database. Tests prepare the database, call start(), then fetch
 * through body() or version(), or through the client itself where other statuses matter. The
 * fixture's data member works on the server's database, so SQL run in the middle of a test shows
 * in the next answer. The version is a digest over three exports that must move with their
 * content, but not with the changing bytes of a sealed password.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "commands/field_sync/exports.hpp"
#include "core/sha256.hpp"
#include "db/delivery.hpp"
#include "field_fixture.hpp"
#include "secrets/store.hpp"
#include "sync_server.hpp"

namespace lumora::testing {
namespace {

namespace fs = field_sync;

class FieldRouteTest : public SyncServerTest {
protected:
  FieldRouteTest() : data(*h.app.db) {}

  // ASSERT macros need a function returning void, so this one uses EXPECT and returns early to
  // avoid dereferencing a missing response. A status other than 200 is recorded as a failure, yet
  // its body is still returned.
  std::string body(const std::string& target) {
    auto res = get(target);
    EXPECT_TRUE(res) << target;
    if (!res) return {};
    EXPECT_EQ(res->status, 200) << target << ": " << res->body;
    return res->body;
  }
  std::string version() { return nlohmann::json::parse(body("/field/version"))["version"]; }

  std::int64_t destination(const std::string& name) {
    db::FtpDestinationWrite w;
    w.name = name;
    w.host = "ftp.example.net";
    return db::ftp_destination_insert(*h.app.db, w);
  }

  FieldData data;
};

TEST_F(FieldRouteTest, ExportPathsAnswerAndEveryOtherPathFallsToTheRouter) {
  data.roster(7, "Varsity", R"(["Home"])");
  data.setting("metadata_templates", R"({"b":1,"a":2})");
  destination("Wire");
  start();
  auto& pool = *h.app.db;
  const std::string rosters = fs::field_json_text(fs::export_field_rosters(pool));
  const std::string templates = fs::field_json_text(fs::export_field_templates(pool));
  const std::string destinations =
      fs::field_json_text(fs::export_field_destinations(pool, "", false));
  // The digest covers the three texts joined without separators, in the order rosters, templates,
  // destinations. Another order would give another version for the same data.
  const std::string version =
      R"({"v":1,"version":")" + sha256_hex(rosters + templates + destinations) + R"("})";
  const std::string unknown = R"({"error":"unknown endpoint"})";

  struct Case {
    const char* method;
    const char* target;
    int status;
    const std::string& body;
  };
  // Paths match exactly, including case and trailing slash. The query string is ignored, and
  // /field/version answers POST like GET.
  const Case cases[] = {
      {"GET", "/field/rosters", 200, rosters},
      {"GET", "/field/templates", 200, templates},
      {"GET", "/field/destinations", 200, destinations}, // no password saved
      {"GET", "/field/version", 200, version},
      {"GET", "/field/version?since=1", 200, version},
      {"POST", "/field/version", 200, version},
      {"GET", "/field/Version", 404, unknown},
      {"GET", "/field/rosters/", 404, unknown},
      {"GET", "/field/version/", 404, unknown},
      {"GET", "/FIELD/templates", 404, unknown},
      {"GET", "/field/", 404, unknown},
      {"GET", "/field", 404, unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto res = std::string(c.method) == "GET" ? client().Get(c.target, with_token())
                                              : client().Post(c.target, with_token(), "", "");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  }
  auto refused = get("/field/rosters", with_token(std::string(64, 'x')));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
}

TEST_F(FieldRouteTest, TheVersionHoldsStillAndMovesWithEveryExport) {
  data.roster(7, "Varsity");
  const auto saved = destination("Saved");
  const auto unsaved = destination("Unsaved");
  // Both rows claim a password, but only Saved gets a secret in the store, so one response shows
  // both outcomes.
  db::ftp_destination_set_password_present(*h.app.db, saved, true);
  db::ftp_destination_set_password_present(*h.app.db, unsaved, true);
  secrets::secret_set(secrets::ftp_key(saved), "hunter2");
  start();

  // The sealed password differs on every fetch; the digest never sees it.
  auto first = nlohmann::json::parse(body("/field/destinations"))["destinations"];
  auto second = nlohmann::json::parse(body("/field/destinations"))["destinations"];
  ASSERT_EQ(first.size(), 2u);
  ASSERT_TRUE(first[0].contains("password_enc"));
  EXPECT_NE(first[0]["password_enc"], second[0]["password_enc"]);
  // No password behind the flag: the destination goes out without one.
  EXPECT_FALSE(first[1].contains("password_enc"));

  // Holds each version seen so far, so a change that brought back an earlier digest would fail
  // too.
  std::set<std::string> seen{version()};
  EXPECT_EQ(version(), *seen.begin());
  // The order matters: the UPDATE of metadata_templates needs the row inserted just before it. An
  // UPDATE that matched no row would leave the digest unchanged and fail the check below.
  const char* changes[] = {
      "UPDATE rosters SET name = 'Varsity A' WHERE id = 7",
      "INSERT INTO roster_team_settings (roster_id, team_name) VALUES (7, 'Home')",
      "INSERT INTO settings (key, value) VALUES ('metadata_templates', '{\"Game\":{}}')",
      "UPDATE settings SET value = '{\"Game\":{\"a\":1}}' WHERE key = 'metadata_templates'",
      "INSERT INTO settings (key, value) VALUES ('iptc_default_shotmark', '4')",
      "UPDATE ftp_destinations SET port = 2121 WHERE name = 'Saved'",
      "UPDATE ftp_destinations SET password_present = 0 WHERE name = 'Saved'",
  };
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    data.sql(change);
    const std::string now = version();
    EXPECT_TRUE(seen.insert(now).second) << "the digest did not move";
    EXPECT_EQ(version(), now);
  }
}

TEST_F(FieldRouteTest, SavedPasswordsStayOnTheDesktopWhileTheSwitchIsOff) {
  const auto saved = destination("Saved");
  db::ftp_destination_set_password_present(*h.app.db, saved, true);
  secrets::secret_set(secrets::ftp_key(saved), "hunter2");
  start();
  const std::string on_version = version();
  // Without passwords the phone gets what it gets for a password it cannot be
  // given: the destination with password_present and no password_enc.
  const std::string withheld =
      fs::field_json_text(fs::export_field_destinations(*h.app.db, "", false));
  struct Case {
    std::optional<std::string> setting;
    bool sent;
  };
  // Among these values only false, 0 and off stop the sending; an empty value or another word such
  // as yes counts as on, like a missing row.
  const Case cases[] = {
      {std::nullopt, true}, {"true", true}, {"", true},     {"yes", true},
      {"false", false},     {"0", false},   {"off", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(absent)"));
    data.sql("DELETE FROM settings WHERE key = 'field_send_passwords'");
    if (c.setting) data.setting("field_send_passwords", *c.setting);
    const std::string text = body("/field/destinations");
    const auto d = nlohmann::json::parse(text)["destinations"][0];
    EXPECT_EQ(d["password_present"], true);
    EXPECT_EQ(d.contains("password_enc"), c.sent);
    if (c.sent) {
      // The password hunter2 is 7 bytes and sealing adds 28, so the decoded value must be 35 bytes
      // long.
      EXPECT_EQ(secrets::base64_decode(d["password_enc"].get<std::string>())->size(), 7u + 28u);
      EXPECT_EQ(version(), on_version);
    } else {
      EXPECT_EQ(text, withheld);
      // The phone fetches the destinations again when the switch turns.
      EXPECT_NE(version(), on_version);
    }
  }
}

TEST_F(FieldRouteTest, AnOddFolderNameIsReplacedNotAFailure) {
  data.roster(7, "Varsity");
  // 0xC3 opens a two-byte UTF-8 sequence, but the parenthesis cannot continue it. The export
  // replaces the stray byte with U+FFFD (EF BF BD in UTF-8) and keeps the parenthesis.
  data.bind(std::string("/cards/\xC3(game"), 7);
  start();
  EXPECT_NE(body("/field/rosters").find("\"/cards/\xEF\xBF\xBD(game\""), std::string::npos);
  EXPECT_EQ(version().size(), 64u);
}

TEST_F(FieldRouteTest, AFailedExportAnswersItsErrorAndEndsTheVersion) {
  // The rosters export needs this table and the version is built on that export, so both routes
  // answer the same error. The templates route still gives 200, because its export does not depend
  // on the table.
  data.sql("DROP TABLE roster_code_set_rows");
  start();
  const std::string error = R"({"error":"no such table: roster_code_set_rows"})";
  for (const char* target : {"/field/rosters", "/field/version"}) {
    SCOPED_TRACE(target);
    auto res = get(target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->body, error);
  }
  EXPECT_EQ(get("/field/templates")->status, 200);
}

} // namespace
} // namespace lumora::testing
