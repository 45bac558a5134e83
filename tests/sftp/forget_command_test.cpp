/*
 * Drives the command that forgets the pinned SSH host key of a destination. The command takes a
 * destination id, finds its host and port in the database and drops the key pinned for that pair.
 * check_host_key serves as the probe: it pins the first key it meets for a pair and throws
 * HostKeyChangedError when a later one differs, so offering another key shows whether a pin is
 * still there.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/ftp_host_keys.hpp"
#include "ftp/sftp/host_keys.hpp"
#include "temp_home.hpp"

namespace fs = std::filesystem;
using namespace lumora;
using namespace lumora::testing;

namespace {

// The wire form of an ed25519 public key: its type name and 32 key bytes.
std::vector<std::uint8_t> ed25519_blob(std::uint8_t fill) {
  const std::string type = "ssh-ed25519";
  std::vector<std::uint8_t> blob;
  // Lengths are four bytes, highest first: the 11 characters of the type name give 00 00 00 0b.
  // The whole blob is 4 + 11 + 4 + 32 = 51 bytes.
  const auto put_length = [&](std::uint32_t n) {
    for (int shift = 24; shift >= 0; shift -= 8)
      blob.push_back(static_cast<std::uint8_t>(n >> shift));
  };
  put_length(static_cast<std::uint32_t>(type.size()));
  blob.insert(blob.end(), type.begin(), type.end());
  put_length(32);
  blob.insert(blob.end(), 32, fill);
  return blob;
}

class ForgetHostKeyTest : public CommandDbTest {
protected:
  ForgetHostKeyTest() : CommandDbTest(register_ftp_host_keys) {}
  TempHome home;
};

TEST_F(ForgetHostKeyTest, ForgetsOnlyThatDestinationsHostAndPort) {
  {
    auto w = h.app.db->writer();
    db::execute(w.conn(), "INSERT INTO ftp_destinations (id, name, host, port, transport) VALUES "
                          "(1, 'Agency', 'sftp.example', 2222, 'sftp'), "
                          "(2, 'Same', 'sftp.example', 22, 'sftp')");
  }
  ftp::check_host_key("sftp.example", 2222, ed25519_blob(1));
  ftp::check_host_key("sftp.example", 22, ed25519_blob(2));
  EXPECT_THROW(ftp::check_host_key("sftp.example", 2222, ed25519_blob(3)),
               ftp::HostKeyChangedError);

  EXPECT_TRUE(ok("ftp_destinations_forget_host_key", {{"id", 1}}).is_null());
  ftp::check_host_key("sftp.example", 2222, ed25519_blob(3)); // pinned anew
  // Port 22 still holds key 2, so key 3 is refused there although the host name is the same.
  EXPECT_THROW(ftp::check_host_key("sftp.example", 22, ed25519_blob(3)), ftp::HostKeyChangedError);
  // Nothing pinned any more is no error.
  EXPECT_TRUE(ok("ftp_destinations_forget_host_key", {{"id", 2}}).is_null());
  EXPECT_TRUE(ok("ftp_destinations_forget_host_key", {{"id", 2}}).is_null());
}

TEST_F(ForgetHostKeyTest, UnknownDestinationAndUnreadableStoreAreErrors) {
  EXPECT_NE(err("ftp_destinations_forget_host_key", {{"id", 99}}).find("Destination 99 not found"),
            std::string::npos);
  {
    auto w = h.app.db->writer();
    db::execute(w.conn(), "INSERT INTO ftp_destinations (id, name, host, port) VALUES "
                          "(1, 'Agency', 'sftp.example', 2222)");
  }
  // A directory at the store's path can't be read as a file, which makes the command fail after it
  // has found the destination.
  fs::create_directories(*ftp::host_key_store_path());
  EXPECT_NE(err("ftp_destinations_forget_host_key", {{"id", 1}})
                .find("Couldn't forget the server key of sftp.example:2222"),
            std::string::npos);
}

} // namespace
