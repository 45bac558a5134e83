#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests of the application's HTTP
// clients (backend, roster feed, cloud, updates): it records every request
// whole (head and body) and answers each with what the test's handler says.
// One request per connection ("Connection: close"), each connection on its
// own thread, so one slow or hung answer holds no other; the handler may be
// called from several threads at once. Bodies are read by Content-Length or
// chunked transfer, and "Expect: 100-continue" is honoured, so what a client
// uploads arrives exactly as sent.
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lumora::testing {

struct HttpRequestSeen {
  std::string method;
  std::string target; // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body; // de-chunked
  std::string head; // the request line and headers exactly as received

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpAnswer {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The body is sent over and over until the client hangs up, as by a server
  // that never ends its answer: with no Content-Length of the server's own,
  // chunked when the headers say "Transfer-Encoding: chunked".
  bool endless = false;
  // Waited before the answer goes out (the server's stop ends the wait).
  std::chrono::milliseconds delay{0};
  // Never answered: the connection is held until the client gives up or the
  // server stops.
  bool hang = false;
};

class LoopbackHttpServer {
public:
  using Handler = std::function<HttpAnswer(const HttpRequestSeen&)>;

  // Without a handler every request is answered 200 "Fine Thanks" with "ok".
  explicit LoopbackHttpServer(Handler handler = {});
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:{port}"
  std::string base_url() const;
  std::vector<HttpRequestSeen> requests() const;
  // How many connections are being served right now.
  int in_flight() const { return in_flight_; }
  // Keeps only the heads of later requests (their handlers still get the
  // bodies): for runs that send gigabytes.
  void forget_bodies() { forget_bodies_ = true; }

private:
  void serve();
  void serve_one(int conn);
  // False when the server stopped or the client hung up during the wait.
  bool wait_while_connected(int conn, std::chrono::milliseconds wait, bool forever);

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<HttpRequestSeen> requests_;
  std::atomic<int> in_flight_{0};
  std::atomic<bool> forget_bodies_{false};
  std::mutex threads_mutex_;
  std::list<std::thread> connections_;
  std::thread thread_;
};

} // namespace lumora::testing
