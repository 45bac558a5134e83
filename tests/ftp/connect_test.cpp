// Opening FTP and FTPS connections against a real vsftpd and a scripted fake:
// each failure names its stage in the photographer's words.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "ftp/client/ftp_client.hpp"
#include "ftp_servers.hpp"
#include "logging/log.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"

namespace lumora::ftp {
namespace {

using namespace std::chrono_literals;
using testing::FakeFtpServer;
using testing::ScopedEnv;
using testing::TestCertificates;
using testing::Vsftpd;

// The servers of this process, started on first use and stopped at exit.
struct Servers {
  // Members are destroyed in reverse order, so the servers stop before the certificate folder they
  // were configured from goes away.
  TestCertificates certs;
  std::unique_ptr<Vsftpd> tls, other_name, plain;

  static Servers& get() {
    static Servers servers;
    return servers;
  }
  // Each server starts on the first call that asks for it, so a filtered run pays only for the
  // servers its tests use.
  Vsftpd& tls_server() {
    if (!tls) tls = std::make_unique<Vsftpd>(certs, "server");
    return *tls;
  }
  Vsftpd& other_name_server() {
    if (!other_name) other_name = std::make_unique<Vsftpd>(certs, "other");
    return *other_name;
  }
  Vsftpd& plain_server() {
    // An empty certificate name makes Vsftpd leave the whole ssl block out of its configuration,
    // which is what makes this server plain.
    if (!plain) plain = std::make_unique<Vsftpd>(certs, "");
    return *plain;
  }
};

// The parameters run greeting first, the reverse of ConnectLimits, so a case can shorten the
// greeting wait alone: limits(300ms) yields connect 15 s and greeting 300 ms.
ConnectLimits limits(std::chrono::milliseconds greeting = 15s,
                     std::chrono::milliseconds connect = 15s) {
  return ConnectLimits{connect, greeting};
}

FtpConnection connect_tls(const std::string& host = "localhost") {
  return ftp_connect(host, Servers::get().tls_server().port(), Vsftpd::kUser, Vsftpd::kPassword,
                     true, limits());
}

// The span only points into the string. A temporary argument lives until the end of the full
// statement, which is long enough for a call such as upload.write(bytes_of(...)).
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Points certificate checks at the test CA for the length of each test; without it the FTPS logins
// here would fail at the handshake.
class FtpConnect : public ::testing::Test {
protected:
  ScopedEnv trust_{"SSL_CERT_FILE", Servers::get().certs.ca().c_str()};
};

// Selects the listener whose port a case uses. Nothing starts no listener, so such a case must set
// its own port or it would run with port 0.
enum class Peer { Tls, OtherName, Plain, ClosedPort, Silent, Nothing };

// One row of the table below. With no stage the row expects a working connection, and text, cause
// and timed_out are not looked at.
struct ConnectCase {
  const char* name;
  Peer peer;
  std::string host;
  bool secure = true;
  std::string password = Vsftpd::kPassword;
  // Wider than 16 bits on purpose, so that a row can pass 70000 and see it refused instead of
  // wrapped to 4464.
  std::optional<std::uint64_t> port{}; // the peer's own port when unset
  ConnectLimits limits = ConnectLimits{};
  std::optional<ConnectStage> stage{}; // none: the connection opens
  std::string text{};                  // "{port}" stands for the port used
  std::string cause{};                 // a part of the chain after the headline
  bool timed_out = false;
  bool trust_test_ca = true;
};

// Runs every row through the same ftp_connect call. A failing row must agree in its message, its
// structured failure and its error chain, since callers can read any of the three.
TEST_F(FtpConnect, StagesAgainstRealServers) {
  const std::vector<ConnectCase> cases = {
      {"TLS by host name", Peer::Tls, "localhost"},
      {"TLS by address, checked against the certificate's IP", Peer::Tls, "127.0.0.1"},
      {"plain FTP", Peer::Plain, "127.0.0.1", false},
      {"wrong password",
       Peer::Tls,
       "localhost",
       true,
       "not-the-password",
       {},
       {},
       ConnectStage::LoginRefused,
       "localhost refused the login (Invalid response: [530] Login incorrect.) \u2014 check the "
       "user name and password",
       "Invalid response: [530] Login incorrect."},
      {"closed port",
       Peer::ClosedPort,
       "127.0.0.1",
       true,
       Vsftpd::kPassword,
       {},
       {},
       ConnectStage::Connect,
       "Couldn't connect to 127.0.0.1:{port}",
       "Connection error: Connection refused"},
      {"plain server asked for TLS",
       Peer::Plain,
       "127.0.0.1",
       true,
       Vsftpd::kPassword,
       {},
       {},
       ConnectStage::Tls,
       "The secure (FTPS) handshake with 127.0.0.1:{port} failed",
       "Invalid response: [530]"},
      {"certificate for another host name",
       Peer::OtherName,
       "localhost",
       true,
       Vsftpd::kPassword,
       {},
       {},
       ConnectStage::Tls,
       "The secure (FTPS) handshake with localhost:{port} failed",
       "certificate verify failed: hostname mismatch"},
      {"certificate without the address",
       Peer::OtherName,
       "127.0.0.1",
       true,
       Vsftpd::kPassword,
       {},
       {},
       ConnectStage::Tls,
       "The secure (FTPS) handshake with 127.0.0.1:{port} failed",
       "certificate verify failed: IP address mismatch"},
      {"certificate from an authority the system does not trust",
       Peer::Tls,
       "localhost",
       true,
       Vsftpd::kPassword,
       {},
       {},
       ConnectStage::Tls,
       "The secure (FTPS) handshake with localhost:{port} failed",
       "certificate verify failed",
       false,
       false},
      {"port above 65535, no lookup",
       Peer::Nothing,
       "no-such-host.invalid",
       true,
       Vsftpd::kPassword,
       70000,
       {},
       ConnectStage::Connect,
       "Couldn't connect to no-such-host.invalid:70000",
       "invalid port 70000"},
      {"silent listener",
       Peer::Silent,
       "127.0.0.1",
       true,
       Vsftpd::kPassword,
       {},
       limits(300ms),
       ConnectStage::Greeting,
       "127.0.0.1:{port} accepted the connection but never greeted like an FTP server",
       "Connection error: Connection timed out",
       true},
      {"lookup out of time", Peer::Nothing, "localhost", true, Vsftpd::kPassword, 21,
       limits(15s, 0ms), ConnectStage::Lookup,
       "Couldn't find the server localhost (name lookup failed or timed out)",
       "name lookup timed out", true},
  };

  // Silent mode accepts and reads but returns before the greeting is sent, so only the client's
  // own greeting limit can end the wait.
  FakeFtpServer silent({.greeting = {}, .silent = true, .answer = {}});
  for (const ConnectCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t port = 0;
    // Asking for the port here is also what starts a real server the first time. The closed port
    // comes from a listener that was bound and closed again, so connecting to it is refused.
    switch (c.peer) {
    case Peer::Tls: port = Servers::get().tls_server().port(); break;
    case Peer::OtherName: port = Servers::get().other_name_server().port(); break;
    case Peer::Plain: port = Servers::get().plain_server().port(); break;
    case Peer::ClosedPort: port = testing::free_loopback_port(); break;
    case Peer::Silent: port = silent.port(); break;
    case Peer::Nothing: break;
    }
    // A port in the row wins over the peer's: 70000 for the range check, 21 for the lookup that
    // gets 0 ms and fails before any connection.
    if (c.port) port = *c.port;
    // Declared inside the loop so that it ends with its row. The "other" leaf did not sign the
    // server's certificate, so trusting it alone breaks the chain.
    std::optional<ScopedEnv> distrust;
    if (!c.trust_test_ca)
      distrust.emplace("SSL_CERT_FILE", Servers::get().certs.cert("other").c_str());

    if (!c.stage) {
      FtpConnection connection =
          ftp_connect(c.host, port, Vsftpd::kUser, c.password, c.secure, c.limits);
      EXPECT_EQ(connection.secure(), c.secure);
      // A command after the login shows that the control connection is usable, not merely open.
      EXPECT_NO_THROW(connection.noop());
      ftp_quit(std::move(connection));
      continue;
    }
    try {
      (void)ftp_connect(c.host, port, Vsftpd::kUser, c.password, c.secure, c.limits);
      ADD_FAILURE() << "connected";
    } catch (const ConnectFailureError& e) {
      const std::string text = fmt::format(fmt::runtime(c.text), fmt::arg("port", port));
      EXPECT_EQ(e.what(), text);
      EXPECT_EQ(e.failure().stage, *c.stage);
      EXPECT_EQ(e.failure().timed_out, c.timed_out);
      EXPECT_EQ(e.failure().host, c.host);
      EXPECT_EQ(e.failure().port, port);
      const std::string chain = error_chain_text(e);
      // rfind with position 0 matches only at the start, so the chain has to open with the
      // headline and a colon before it goes on to the causes.
      EXPECT_EQ(chain.rfind(text + ": ", 0), 0u) << chain;
      EXPECT_NE(chain.find(c.cause), std::string::npos) << chain;
      // Compares addresses: the lookup must return the failure held by this very exception, not a
      // copy.
      EXPECT_EQ(find_connect_failure(e), &e.failure());
    }
  }

  // Refused before the login: the plain server never saw a user name.
  const std::string log = Servers::get().plain_server().protocol_log();
  EXPECT_NE(log.find("AUTH TLS"), std::string::npos);
  // The search begins at the first AUTH TLS because the earlier "plain FTP" row did log in on this
  // same server, and its USER line stands before that point in the log.
  EXPECT_EQ(log.find("USER anonymous\"", log.find("AUTH TLS")), std::string::npos) << log;
}

TEST_F(FtpConnect, RelativeFolderLandsUnderTheLoginFolder) {
  FtpConnection connection = connect_tls();
  // Blanks around each part and the trailing slash go, while the blank inside "game 1" stays. The
  // result has no leading slash, so it counts from the login folder.
  const std::string folder = remote_path_normalize(" incoming / 2025 /game 1/ ");
  ASSERT_EQ(folder, "incoming/2025/game 1");
  // Moves to the root first, so the relative folder is entered after an earlier change of folder.
  // The server's anon_root makes its root() the "/" seen by the client.
  remote_dir_ensure(connection, "/");
  remote_dir_ensure(connection, folder);
  const auto on_disk = Servers::get().tls_server().root() / "incoming" / "2025" / "game 1";
  ASSERT_TRUE(std::filesystem::is_directory(on_disk));

  FtpUpload upload = connection.store("frame.jpg");
  upload.write(bytes_of("not really a jpeg"));
  upload.finish();
  EXPECT_EQ(testing::read_file(on_disk / "frame.jpg"), "not really a jpeg");

  // Already there: entered, nothing made.
  remote_dir_ensure(connection, folder);
  ftp_quit(std::move(connection));
}

// vsftpd insists that every data connection resume the control connection's
// TLS session; in TLS 1.3 the resumable session exists only once a reply has
// been read after the handshake, and each file needs a fresh data connection.
TEST_F(FtpConnect, EveryDataConnectionResumesTheTlsSession) {
  FtpConnection connection = connect_tls();
  remote_dir_ensure(connection, "incoming");
  // The sizes sit on both sides of the 8192-byte write used below: 8193 bytes go out as 8192 and
  // then 1. Size 0 calls finish without any write and must still leave an empty file.
  const std::vector<std::size_t> sizes = {0, 1, 8'191, 8'192, 8'193, 70'000, 3, 250'000, 10, 1};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::string body(sizes[i], '\0');
    // Adding the file's index gives neighbouring files different content, so a body stored under
    // the wrong name shows up. Byte 9 of file 2 is (279 + 2) & 0xff = 25.
    for (std::size_t b = 0; b < body.size(); ++b)
      body[b] = static_cast<char>((b * 31 + i) & 0xff);
    FtpUpload upload = connection.store(fmt::format("file-{}.bin", i));
    for (std::size_t at = 0; at < body.size(); at += 8'192)
      upload.write(bytes_of(body.substr(at, 8'192)));
    upload.finish();
    EXPECT_EQ(testing::read_file(Servers::get().tls_server().root() / "incoming" /
                                 fmt::format("file-{}.bin", i)),
              body)
        << "file " << i;
  }
  connection.noop();
  ftp_quit(std::move(connection));
  EXPECT_NE(Servers::get().tls_server().protocol_log().find("221 Goodbye."), std::string::npos);
}

TEST_F(FtpConnect, PlainUploadGoesThroughExtendedPassiveMode) {
  FtpConnection connection = ftp_connect("127.0.0.1", Servers::get().plain_server().port(),
                                         Vsftpd::kUser, Vsftpd::kPassword, false, limits());
  remote_dir_ensure(connection, "incoming/plain");
  FtpUpload upload = connection.store("a.txt");
  upload.write(bytes_of("plain bytes"));
  upload.finish();
  EXPECT_EQ(testing::read_file(Servers::get().plain_server().root() / "incoming/plain/a.txt"),
            "plain bytes");
  ftp_quit(std::move(connection));
  // The protocol log is the only evidence of the mode, as the stored file would look the same
  // after PASV.
  EXPECT_NE(Servers::get().plain_server().protocol_log().find("\"EPSV\""), std::string::npos);
}

} // namespace
} // namespace lumora::ftp
