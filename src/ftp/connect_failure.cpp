/*
 * Turns the record of a failed connection into a short stage name, a sentence for the user and a
 * verdict on whether being offline could explain it. The name and the sentence follow the stage
 * alone, apart from the timeout wording, while the verdict also weighs the flags set by the
 * attempt.
 */
#include "ftp/connect_failure.hpp"

#include <fmt/format.h>

namespace lumora::ftp {

std::string_view connect_stage_name(ConnectStage stage) {
  switch (stage) {
  case ConnectStage::Lookup: return "lookup";
  case ConnectStage::Connect: return "connect";
  case ConnectStage::Greeting: return "greeting";
  case ConnectStage::Tls: return "tls";
  case ConnectStage::LoginRefused: return "login_refused";
  case ConnectStage::LoginIncomplete: return "login_incomplete";
  case ConnectStage::BinaryMode: return "binary_mode";
  }
  // Reached only by a value outside the enumerators, as each named stage returns above.
  return "connect";
}

std::string ConnectFailure::text() const {
  // The leading space belongs to the detail, so a missing one leaves no gap: "530 No" becomes "
  // (530 No)".
  const std::string detail_text = detail ? fmt::format(" ({})", *detail) : std::string();
  switch (stage) {
  case ConnectStage::Lookup:
    return fmt::format("Couldn't find the server {} (name lookup failed or timed out)", host);
  case ConnectStage::Connect:
    if (timed_out)
      return fmt::format("Couldn't connect to {}:{}: no answer within {} s", host, port, seconds);
    return fmt::format("Couldn't connect to {}:{}", host, port);
  case ConnectStage::Greeting:
    return fmt::format("{}:{} accepted the connection but never greeted like an FTP server", host,
                       port);
  case ConnectStage::Tls:
    return fmt::format("The secure (FTPS) handshake with {}:{} failed", host, port);
  case ConnectStage::LoginRefused:
    return fmt::format("{} refused the login{} \u2014 check the user name and password", host,
                       detail_text);
  case ConnectStage::LoginIncomplete:
    return fmt::format("Logging in to {} didn't complete{}", host, detail_text);
  case ConnectStage::BinaryMode:
    return fmt::format("Logged in to {}, but setting binary transfer mode failed", host);
  }
  return fmt::format("Couldn't connect to {}:{}", host, port);
}

bool offline_ruled_out(const ConnectFailure& f) {
  return f.stage == ConnectStage::Tls || f.server_answered || f.host_key_changed ||
         f.local_network;
}

const ConnectFailure* find_connect_failure(const std::exception& error) noexcept {
  // Casting the pointer gives null for another type instead of throwing. The result points into
  // error, so it must not be used after that exception is gone.
  if (const auto* failure = dynamic_cast<const ConnectFailureError*>(&error))
    return &failure->failure();
  return nullptr;
}

} // namespace lumora::ftp
