/*
 * Runs check_saved_logins against a database file and a secrets store in a temporary home, then
 * reads back what it left in the settings, the store and the log. The check keeps one id in two
 * places, the vault_marker setting and the vault/marker secret. A stored marker whose secret can't
 * be read means the key was lost; the check then writes a notice if logins went with it. The
 * lost-key tests check once to plant the marker, call lose_the_key, and check again.
 */
#include "lib/vault_reset.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "db/delivery.hpp"
#include "db/query.hpp"
#include "db/settings.hpp"
#include "fake_keyring.hpp"
#include "log_capture.hpp"
#include "secrets/store.hpp"
#include "temp_home.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using lumora::testing::FakeKeyring;
using lumora::testing::LogCapture;
using lumora::testing::TempHome;

// One installation: a database and a secrets store whose keyring can be lost.
struct Install {
  // Members are initialised in declaration order and read earlier ones: data needs home, pool
  // needs data, and start() reads data, keyring and home, so store has to stay last.
  TempHome home;
  fs::path data = home / "data";
  std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
  std::unique_ptr<db::DbPool> pool = db::DbPool::open(data / "lumora-local.db");
  std::unique_ptr<secrets::SecretsStore> store = start();

  std::unique_ptr<secrets::SecretsStore> start() {
    return secrets::SecretsStore::open(data, keyring, home / "config" / "key");
  }
  // A new computer: the same files, a keyring without the vault key.
  void lose_the_key() {
    // start() reads the keyring member, so the swap has to come before the store is reopened.
    keyring = std::make_shared<FakeKeyring>();
    store = start();
  }
  std::optional<std::string> setting(const char* key) { return db::settings_get_value(*pool, key); }
  void add_destination(const std::string& name, int sort_index, bool with_password) {
    auto id = pool->with_writer([&](db::Connection& c) {
      db::execute(c, "INSERT INTO ftp_destinations (name, host, sort_index) VALUES (?1, 'h', ?2)",
                  {name, sort_index});
      return c.last_insert_rowid();
    });
    if (with_password) {
      // The password lives in the store and the flag in the database. A destination counts as
      // having lost its login when the flag is set but the store no longer yields the password.
      store->set(secrets::ftp_key(id), "pw-" + name);
      db::ftp_destination_set_password_present(*pool, id, true);
    }
  }
  void check(bool cloud = false) {
    check_saved_logins(*pool, *store, [cloud] { return cloud; });
  }
};

TEST(SavedLogins, FreshStartWritesTheMarkerAndNoNotice) {
  Install in;
  in.check();
  auto marker = parse_db_marker(*in.setting("vault_marker"));
  ASSERT_TRUE(marker);
  EXPECT_TRUE(std::regex_match(marker->id, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(*in.setting("vault_marker"),
            fmt::format(R"({{"id":"{}","cloud":false,"phones":false}})", marker->id));
  EXPECT_EQ(in.store->get("vault/marker"), marker->id);
  EXPECT_EQ(in.setting("vault_reset_notice"), std::nullopt);

  // A normal start keeps the id and records the current state.
  db::settings_set_value(*in.pool, "catalog_sync_enabled", std::string("true"));
  // The argument becomes the marker's cloud field and catalog_sync_enabled at "true" becomes its
  // phones field, so both flip while the id stays.
  in.check(true);
  EXPECT_EQ(*in.setting("vault_marker"),
            fmt::format(R"({{"id":"{}","cloud":true,"phones":true}})", marker->id));
}

TEST(SavedLogins, LostKeyFlagsLostFtpPasswordsAndWritesTheNotice) {
  Install in;
  // The rows get ids 1 to 4 in insertion order, which makes "ftp/2" below the password of "alpha".
  in.add_destination("Zeta", 0, true);
  in.add_destination("alpha", 0, true);
  in.add_destination("Beta", 1, true);
  in.add_destination("NoPassword", 0, false);
  db::settings_set_value(*in.pool, "catalog_sync_enabled", std::string("true"));
  in.check();
  const std::string old_id = parse_db_marker(*in.setting("vault_marker"))->id;

  in.lose_the_key();
  // Phones are switched off after the marker recorded them as on, so a true in the notice can only
  // come from the marker.
  db::settings_set_value(*in.pool, "catalog_sync_enabled", std::string("false"));
  in.store->set("ftp/2", "entered again"); // "alpha" got its password back already
  LogCapture log;
  in.check();

  auto notice = json::parse(*in.setting("vault_reset_notice"));
  std::vector<std::string> keys;
  // The expected order is not alphabetical, so this also holds the json type to keeping insertion
  // order.
  for (auto it = notice.begin(); it != notice.end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"detected_at", "phones", "cloud", "ftp"}));
  EXPECT_EQ(notice["phones"], true); // from the marker: phones were paired then
  EXPECT_EQ(notice["cloud"], false);
  EXPECT_EQ(notice["ftp"], json::parse(R"(["Zeta","Beta"])")); // list order: sort index, name
  EXPECT_TRUE(std::regex_match(
      notice["detected_at"].get<std::string>(),
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));

  std::vector<std::pair<std::string, bool>> flags;
  for (const auto& d : db::load_ftp_destinations(*in.pool))
    flags.emplace_back(d.name, d.password_present);
  // Sort index decides first, then the name by byte value: NoPassword, Zeta and alpha share index
  // 0 with capitals ahead of small letters, and Beta with index 1 comes last.
  EXPECT_EQ(flags, (std::vector<std::pair<std::string, bool>>{
                       {"NoPassword", false}, {"Zeta", false}, {"alpha", true}, {"Beta", false}}));

  auto marker = parse_db_marker(*in.setting("vault_marker"));
  EXPECT_NE(marker->id, old_id);
  EXPECT_EQ(in.store->get("vault/marker"), marker->id);
  // The new marker records the present state, while the notice above kept the old marker's true.
  EXPECT_FALSE(marker->phones);
  // The count is 2 for Zeta and Beta: alpha's password was entered again and NoPassword never had
  // one.
  EXPECT_TRUE(log.contains("WARN") &&
              log.contains("saved logins unreadable on this computer (new computer or system "
                           "keyring reset): phones re-pair true, Cloud sign-in false, FTP "
                           "passwords lost for 2 destination(s)"))
      << log.text();

  // The next start is a normal one and makes no second notice.
  const std::string first_notice = *in.setting("vault_reset_notice");
  // Clearing the notice first shows that the next check writes none, rather than leaving the old
  // one in place.
  db::settings_set_value(*in.pool, "vault_reset_notice", std::nullopt);
  in.check();
  EXPECT_EQ(in.setting("vault_reset_notice"), std::nullopt);
  EXPECT_NE(first_notice, "");
}

