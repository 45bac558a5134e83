/*
 * Exercises the SFTP client against a real sshd on the loopback address: uploads in three forms,
 * host key pinning, refused connections, timeouts and the closing message. Tests on the SftpTest
 * fixture share a temporary home, a folder for keys and scripts, and one host key. Those that need
 * a server start an Sshd, connect to it and then compare files under server.root(), the pin store
 * or the server's log. Expected connection failures go through connect_failure_of, which turns the
 * exception into a record and the text of its error chain.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/error.hpp"
#include "ftp/sftp/host_keys.hpp"
#include "ftp/sftp/sftp_client.hpp"
#include "sshd_server.hpp"
#include "temp_home.hpp"

namespace fs = std::filesystem;
using namespace lumora;
using namespace lumora::ftp;
using namespace lumora::testing;

namespace {

// Repeatable test data: byte i is the low eight bits of (i * 131 + seed) / 8, so seed 1 begins 0,
// 16, 32. Size 0 gives an empty vector.
std::vector<std::uint8_t> pattern(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 131 + seed) >> 3);
  return bytes;
}

// Building the string from iterators keeps zero bytes, so binary data survives write_file and the
// comparison with read_file.
std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Counts pins as newline characters, since the store holds one line per pin. Without a store path
// or file the answer is 0, so it can be asked before anything was pinned.
std::size_t pin_lines() {
  const auto path = host_key_store_path();
  if (!path || !fs::exists(*path)) return 0;
  const std::string text = read_file(*path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class SftpTest : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string why = Sshd::unavailable_reason();
    // GTEST_SKIP returns from SetUp, so no key is generated, and the test body is not run either.
    if (!why.empty()) GTEST_SKIP() << why;
    key_ = make_host_key(keys_.path(), "first");
  }

  SftpConnection connect(const Sshd& server, const std::string& password = Sshd::kPassword) {
    return sftp_connect("127.0.0.1", server.port(), Sshd::kUser, password);
  }

  TempHome home_;
  TempDir keys_;
  fs::path key_;
};

// The failure record of a call that must fail to connect.
template <typename F> ConnectFailure connect_failure_of(F&& call, std::string* chain = nullptr) {
  try {
    call();
  } catch (const std::exception& e) {
    // Filled before the record is looked up, so the caller has the text even when the exception is
    // of another kind.
    if (chain) *chain = error_chain_text(e);
    if (const auto* failure = find_connect_failure(e)) return *failure;
    // ADD_FAILURE instead of FAIL, because FAIL returns without a value and this function has to
    // return a record.
    ADD_FAILURE() << "not a connect failure: " << error_chain_text(e);
    return {};
  }
  ADD_FAILURE() << "connected";
  return {};
}

TEST(SftpRemotePath, JoinsFolderAndName) {
  // Slashes at the seam collapse into one, an empty folder counts as the root, and doubled slashes
  // inside the folder stay as they are.
  const struct {
    const char* cwd;
    const char* name;
    const char* path;
  } cases[] = {
      {"/photos/2024/", "IMG_0001.jpg", "/photos/2024/IMG_0001.jpg"},
      {"/", "//IMG_0001.jpg", "/IMG_0001.jpg"},
      {"", "a.jpg", "/a.jpg"},
      {"///", "a.jpg", "/a.jpg"},
      {"a//b", "IMG_0001.jpg", "a//b/IMG_0001.jpg"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sftp_remote_path(c.cwd, c.name), c.path) << c.cwd;
}

TEST_F(SftpTest, UploadsArriveWholeWithProgressPerPiece) {
  Sshd server({key_});
  auto conn = connect(server);
  const fs::path nested = server.root() / "photos" / "2024" / "game";
  // Only server.root() exists so far, so three levels have to be created. The trailing slash is
  // kept in cwd().
  sftp_ensure_dir(conn, nested.string() + "/");
  EXPECT_EQ(conn.cwd(), nested.string() + "/");

  enum class Form { Bytes, File, Streamed };
  // The progress values are running totals, not piece sizes: 300,000 bytes go as 131,072 + 131,072
  // + 37,856 and report 131,072, 262,144, 300,000. An exact multiple gets no extra call, and an
  // empty file gets none at all.
  const struct {
    const char* name;
    std::size_t size;
    Form form;
    std::vector<std::uint64_t> progress;
  } cases[] = {
      {"three.jpg", 300'000, Form::Bytes, {131'072, 262'144, 300'000}},
      {"exact.jpg", 131'072, Form::Bytes, {131'072}},
      {"one-over.jpg", 131'073, Form::Bytes, {131'072, 131'073}},
      {"empty.jpg", 0, Form::Bytes, {}},
      {"/three.jpg", 1'000, Form::Bytes, {1'000}}, // replaces with shorter data
      {"side.xmp", 131'073, Form::File, {131'072, 131'073}},
      {"big.jpg", 5'000'000, Form::Streamed, {}},
      {"longer-than-the-read-ahead.jpg", 20'000'003, Form::Streamed, {}},
      {"streamed-empty.jpg", 0, Form::Streamed, {}},
  };
  unsigned seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new seed per case, so data left over from an earlier case does not pass for this one.
    const auto data = pattern(c.size, seed++);
    std::vector<std::uint64_t> calls;
    auto progress = [&](std::uint64_t sent) { calls.push_back(sent); };
    std::uint64_t sent = 0;
    if (c.form == Form::Bytes) {
      sent = sftp_upload_bytes(conn, c.name, data, progress);
    } else {
      const fs::path local = keys_ / "local.bin";
      write_file(local, as_text(data));
      sent = c.form == Form::File ? sftp_upload_file(conn, c.name, local, progress)
                                  : sftp_upload_file_streamed(conn, c.name, local, progress);
    }
    EXPECT_EQ(sent, c.size);
    // The filename alone is taken because joining a path with "/three.jpg" would discard the
    // nested folder. That case therefore lands on the 300,000-byte three.jpg, and any tail left of
    // the old file would show up here.
    const fs::path arrived = nested / fs::path(c.name).filename();
    ASSERT_TRUE(fs::exists(arrived));
    // Compared as a boolean so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(read_file(arrived) == as_text(data));
    // The call count is the size divided by the piece size, rounded up, which gives 0 for the
    // empty file.
    if (c.form == Form::Streamed) {
      // One call per piece, rising, ending at the size.
      EXPECT_EQ(calls.size(), (c.size + upload_chunk_size - 1) / upload_chunk_size);
      EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));
      // back() on an empty vector is undefined, and the empty streamed file makes no calls.
      if (!calls.empty()) {
        EXPECT_EQ(calls.back(), c.size);
      }
    } else {
      EXPECT_EQ(calls, c.progress);
    }
  }
  sftp_close(std::move(conn));
}

TEST_F(SftpTest, MissingFolderFailsTheOpenAndUnreadableFileSendsNothing) {
  Sshd server({key_});
  auto conn = connect(server);
  const std::string missing = (server.root() / "nowhere").string();
  sftp_ensure_dir(conn, missing); // left uncreated: a file sits there
  write_file(server.root() / "blocker", "x");
  // The parent is a regular file, so this folder cannot be made. sftp_ensure_dir has to return
  // without throwing all the same; the error comes from the open, whose message carries the full
  // remote path.
  sftp_ensure_dir(conn, (server.root() / "blocker" / "sub").string());
  try {
    sftp_upload_bytes(conn, "a.jpg", pattern(10, 1), {});
    FAIL() << "uploaded into a file";
  } catch (const ChainedError& e) {
    EXPECT_EQ(std::string(e.what()),
              "opening " + (server.root() / "blocker" / "sub" / "a.jpg").string());
  }
  // Moves on to a folder that exists, so the next failures can come only from the local side.
  sftp_ensure_dir(conn, server.root().string());
  try {
    sftp_upload_file(conn, "b.jpg", keys_ / "absent.jpg", {});
    FAIL() << "uploaded a missing file";
  } catch (const ChainedError& e) {
    EXPECT_EQ(std::string(e.what()), "reading " + (keys_ / "absent.jpg").string());
  }
  // The local file has to be read before the remote one is opened, or an empty b.jpg would be left
  // on the server.
  EXPECT_FALSE(fs::exists(server.root() / "b.jpg"));
  try {
    sftp_upload_file_streamed(conn, "d.jpg", keys_.path(), {}); // a folder, not a photo
    FAIL() << "streamed a folder";
  } catch (const ChainedError& e) {
    EXPECT_EQ(std::string(e.what()), "reading " + keys_.path().string());
  }
  EXPECT_FALSE(fs::exists(server.root() / "d.jpg"));
  // The connection still works after both.
  EXPECT_EQ(sftp_upload_bytes(conn, "c.jpg", pattern(10, 2), {}), 10u);
}

TEST_F(SftpTest, WrongPasswordIsRefusedAndTheKeyPinnedAllTheSame) {
  Sshd server({key_});
  std::string chain;
  // The host key is checked during the handshake, before the password is sent, so the pin is
  // stored although the login fails.
  const auto failure = connect_failure_of([&] { connect(server, "wrong"); }, &chain);
  EXPECT_EQ(failure.stage, ConnectStage::LoginRefused);
  EXPECT_NE(chain.find("the server rejected the password"), std::string::npos) << chain;
  EXPECT_EQ(pin_lines(), 1u);
  EXPECT_EQ(server.log().find(Sshd::kPassword), std::string::npos);

  // Known-hosts lines with the pin time as comment, kept as they are when another pin is added.
  const std::string first = read_file(*host_key_store_path());
  // rfind with position 0 matches at the start only, which makes it a test for a prefix.
  EXPECT_EQ(first.rfind(fmt::format("[127.0.0.1]:{} ssh-ed25519 ", server.port()), 0), 0u) << first;
  EXPECT_NE(first.find(" pinned 20"), std::string::npos) << first;
  // A second server has its own port, and pins are kept per host and port, so this adds a line
  // instead of conflicting with the first.
  Sshd other({make_host_key(keys_.path(), "other")});
  sftp_close(connect(other));
  const std::string both = read_file(*host_key_store_path());
  EXPECT_EQ(pin_lines(), 2u);
  // The old text has to be an exact prefix of the new one.
  EXPECT_EQ(both.rfind(first, 0), 0u) << both;
}

TEST_F(SftpTest, ChangedHostKeyIsRefusedBeforeAnyLogin) {
  std::uint16_t port = 0;
  {
    // The inner scope stops this server and waits for its exit, which frees the port for the next
    // server to present another key at the same address.
    Sshd first({key_});
    port = first.port();
    sftp_close(connect(first));
  }
  Sshd changed({make_host_key(keys_.path(), "second", "ecdsa"), port});
  std::string chain;
  const auto failure = connect_failure_of([&] { connect(changed); }, &chain);
  EXPECT_EQ(failure.stage, ConnectStage::Connect);
  EXPECT_FALSE(failure.timed_out);
  EXPECT_TRUE(failure.host_key_changed);
  EXPECT_TRUE(failure.local_network);
  EXPECT_NE(chain.find(fmt::format("127.0.0.1:{} has changed", port)), std::string::npos) << chain;
  EXPECT_NE(chain.find("ssh-ed25519 SHA256:"), std::string::npos) << chain;
  EXPECT_NE(chain.find("ecdsa-sha2-nistp256 SHA256:"), std::string::npos) << chain;
  EXPECT_NE(chain.find("forget the server key"), std::string::npos) << chain;
  // A login attempt would leave a userauth line in the server's debug log, so its absence shows
  // that the client stopped at the host key.
  const std::string log = changed.log();
  EXPECT_EQ(log.find("userauth"), std::string::npos) << log;
  EXPECT_EQ(log.find("password"), std::string::npos) << log;

  // Forgetting the pin lets the new key be pinned.
  EXPECT_TRUE(forget_host_key("127.0.0.1", port));
  // The second call finds nothing left to forget and says so.
  EXPECT_FALSE(forget_host_key("127.0.0.1", port));
  sftp_close(connect(changed));
  EXPECT_EQ(pin_lines(), 1u);
  // This connection is checked against the new pin instead of creating it.
  sftp_close(connect(changed));
}

TEST_F(SftpTest, UnreadablePinStoreRefusesTheConnection) {
  Sshd server({key_});
  // A store that exists but cannot be read must not count as an empty one, or any key would be
  // accepted as a first contact.
  fs::create_directories(*host_key_store_path()); // a folder where the file should be
  std::string chain;
  const auto failure = connect_failure_of([&] { connect(server); }, &chain);
  EXPECT_EQ(failure.stage, ConnectStage::Connect);
  EXPECT_NE(chain.find("the host key could not be verified"), std::string::npos) << chain;
  EXPECT_EQ(server.log().find("userauth"), std::string::npos);
}

TEST_F(SftpTest, ParallelFirstConnectionsLeaveOnePin) {
  Sshd server({key_});
  std::atomic<int> connected{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      // An exception that left the thread function would end the whole test program.
      try {
        sftp_close(connect(server));
        ++connected;
      } catch (const std::exception& e) {
        ADD_FAILURE() << error_chain_text(e);
      }
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(connected.load(), 8);
  // All eight may find the store empty, yet the same key must not be written twice.
  EXPECT_EQ(pin_lines(), 1u);
}

TEST_F(SftpTest, ServerThatFailsTheLastWritesFailsTheUpload) {
  const fs::path wrapper = keys_ / "limited-sftp-server";
  // Files above 64 KiB cannot be written; the write fails instead of killing the server.
  write_file(wrapper,
             "#!/bin/sh\ntrap '' XFSZ\nulimit -f 128\nexec /usr/lib/openssh/sftp-server\n");
  fs::permissions(wrapper, fs::perms(0755));
  if (!fs::exists("/usr/lib/openssh/sftp-server")) GTEST_SKIP() << "no sftp-server";
  // The wrapper takes the place of the built-in internal-sftp. An ignored signal and a file size
  // limit both survive exec, so they hold for the real sftp-server.
  Sshd server({key_, 0, wrapper.string()});
  auto conn = connect(server);
  sftp_ensure_dir(conn, server.root().string());
  try {
    // 66,536 bytes fit in one piece of 131,072, so the write that fails is also the last one, with
    // no later write to reveal the error.
    sftp_upload_bytes(conn, "too-big.jpg", pattern(65'536 + 1'000, 3), {});
    FAIL() << "an upload the server could not store counted as sent";
  } catch (const ChainedError& e) {
    EXPECT_EQ(std::string(e.what()), "writing " + (server.root() / "too-big.jpg").string());
  }
}

TEST_F(SftpTest, CloseSaysGoodbyeAndDropDoesNot) {
  Sshd server({key_});
  {
    // Goes out of scope without sftp_close, so it must end without a disconnect message.
    auto dropped = connect(server);
    sftp_ensure_dir(dropped, server.root().string());
  }
  sftp_close(connect(server));
  // sshd logs a client's disconnect message with its reason code, a moment after it came.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (server.log().find("Received disconnect from") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Leaves time for a second, unwanted message to reach the log before the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string log = server.log();
  std::size_t goodbyes = 0;
  for (auto at = log.find("Received disconnect from"); at != std::string::npos;
       at = log.find("Received disconnect from", at + 1))
    ++goodbyes;
  EXPECT_EQ(goodbyes, 1u) << log;
  // 11 is the SSH reason code for a disconnect by the application.
  EXPECT_NE(log.find(":11:"), std::string::npos) << log;
}

TEST_F(SftpTest, HostNamesThatCouldMisleadAreRefused) {
  for (const std::string& host :
       {std::string("127.0.0.1\0evil", 14), std::string("a\r\nb"), std::string()}) {
    std::string chain;
    const auto failure = connect_failure_of([&] { sftp_connect(host, 22, "u", "p"); }, &chain);
    EXPECT_EQ(failure.stage, ConnectStage::Connect);
    EXPECT_NE(chain.find("invalid host name"), std::string::npos) << chain;
  }
  EXPECT_EQ(pin_lines(), 0u);
}

TEST_F(SftpTest, SilentServerTimesOutInTheConnectStage) {
  // The socket listens but nothing calls accept. The kernel still completes the TCP connection, so
  // the client connects and then waits for an SSH greeting that does not come; the limit has to
  // cover that wait as well.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // Port 0 in the bind let the kernel choose, and getsockname reads the chosen port back.
  socklen_t size = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  SftpLimits limits;
  limits.connect_limit = std::chrono::milliseconds(1'500);
  std::string chain;
  const auto failure = connect_failure_of(
      [&] { sftp_connect("127.0.0.1", ntohs(address.sin_port), "u", "p", limits); }, &chain);
  ::close(listener);
  EXPECT_EQ(failure.stage, ConnectStage::Connect);
  EXPECT_TRUE(failure.timed_out);
  EXPECT_NE(chain.find("SFTP connect timed out"), std::string::npos) << chain;
  // No key was received, so there is nothing to pin.
  EXPECT_EQ(pin_lines(), 0u);
}

} // namespace
