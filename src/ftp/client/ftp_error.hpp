#pragma once
// The FTP client's own errors. Their texts are what the photographer reads
// under a failed step, so a server's reply appears as "[code] text".
#include <chrono>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "ftp/connect_failure.hpp"

namespace lumora::ftp {

class FtpError : public std::runtime_error {
public:
  enum class Kind { Connection, Secure, Response, Address };

  // "Connection error: {}" with the system's text; a time limit that ran out
  // (a socket limit reports it as would-block) reads as a time-out.
  static FtpError connection(int error_number);
  static FtpError connection(const std::string& text, bool timed_out = false);
  // "Secure error: {}".
  static FtpError secure(const std::string& text);
  // "Invalid response: [code] text": a reply the step did not expect.
  static FtpError response(int code, const std::string& text);
  // "Invalid response: {}": something that is no FTP reply at all.
  static FtpError malformed(const std::string& text);
  // "Invalid address: {}": a passive-mode reply without a usable port.
  static FtpError address(const std::string& text);

  Kind kind() const noexcept { return kind_; }
  bool timed_out() const noexcept { return timed_out_; }
  // The reply of a Response error; 0 and empty otherwise.
  int reply_code() const noexcept { return reply_code_; }
  const std::string& reply_text() const noexcept { return reply_text_; }

private:
  FtpError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}

  Kind kind_;
  bool timed_out_ = false;
  int reply_code_ = 0;
  std::string reply_text_;
};

// One of the connection's own time limits ran out ("name lookup timed out",
// "connect timed out").
class TimeoutError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A time-out of either kind above.
bool is_timeout(const std::exception& error) noexcept;

// What the failure records of one connection attempt share.
struct ConnectTarget {
  std::string host;
  std::uint64_t port = 0;
  std::chrono::milliseconds connect_limit{0};
  bool local_network = false; // every address of the attempt is on the local network
};

// The failure of a step before the login (lookup, connect, greeting, TLS) or
// of the switch to binary mode: time-outs count only before TLS, no detail.
ConnectFailureError ftp_connect_failure(ConnectStage stage, const ConnectTarget& target,
                                        const std::exception& cause);
// The failure of the login: refused on a 530 reply, else incomplete; the
// reply's error text is the detail when the server replied.
ConnectFailureError ftp_login_failure(const ConnectTarget& target, const std::exception& cause);

} // namespace lumora::ftp
