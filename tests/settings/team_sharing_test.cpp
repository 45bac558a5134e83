// Team sharing's three commands: the request to the hosted function (against
// a server on 127.0.0.1 the test starts), and watermark images in and out.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "api/team_sync.hpp"
#include "cloud/session.hpp"
#include "command_test.hpp"
#include "commands/team_sharing.hpp"
#include "db/settings.hpp"
#include "fake_keyring.hpp"
#include "http_server.hpp"
#include "odd_paths.hpp"
#include "platform/paths.hpp"
#include "secrets/secrets.hpp"
#include "secrets/store.hpp"

namespace lumora {
namespace {
namespace fs = std::filesystem;

using testing::HttpAnswer;
using testing::HttpRequestSeen;
using testing::LoopbackHttpServer;

// Runs the team sharing commands through the shared command fixture: ok returns a command's answer
// and err its error text. The secrets store is process-wide, so it is reset around each test and
// given a fake keyring and a directory of its own. A test that sends requests calls use first,
// which sets both the server address and the signed-in session.
class TeamSharingTest : public testing::CommandDbTest {
protected:
  TeamSharingTest() : CommandDbTest([](CommandTable& t) { register_team_sharing(t); }) {
    secrets::testing::reset();
    secrets::init(dir / "secrets", std::make_shared<testing::FakeKeyring>(), dir / "key");
  }
  ~TeamSharingTest() override { secrets::testing::reset(); }

  void use(const LoopbackHttpServer& server) {
    // The slash added here has to be dropped when the request URL is built; the publish test
    // checks that the target begins with a single one.
    db::settings_set_value(*h.app.db, api::kHostedBaseSetting, server.base_url() + "/");
    sign_in_as("device-tok-9");
  }
  // A cloud session far from its expiry, so no refresh is asked for.
  static void sign_in_as(const std::string& access_token) {
    cloud::cloud_tokens_store(access_token, "refresh-tok", cloud::now_unix_seconds() + 86'400,
                              "team@example.com");
  }
  // Inserts directly, without any check of the path, so tests can register paths that are
  // blank-padded or no regular file. The writer is held until the function returns.
  void add_preset(const std::string& name, const std::string& image_path) {
    auto w = h.app.db->writer();
    db::execute(w.conn(), "INSERT INTO watermark_presets (name, image_path) VALUES (?1, ?2)",
                {name, image_path});
  }
  fs::path assets() { return *platform::data_dir() / "team-assets"; }

