#pragma once
// Servers for the FTP client's tests, all on 127.0.0.1: a real vsftpd started
// by the test in the foreground (anonymous login checked against a password
// list, so no system account is touched), and a scripted fake for the
// refusals and odd replies a real server will not give.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "ftp/client/stream.hpp"
#include "temp_home.hpp"

namespace lumora::testing {

// A test CA and two server certificates signed by it, made with the openssl
// program: "server" names localhost and 127.0.0.1, "other" only other.example.
class TestCertificates {
public:
  TestCertificates();
  const std::filesystem::path& ca() const { return ca_; }
  std::filesystem::path cert(const std::string& name) const { return dir_ / (name + ".pem"); }
  std::filesystem::path key(const std::string& name) const { return dir_ / (name + ".key"); }

private:
  TempDir dir_;
  std::filesystem::path ca_;
};

// The tests' "internet" servers stand on 127.0.0.1: while one of these lives,
// loopback counts as a remote address, so the network check runs for them.
struct LoopbackAsInternet {
  LoopbackAsInternet() { ftp::set_loopback_counts_as_remote_for_tests(true); }
  ~LoopbackAsInternet() { ftp::set_loopback_counts_as_remote_for_tests(false); }
  LoopbackAsInternet(const LoopbackAsInternet&) = delete;
  LoopbackAsInternet& operator=(const LoopbackAsInternet&) = delete;
};

// A port on 127.0.0.1 that nothing listened on a moment ago.
std::uint16_t free_loopback_port();

class Vsftpd {
public:
  static constexpr const char* kUser = "anonymous";
  static constexpr const char* kPassword = "pass-for-tests";

  // TLS with the named certificate of certs, or plain FTP when cert is empty.
  Vsftpd(const TestCertificates& certs, const std::string& cert);
  ~Vsftpd();
  Vsftpd(const Vsftpd&) = delete;
  Vsftpd& operator=(const Vsftpd&) = delete;

  std::uint16_t port() const { return port_; }
  // The login folder as seen from outside: "/" on the server. "incoming" in it
  // is writable by the server's anonymous user.
  const std::filesystem::path& root() const { return root_; }
  // Every command and reply, as the server logged them.
  std::string protocol_log() const;

private:
  bool start(const std::string& config);

  TempDir dir_;
  std::filesystem::path root_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// Accepts connections and answers each command line with what answer says
// ("" closes the connection). A STOR answered with a 1xx line is served: the
// passive connection is accepted on data_port(), read to its end, and 226 sent.
class FakeFtpServer {
public:
  struct Script {
    std::string greeting = "220 fake server ready";
    bool silent = false; // accepts and never says a word
    // The reply to one command line; data_port is where passive connections go.
    std::function<std::string(const std::string& line, std::uint16_t data_port)> answer;
    // When set, a STOR's data connection is dropped after this many bytes and
    // this reply is sent instead of 226 (a server whose disk filled up).
    std::optional<std::pair<std::size_t, std::string>> cut_upload{};
  };

  explicit FakeFtpServer(Script script);
  ~FakeFtpServer();
  FakeFtpServer(const FakeFtpServer&) = delete;
  FakeFtpServer& operator=(const FakeFtpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::uint16_t data_port() const { return data_port_; }
  std::vector<std::string> commands() const;
  std::vector<std::string> uploads() const;

private:
  void serve();
  void serve_one(int fd);

  Script script_;
  int fd_ = -1;
  int data_fd_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t data_port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  std::vector<std::string> uploads_;
  std::thread thread_;
};

// What a well-behaved server answers: 331 to USER, 230 to PASS, EPSV and PASV
// naming data_port on 127.0.0.1, 150 to STOR, and so on.
std::string fake_standard_answer(const std::string& line, std::uint16_t data_port);

// The answers of a well-behaved server with a login folder of its own and a
// few folders: enough for the folder walk. Commands it does not know get 502.
class FakeFolders {
public:
  explicit FakeFolders(std::string login_folder, std::vector<std::string> existing = {});
  std::string answer(const std::string& line);
  bool exists(const std::string& folder) const;

private:
  std::string resolve(const std::string& path) const;

  mutable std::mutex mutex_;
  std::string cwd_;
  std::string login_;
  std::vector<std::string> folders_;
};

} // namespace lumora::testing
