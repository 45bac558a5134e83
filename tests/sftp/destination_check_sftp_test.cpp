// The destination connection test over SFTP against a real sshd on 127.0.0.1.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/ftp/ftp.hpp"
#include "db/delivery.hpp"
#include "db/settings.hpp"
#include "fake_keyring.hpp"
#include "ftp/client/stream.hpp"
#include "ftp/send_failure.hpp"
#include "http_server.hpp"
#include "secrets/secrets.hpp"
#include "sshd_server.hpp"
#include "temp_home.hpp"

namespace lumora::testing {
namespace {

// Gives each test its own sshd, home and keyring, plus a loopback HTTP server in the role of the
// network probe host. The probe keeps the requests it saw, so a test can tell whether the network
// check ran.
class SftpDestinationCheck : public CommandDbTest {
protected:
  SftpDestinationCheck() : CommandDbTest(register_ftp) {}
  void SetUp() override {
    const std::string why = Sshd::unavailable_reason();
    // A skip here leaves server empty and the test body does not run, so the tests may use server
    // without checking it.
    if (!why.empty()) GTEST_SKIP() << why;
    server.emplace(Sshd::Options{make_host_key(keys.path(), "check")});
    // The secrets module holds state for the whole process, so whatever an earlier test left is
    // cleared before init binds it to this test's home and keyring.
    secrets::testing::reset();
    secrets::init(home / "data", keyring, home / "key");
    // Sends the network check to the local probe instead of an outside host.
    db::settings_set_value(*h.app.db, ftp::kProbeHostSetting,
                           fmt::format("127.0.0.1:{}", probe.port()));
  }
  void TearDown() override { secrets::testing::reset(); }

  // The transport as an older row may hold it, in capitals.
  std::int64_t destination(const std::string& password) {
    const auto id = ok("ftp_destinations_create", {{"input",
                                                    {{"name", "Server"},
                                                     {"host", "127.0.0.1"},
                                                     {"port", server->port()},
                                                     {"username", Sshd::kUser}}}})
                        .get<std::int64_t>();
    {
      // The inner block gives the writer back before the next command needs to write.
      auto w = h.app.db->writer();
      db::execute(w.conn(), "UPDATE ftp_destinations SET transport = 'SFTP' WHERE id = ?1", {id});
    }
    ok("ftp_destinations_set_password", {{"id", id}, {"password", password}});
    return id;
  }

  TempHome home;
  TempDir keys;
  std::optional<Sshd> server;
  std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
  LoopbackHttpServer probe{[](const HttpRequestSeen&) {
    return HttpAnswer{200, "OK", {}, "success"};
  }};
};

TEST_F(SftpDestinationCheck, AGoodLoginPassesOverSftp) {
  const auto id = destination(Sshd::kPassword);
  EXPECT_EQ(ok("ftp_destinations_test", {{"id", id}}).dump(), R"({"ok":true,"error":null})");
  const db::FtpDestination d = *db::ftp_destination_by_id(*h.app.db, id);
  EXPECT_TRUE(d.last_test_ok);
  EXPECT_FALSE(d.last_test_error.has_value());
}

TEST_F(SftpDestinationCheck, AWrongPasswordIsRecordedWithoutANetworkCheck) {
  const auto id = destination("not-the-password");
  const json answer = ok("ftp_destinations_test", {{"id", id}});
  EXPECT_EQ(answer["ok"], false);
  const std::string text = answer["error"];
  EXPECT_TRUE(text.starts_with("127.0.0.1 refused the login")) << text;
  // The message is shown and stored, so it must not carry the password that was tried.
  EXPECT_EQ(text.find("not-the-password"), std::string::npos);
  EXPECT_EQ(db::ftp_destination_by_id(*h.app.db, id)->last_test_error, text);
  // A refusal already proves that the server was reached; the empty list shows that no probe was
  // sent.
  EXPECT_TRUE(probe.requests().empty());
}

TEST_F(SftpDestinationCheck, AChangedHostKeyHasItsOwnHeadlineAndNoNetworkCheck) {
  // As if the server stood on the internet: the changed key alone must decide.
  ftp::set_loopback_counts_as_remote_for_tests(true);
  const auto id = destination(Sshd::kPassword);
  EXPECT_EQ(ok("ftp_destinations_test", {{"id", id}})["ok"], true); // pins the first key
  // The port is read before the server goes away and reused for the next one: keys are pinned per
  // host and port, so on another port the new key would simply be a first one.
  const std::uint16_t port = server->port();
  server.reset();
  server.emplace(Sshd::Options{make_host_key(keys.path(), "replaced"), port});

  const json answer = ok("ftp_destinations_test", {{"id", id}});
  // The switch is not part of the fixture, so it goes back before the assertions and later tests
  // see the default.
  ftp::set_loopback_counts_as_remote_for_tests(false);
  EXPECT_EQ(answer["ok"], false);
  const std::string text = answer["error"];
  // The text has a headline, a line break and then the detail of the failed connection.
  EXPECT_TRUE(text.starts_with(fmt::format(
      "The server's identity has changed: 127.0.0.1:{0} no longer presents the host key it was "
      "first trusted with\nCouldn't connect to 127.0.0.1:{0}: the host key of 127.0.0.1:{0} has "
      "changed since it was first trusted",
      port)))
      << text;
  EXPECT_TRUE(probe.requests().empty());
}

} // namespace
} // namespace lumora::testing
