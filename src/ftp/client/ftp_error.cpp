/*
 * Builds the client's errors and turns them into the failure records of a connection attempt. Each
 * factory fixes the kind and the prefix of the text, and the two functions at the end read kind,
 * reply code and time-out flag back to choose what the record says.
 */
#include "ftp/client/ftp_error.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace lumora::ftp {

FtpError FtpError::connection(int error_number) {
  const bool timed_out =
      error_number == ETIMEDOUT || error_number == EAGAIN || error_number == EWOULDBLOCK;
  // A socket limit reports "Resource temporarily unavailable", which tells a person nothing.
  const int shown = timed_out ? ETIMEDOUT : error_number;
  // Passes timed_out on, so is_timeout recognises the error by its flag and not by its text.
  return connection(std::generic_category().message(shown), timed_out);
}

FtpError FtpError::connection(const std::string& text, bool timed_out) {
  FtpError error(Kind::Connection, fmt::format("Connection error: {}", text));
  error.timed_out_ = timed_out;
  return error;
}

FtpError FtpError::secure(const std::string& text) {
  return FtpError(Kind::Secure, fmt::format("Secure error: {}", text));
}

FtpError FtpError::response(int code, const std::string& text) {
  FtpError error(Kind::Response, fmt::format("Invalid response: [{}] {}", code, text));
  // Kept apart from the message so that ftp_login_failure can test for 530 without parsing text.
  error.reply_code_ = code;
  error.reply_text_ = text;
  return error;
}

FtpError FtpError::malformed(const std::string& text) {
  // Shares the Response kind but leaves reply_code_ at 0, which is how ftp_login_failure tells it
  // from a real reply.
  return FtpError(Kind::Response, fmt::format("Invalid response: {}", text));
}

FtpError FtpError::address(const std::string& text) {
  return FtpError(Kind::Address, fmt::format("Invalid address: {}", text));
}

bool is_timeout(const std::exception& error) noexcept {
  // Two casts are needed because TimeoutError and FtpError are unrelated except through
  // runtime_error.
  if (dynamic_cast<const TimeoutError*>(&error)) return true;
  const auto* ftp = dynamic_cast<const FtpError*>(&error);
  return ftp && ftp->kind() == FtpError::Kind::Connection && ftp->timed_out();
}

namespace {

ConnectFailure failure_of(ConnectStage stage, const ConnectTarget& target) {
  ConnectFailure failure;
  failure.host = target.host;
  failure.port = target.port;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(target.connect_limit).count();
  // Whole seconds, rounded down but never 0: 2500 ms gives 2, and 400 ms gives 1.
  failure.seconds = whole < 1 ? 1 : static_cast<std::uint64_t>(whole);
  failure.stage = stage;
  failure.local_network = target.local_network;
  return failure;
}

} // namespace

ConnectFailureError ftp_connect_failure(ConnectStage stage, const ConnectTarget& target,
                                        const std::exception& cause) {
  ConnectFailure failure = failure_of(stage, target);
  // A time-out at another stage is recorded with timed_out false, whatever the cause says.
  const bool may_time_out = stage == ConnectStage::Lookup || stage == ConnectStage::Connect ||
                            stage == ConnectStage::Greeting;
  failure.timed_out = may_time_out && is_timeout(cause);
  // A reply that is no 220 greeting, or no FTP at all, came over a working network.
  const auto* ftp = dynamic_cast<const FtpError*>(&cause);
  failure.server_answered = stage == ConnectStage::Greeting && ftp != nullptr &&
                            ftp->kind() == FtpError::Kind::Response;
  return ConnectFailureError(std::move(failure), cause);
}

ConnectFailureError ftp_login_failure(const ConnectTarget& target, const std::exception& cause) {
  const auto* reply = dynamic_cast<const FtpError*>(&cause);
  // The code must not be 0, so a malformed line counts as no reply and leaves the detail unset. A
  // 530 gives LoginRefused; a 421 gives LoginIncomplete, with its text as the detail.
  const bool replied = reply && reply->kind() == FtpError::Kind::Response && reply->reply_code();
  ConnectFailure failure =
      failure_of(replied && reply->reply_code() == 530 ? ConnectStage::LoginRefused
                                                       : ConnectStage::LoginIncomplete,
                 target);
  if (replied) failure.detail = cause.what();
  return ConnectFailureError(std::move(failure), cause);
}

} // namespace lumora::ftp