TEST(SavedLogins, LostKeyWithNothingLostLeavesNoNotice) {
  Install in;
  // This marker says false for cloud and phones, and there are no destinations, so the lost key
  // has nothing to report.
  in.check();
  in.lose_the_key();
  LogCapture log;
  in.check();
  EXPECT_EQ(in.setting("vault_reset_notice"), std::nullopt);
  EXPECT_EQ(parse_db_marker(*in.setting("vault_marker"))->id, *in.store->get("vault/marker"));
  EXPECT_FALSE(log.contains("saved logins unreadable")) << log.text();
}

TEST(SavedLogins, NoticeTakesCloudFromTheMarkerAndPhonesFromEither) {
  struct Case {
    bool marker_cloud, marker_phones, phones_now;
    bool notice_cloud, notice_phones;
  } cases[] = {
      {true, false, false, true, false},
      {false, false, true, false, true},
      {false, true, false, false, true},
  };
  for (const auto& c : cases) {
    Install in;
    // A marker planted by hand with no secret beside it looks like a lost key to the check.
    db::settings_set_value(
        *in.pool, "vault_marker",
        db_marker_json({"0123456789abcdef0123456789abcdef", c.marker_cloud, c.marker_phones}));
    // Only the text "true" counts as phones being on; the first case stores "1" and still expects
    // false.
    db::settings_set_value(*in.pool, "catalog_sync_enabled",
                           std::string(c.phones_now ? "true" : "1"));
    // The present cloud state is the opposite of the marker's, so reading the wrong one would fail
    // each case.
    in.check(/*cloud now*/ !c.marker_cloud);
    auto notice = json::parse(*in.setting("vault_reset_notice"));
    EXPECT_EQ(notice["cloud"], c.notice_cloud);
    EXPECT_EQ(notice["phones"], c.notice_phones);
  }
}

TEST(SavedLogins, UnparsableMarkerCountsAsNone) {
  Install in;
  in.add_destination("D", 0, true);
  // Without a readable marker nothing shows that an earlier vault existed, so D's lost password
  // brings no notice and a new marker is written as on a first start.
  db::settings_set_value(*in.pool, "vault_marker", std::string("{not json"));
  in.lose_the_key();
  in.check();
  EXPECT_EQ(in.setting("vault_reset_notice"), std::nullopt);
  EXPECT_TRUE(parse_db_marker(*in.setting("vault_marker")));
  // A missing field rejects the marker, while an unknown one is ignored. The id's form is not
  // checked here: "x" passes.
  EXPECT_EQ(parse_db_marker(R"({"id":"x","cloud":false})"), std::nullopt);
  EXPECT_EQ(parse_db_marker(R"({"id":"x","cloud":false,"phones":false,"extra":1})")->id, "x");
}

TEST(SavedLogins, AStepErrorEndsTheCheckKeepingWhatWasDone) {
  Install in;
  in.check();
  in.lose_the_key();
  // The missing table makes the FTP step fail, which falls after the new secret is stored and
  // before the database marker is replaced.
  in.pool->with_writer([](db::Connection& c) { db::execute(c, "DROP TABLE ftp_destinations"); });
  const std::string old_marker = *in.setting("vault_marker");
  LogCapture log;
  in.check();
  EXPECT_TRUE(log.contains("saved-logins check skipped: no such table: ftp_destinations"))
      << log.text();
  // The new secret was stored; the database marker still holds the old one.
  EXPECT_TRUE(in.store->get("vault/marker"));
  EXPECT_NE(*in.store->get("vault/marker"), parse_db_marker(old_marker)->id);
  EXPECT_EQ(*in.setting("vault_marker"), old_marker);
}

TEST(SavedLogins, DetectedAtFormat) {
  using namespace std::chrono;
  const sys_seconds base = sys_days{year{2026} / 3 / 14} + hours{9} + minutes{26} + seconds{53};
  // The fraction takes the shortest of 0, 3, 6 or 9 digits that loses nothing: 412 ms gives .412,
  // 412001 µs gives .412001, and 50 ms keeps its zeros as .050.
  struct Case {
    nanoseconds frac;
    const char* text;
  } cases[] = {
      {nanoseconds{0}, "2026-03-14T09:26:53+00:00"},
      {milliseconds{412}, "2026-03-14T09:26:53.412+00:00"},
      {microseconds{412001}, "2026-03-14T09:26:53.412001+00:00"},
      {nanoseconds{412000001}, "2026-03-14T09:26:53.412000001+00:00"},
      {milliseconds{50}, "2026-03-14T09:26:53.050+00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_detected_at(time_point_cast<system_clock::duration>(base + c.frac)), c.text);
}

} // namespace
} // namespace lumora
