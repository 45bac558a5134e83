#pragma once
// A loopback port of the test's own where every connection is refused: bound
// and never listened on, so that no other program can be listening there
// while the test runs, as it could on any fixed port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace lumora::testing {

class RefusedPort {
public:
  RefusedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    socklen_t len = sizeof sa;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
      throw std::runtime_error("no loopback port to hold");
    port_ = ntohs(sa.sin_port);
  }
  ~RefusedPort() { ::close(fd_); }
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:{port}"
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
  int fd_;
  int port_ = 0;
};

} // namespace lumora::testing
