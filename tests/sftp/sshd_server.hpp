#pragma once
// A real sshd for the SFTP client's tests, on a free 127.0.0.1 port, in the
// foreground with a configuration, host key and password file of its own. It
// runs in a private mount namespace where a temporary password file stands in
// for the system's, so root can log in with kPassword and nothing on the
// machine changes.
#include <cstdint>
#include <filesystem>
#include <string>

#include <sys/types.h>

#include "temp_home.hpp"

namespace lumora::testing {

// A new ed25519 (or other ssh-keygen type) host key in dir, named name.
std::filesystem::path make_host_key(const std::filesystem::path& dir, const std::string& name,
                                    const std::string& type = "ed25519");

std::uint16_t free_loopback_port();

class Sshd {
public:
  static constexpr const char* kUser = "root";
  static constexpr const char* kPassword = "sftp-test-secret";

  struct Options {
    std::filesystem::path host_key;
    std::uint16_t port = 0; // 0: a free one
    std::string subsystem = "internal-sftp";
    // A public key line that may log in as well (for OpenSSH's own client in the benchmark).
    std::string authorized_key{};
  };

  explicit Sshd(const Options& options);
  ~Sshd();
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;

  std::uint16_t port() const { return port_; }
  // A folder for the uploads, by its absolute path on the server.
  const std::filesystem::path& root() const { return root_; }
  // What the server wrote to standard error so far.
  std::string log() const;
  void stop();

  // Whether this machine can run the server (root, sshd, unshare).
  static std::string unavailable_reason();

private:
  TempDir dir_;
  std::filesystem::path root_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

} // namespace lumora::testing
