/*
 * Puts the cloud and team sharing commands into a test's command table and gives them secrets,
 * time and addresses the test controls. Secrets and clock are process-wide state: the constructor
 * sets them and the destructor clears them, so one test's tokens or time don't reach the next.
 * Addresses go through the database settings, which point_at rewrites, so a test can move the
 * commands to another service midway.
 */
#pragma once
// The cloud commands over a migrated database and a secrets store of their
// own, pointed at a fake cloud service on 127.0.0.1.
#include <memory>
#include <optional>
#include <string>

#include "api/team_sync.hpp"
#include "cloud/config.hpp"
#include "cloud/session.hpp"
#include "command_test.hpp"
#include "commands/cloud/cloud.hpp"
#include "commands/team_sharing.hpp"
#include "db/settings.hpp"
#include "fake_cloud.hpp"
#include "fake_keyring.hpp"
#include "secrets/secrets.hpp"

namespace lumora::testing {

class CloudCommandTest : public CommandDbTest {
protected:
  static constexpr std::int64_t kNow = 1'750'000'000;

  CloudCommandTest()
      : CommandDbTest([](CommandTable& t) {
          register_cloud(t);
          register_team_sharing(t);
        }) {
    // Drops whatever an earlier test left in the store before init opens a new one under this
    // test's directory.
    secrets::testing::reset();
    secrets::init(dir / "secrets", std::make_shared<FakeKeyring>(), dir / "key");
    cloud::testing::set_clock(kNow);
    use(cloud);
  }
  ~CloudCommandTest() override {
    cloud::testing::set_clock(std::nullopt);
    secrets::testing::reset();
  }

  void use(const FakeCloud& service) { point_at(service.base_url()); }
  void point_at(const std::string& base) {
    for (auto key : {api::kHostedBaseSetting, cloud::kWebBaseSetting, cloud::kApiBaseSetting,
                     cloud::kPhotoHostSetting})
      db::settings_set_value(*h.app.db, key, base);
    db::settings_set_value(*h.app.db, cloud::kPublishableKeySetting, std::string("pk-test"));
  }
  void clock(std::int64_t now) { cloud::testing::set_clock(now); }

  static std::optional<std::string> secret(std::string_view key) {
    return secrets::secret_get(key);
  }
  // True only when none of the four session secrets is stored, so a half-cleared session answers
  // false.
  static bool no_cloud_keys() {
    for (auto key : {cloud::kAccessTokenSecret, cloud::kRefreshTokenSecret, cloud::kExpiresAtSecret,
                     cloud::kEmailSecret})
      if (secret(key)) return false;
    return true;
  }
  json sign_in(const std::string& email = "ana@example.com", const std::string& password = "pw") {
    return ok("cloud_sign_in", {{"input", {{"email", email}, {"password", password}}}});
  }

  // Members are built before the constructor body runs, so the service already has its address
  // when use(cloud) reads it.
  TempHome home;
  FakeCloud cloud;
};

} // namespace lumora::testing
