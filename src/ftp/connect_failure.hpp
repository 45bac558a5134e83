#pragma once
// Why a connection to a delivery server could not be opened: the step that
// failed, worded for the photographer, over the error that caused it. FTP,
// FTPS and SFTP share it, so the send's failure wording can find it by type.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace lumora::ftp {

enum class ConnectStage {
  Lookup,
  Connect,
  Greeting,
  Tls,
  LoginRefused,
  LoginIncomplete,
  BinaryMode,
};

// "lookup", "connect", "greeting", "tls", "login_refused", "login_incomplete", "binary_mode".
std::string_view connect_stage_name(ConnectStage stage);

struct ConnectFailure {
  std::string host;
  std::optional<std::string> detail; // only the two login stages carry one
  // Wide enough for a port the user mistyped (70000), which the text must show as typed.
  std::uint64_t port = 0;
  std::uint64_t seconds = 1; // the connect limit in whole seconds, at least 1
  bool timed_out = false;
  ConnectStage stage = ConnectStage::Connect;
  // What the attempt shows about the way to the server, whatever the stage.
  bool server_answered = false;  // it replied, though not as an FTP greeting
  bool host_key_changed = false; // an SFTP server presented another key than its pin
  bool local_network = false;    // every address tried is private, link-local or loopback

  // The text the photographer reads, by stage.
  std::string text() const;
};

// The headline of an error chain: what() is the failure's text, the causes
// continue with the cause's own chain.
class ConnectFailureError : public ChainedError {
public:
  ConnectFailureError(ConnectFailure failure, const std::exception& cause)
      : ChainedError(failure.text(), cause), failure_(std::move(failure)) {}

  const ConnectFailure& failure() const noexcept { return failure_; }

private:
  ConnectFailure failure_;
};

// A failure that shows the network to the server works, or that the server is
// on the local network: no state of the internet explains it. A TLS handshake
// starts only after the server has greeted.
bool offline_ruled_out(const ConnectFailure& failure);

// The failure record when error is one, else none.
const ConnectFailure* find_connect_failure(const std::exception& error) noexcept;

} // namespace lumora::ftp