  testing::TempHome home;
};

HttpAnswer json_answer(int status, std::string reason, std::string body) {
  return {status, std::move(reason), {{"Content-Type", "application/json"}}, std::move(body)};
}

TEST_F(TeamSharingTest, PublishSendsOneRequestAndAnswersTheBodyAsText) {
  LoopbackHttpServer server([](const HttpRequestSeen&) {
    return json_answer(200, "OK", R"({"version":2,"config_version":17})");
  });
  use(server);
  // The name "ftp/7" is what ties this password to attachFtpPasswordFor 7 in the call below.
  secrets::secret_set("ftp/7", "s3cret pw");

  // The command takes payload as JSON text, but the request carries it as a parsed object, with
  // the stored password added at its top level beside "destination". The argument names change as
  // well: itemType is sent as item_type.
  const json answer = ok("license_team_sync", {{"action", "publish"},
                                               {"itemType", "destination"},
                                               {"itemKey", "k-1"},
                                               {"name", "Wire"},
                                               {"payload", R"({"v":1,"destination":{"host":"h"}})"},
                                               {"attachFtpPasswordFor", 7}});
  // The answer is one JSON string holding the server's text unchanged, not a parsed object.
  EXPECT_EQ(answer, R"({"version":2,"config_version":17})");

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/functions/v1/local-team-sync");
  EXPECT_EQ(seen[0].header("User-Agent"), "Lumora-Rizovaz/1.0.235");
  const json body = json::parse(seen[0].body);
  EXPECT_EQ(body["action"], "publish");
  EXPECT_EQ(body["item_type"], "destination");
  EXPECT_EQ(body["item_key"], "k-1");
  EXPECT_EQ(body["name"], "Wire");
  EXPECT_EQ(body["device_token"], "device-tok-9");
  EXPECT_EQ(body["payload"]["password"], "s3cret pw");
  EXPECT_EQ(body["payload"]["destination"]["host"], "h");
}

TEST_F(TeamSharingTest, BundleSendsNullsForWhatIsNotGivenAndAttachesNoPasswordToAList) {
  LoopbackHttpServer server([](const HttpRequestSeen&) { return json_answer(200, "OK", "{}"); });
  use(server);
  secrets::secret_set("ftp/7", "pw");
  ok("license_team_sync", {{"action", "bundle"}});
  ok("license_team_sync",
     {{"action", "publish"}, {"payload", "[1,2]"}, {"attachFtpPasswordFor", 7}});
  ok("license_team_sync", {{"action", "publish"}, {"payload", "{}"}, {"attachFtpPasswordFor", 8}});
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  // bundle is const, so [] must not be used on a key that is missing: the request has to send
  // these four as explicit nulls rather than leave them out.
  const json bundle = json::parse(seen[0].body);
  for (const char* key : {"item_type", "item_key", "name", "payload"})
    EXPECT_TRUE(bundle[key].is_null()) << key;
  // A list has no place for a named field, so it goes out unchanged although a password for
  // destination 7 exists.
  EXPECT_EQ(json::parse(seen[1].body)["payload"], json::parse("[1,2]"));
  EXPECT_EQ(json::parse(seen[2].body)["payload"], json::object()); // destination 8 has none
}

// The server's own text is used only when the body is a JSON object whose "error" is a string. The
// number 42, the array and the HTML page all fall back to the status line. There the server's
// reason is kept, as in "500 Oops", and an empty one is filled in from the status, so 401 becomes
// "401 Unauthorized".
TEST_F(TeamSharingTest, FailedAnswersGiveTheFunctionsTextOrTheStatus) {
  struct Case {
    HttpAnswer answer;
    std::string error;
  } cases[] = {
      {json_answer(403, "Forbidden", R"({"error":"Item is locked by your team"})"),
       "Item is locked by your team"},
      {{502, "Bad Gateway", {{"Content-Type", "text/html"}}, "<html>bad gateway</html>"},
       "Team sync failed (502 Bad Gateway)"},
      {json_answer(401, "", R"({"error":42})"), "Team sync failed (401 Unauthorized)"},
      {json_answer(500, "Oops", "[\"error\"]"), "Team sync failed (500 Oops)"},
  };
  for (const auto& c : cases) {
    // Each row starts a new server with its own address, so use has to run again to store it.
    LoopbackHttpServer server([&](const HttpRequestSeen&) { return c.answer; });
    use(server);
    EXPECT_EQ(err("license_team_sync", {{"action", "bundle"}}), c.error);
  }
}

TEST_F(TeamSharingTest, RefusesBeforeAnyRequest) {
  LoopbackHttpServer server;
  // Sets the address without signing in, so the missing credential is the only thing that can stop
  // this call.
  db::settings_set_value(*h.app.db, api::kHostedBaseSetting, server.base_url());
  // No signed-in account: no credential at all.
  EXPECT_EQ(err("license_team_sync", {{"action", "bundle"}}), cloud::kNoTeamCredential);

  sign_in_as("tok");
  // The payload lacks its closing brace. Just the prefix is checked, since the rest is the JSON
  // parser's own wording.
  EXPECT_TRUE(err("license_team_sync", {{"action", "publish"}, {"payload", "{\"v\":1"}})
                  .starts_with("Bad payload JSON: "));

  // The credential never goes to a plain-http host elsewhere.
  db::settings_set_value(*h.app.db, api::kHostedBaseSetting, std::string("http://example.com"));
  EXPECT_EQ(err("license_team_sync", {{"action", "bundle"}}),
            "The team sync server address must use https:// (got 'http://example.com'). It comes "
            "from the hosted_base_url setting, which Settings does not show: set it to an "
            "https:// address, or remove it to use the built-in address.");
  // The server stayed reachable throughout, so an empty record shows that the first two refusals
  // came before any request to it.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(TeamSharingTest, AnUnsetBaseIsTheDefault) {
  EXPECT_EQ(api::hosted_base_url(*h.app.db), api::kDefaultHostedBase);
  db::settings_set_value(*h.app.db, api::kHostedBaseSetting, std::string("  "));
  EXPECT_EQ(api::hosted_base_url(*h.app.db), api::kDefaultHostedBase);
}

TEST_F(TeamSharingTest, AssetNamesAreSanitised) {
  // Characters that are not kept become "_", one for each character and not for each byte, so the
  // four-byte one gives a single "_". A slash is replaced in the same way, but a name that starts
  // with a dot or is empty is refused outright.
  struct Case {
    const char* name;
    const char* stored; // nullptr: refused
  } cases[] = {
      {"logo 1.PNG", "logo_1.PNG"},
      {"\xC3\xA9.png", "_.png"},             // one accented letter, one "_"
      {"\xF0\x9F\x93\xB7-x.jpg", "_-x.jpg"}, // a four-byte character
      {"a/b.png", "a_b.png"},
      {"k-1.png", "k-1.png"},
      {"../evil.png", nullptr},
      {".hidden", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "aGk=" is base64 for "hi", the content expected in the file.
    const json args = {{"fileName", c.name}, {"dataB64", "aGk="}};
    if (c.stored == nullptr) {
      EXPECT_EQ(err("team_asset_write", args), "Bad asset name");
      continue;
    }
    const json path = ok("team_asset_write", args);
    EXPECT_EQ(path, (assets() / c.stored).string());
    EXPECT_EQ(testing::read_file(assets() / c.stored), "hi");
  }
  // This is where "../evil.png" would have landed if it had been joined to the team-assets
  // directory as given.
  EXPECT_FALSE(fs::exists(assets().parent_path() / "evil.png"));
  EXPECT_TRUE(err("team_asset_write", {{"fileName", "a.png"}, {"dataB64", "not base64!"}})
                  .starts_with("Bad asset data: "));
  // A second write of a name replaces the file.
  ok("team_asset_write", {{"fileName", "k-1.png"}, {"dataB64", "Ynll"}});
  // "Ynll" decodes to "bye". The name k-1.png was already written with "hi" by the table above, so
  // this is a true overwrite.
  EXPECT_EQ(testing::read_file(assets() / "k-1.png"), "bye");
}

// The limit is inclusive: a file of kTeamAssetMaxBytes is read whole, and one byte more is
// refused.
TEST_F(TeamSharingTest, ReadsPresetImagesAndTeamAssetsUpToFiveMegabytes) {
  const fs::path exact = dir / "exact.png";
  const fs::path over = dir / "over.png";
  testing::write_file(exact, std::string(kTeamAssetMaxBytes, 'x'));
  testing::write_file(over, std::string(kTeamAssetMaxBytes + 1, 'x'));
  add_preset("Exact", exact.string());
  // The preset stores the path with spaces around it. The size error below, in place of the
  // "neither a watermark preset's image" one, shows that the path still matched.
  add_preset("Over", "  " + over.string() + " ");

  const json b64 = ok("team_asset_read_b64", {{"path", exact.string()}});
  EXPECT_EQ(secrets::base64_decode(b64.get<std::string>()), std::string(kTeamAssetMaxBytes, 'x'));
  EXPECT_EQ(err("team_asset_read_b64", {{"path", over.string()}}),
            "Watermark image is over 5 MB — too large to share");

  const json written = ok("team_asset_write", {{"fileName", "k.png"}, {"dataB64", "aGk="}});
  // No preset names this file; being inside team-assets is enough for it to be read, and the same
  // base64 comes back.
  EXPECT_EQ(ok("team_asset_read_b64", {{"path", written}}), "aGk=");
  // A position of 0 from rfind with a start of 0 means the text begins with this prefix; the rest
  // depends on the system's error.
  EXPECT_EQ(err("team_asset_read_b64", {{"path", (assets() / "gone.png").string()}})
                .rfind("read asset: ", 0),
            0u);
}

TEST_F(TeamSharingTest, ReadsNoOtherPath) {
  const fs::path other = dir / "secrets.txt";
  testing::write_file(other, "private");
  ok("team_asset_write", {{"fileName", "k.png"}, {"dataB64", "aGk="}});
  fs::create_symlink(other, assets() / "link.png"); // a link out of team-assets
  const std::string refused = " is neither a watermark preset's image nor a team asset";
  // The third path begins with the team-assets directory as text, but its ".." parts lead to the
  // database file next to it. The check must therefore work on the resolved path, as it must for
  // the link.
  for (const fs::path& p :
       {other, assets() / "link.png", assets() / ".." / "team-assets" / ".." / "lumora-local.db",
        fs::path("/etc/passwd")})
    EXPECT_EQ(err("team_asset_read_b64", {{"path", p.string()}}),
              "read asset: " + p.string() + refused);

  // A preset's image that is no regular file is refused without waiting on it.
  int n = 0;
  fs::create_directories(dir / "odd");
  for (const auto& odd : testing::make_odd_paths(dir / "odd", ".png", false)) {
    SCOPED_TRACE(odd.name);
    // Registering the path as a preset gets it past the check on allowed paths, so the refusal has
    // to come from the kind of file it is. The counter gives each preset a different name.
    add_preset("Odd " + std::to_string(++n), odd.path.string());
    const std::string e = err("team_asset_read_b64", {{"path", odd.path.string()}});
    EXPECT_EQ(e.rfind("read asset: ", 0), 0u) << e;
    EXPECT_NE(e.find(odd.error), std::string::npos) << e;
  }
}

} // namespace
} // namespace lumora
