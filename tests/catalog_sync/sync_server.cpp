/*
 * Plain socket helpers for tests that must control the exact bytes sent. raw_exchange connects
 * through connect_loopback, sends the request and gathers the reply until the server closes, an
 * error comes or time runs out, so partial or empty text is an ordinary result.
 */
#include "sync_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumora::testing {

int connect_loopback(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

std::string raw_exchange(int port, const std::string& request, std::chrono::milliseconds limit,
                         bool hang_up) {
  const int s = connect_loopback(port);
  if (s < 0) return "connect failed";
  ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
  if (hang_up) ::shutdown(s, SHUT_WR);
  std::string got;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Worked out anew on each pass, so the limit covers the whole exchange: of 3000 ms, a piece
    // arriving after 1000 leaves the next poll 2000.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(s);
  return got;
}

} // namespace lumora::testing
