/*
 * Tests a stored destination by really connecting to it, and records the result. The command loads
 * the settings and password, runs connection_check as a blocking step, and gets any failure back
 * as an exception pointer. It then words that failure, stores the outcome with the destination and
 * answers it. A failed connection is thus a normal answer with ok set to false, while an unknown
 * id or a database failure is a command error.
 */
#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/ftp/ftp.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/delivery.hpp"
#include "ftp/client/ftp_client.hpp"
#include "ftp/send/send_engine.hpp"
#include "ftp/send_failure.hpp"
#include "ftp/sftp/sftp_client.hpp"
#include "lib/app_state.hpp"
#include "secrets/secrets.hpp"

namespace lumora::ftp {
namespace {

// Opens a session with the destination's settings and closes it again;
// answers what stopped it, if anything.
std::exception_ptr connection_check(const db::FtpDestination& d, const std::string& password) {
  try {
    if (transport_is_sftp(d.transport)) {
      // Must precede the cast to 16 bits, which would wrap silently: 70000 would become port 4464.
      if (d.port < 0 || d.port > 65535) throw ChainedError(fmt::format("invalid port {}", d.port));
      SftpConnection session =
          sftp_connect(d.host, static_cast<std::uint16_t>(d.port), d.username, password);
      sftp_close(std::move(session));
      return nullptr;
    }
    if (trim_unicode_white_space(d.host).empty()) throw ChainedError("host is empty");
    // A negative port is raised to 0 first, because -1 cast to an unsigned 64-bit number would
    // become the largest one.
    FtpConnection connection =
        ftp_connect(d.host, static_cast<std::uint64_t>(std::max<std::int64_t>(d.port, 0)),
                    d.username, password, d.secure, ConnectLimits{});
    try {
      // Goes one step beyond the login: the server must also answer a command on the open session.
      connection.noop();
    } catch (const std::exception& e) {
      // The connection is dropped without QUIT: it no longer answers as it should.
      throw ChainedError("NOOP failed", e);
    }
    ftp_quit(std::move(connection));
    return nullptr;
  } catch (const std::runtime_error&) {
    // Returned as a value, so the caller can examine the original exception and record it.
    // Exception types outside these two families are not caught here.
    return std::current_exception();
  } catch (const std::invalid_argument&) {
    return std::current_exception();
  }
}

json ftp_destinations_test(AppState& app, const Args& args) {
  const auto id = args.required<std::int64_t>("id");
  auto& pool = args.state(app.db, "pool");
  std::optional<db::FtpDestination> destination;
  try {
    destination = db::ftp_destination_by_id(pool, id);
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
  if (!destination) throw CommandError(fmt::format("destination {} not found", id));
  const std::string password = secrets::ftp_password_get(id);

  const std::exception_ptr failure =
      blocking_step("test task join", [&] { return connection_check(*destination, password); });

  std::optional<std::string> text;
  if (failure) {
    // Rethrowing is how the exception object behind the pointer is reached.
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      std::optional<NetworkState> state;
      // The network is probed only for failures that qualify; for others state stays empty and the
      // wording rests on the error alone.
      if (probe_worthy_failure(e) != nullptr) state = network_probe(pool);
      const FailureWording wording = network_diagnose(e, state);
      text = join_headline_detail(wording.headline, wording.detail);
    }
  }
  try {
    // Success is recorded too, with no text. If the recording fails, the command fails even when
    // the connection worked.
    db::ftp_destination_record_test(pool, id, !failure, text);
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
  json out;
  out["ok"] = !failure;
  out["error"] = text ? json(*text) : json(nullptr);
  return out;
}

} // namespace

void register_destination_test(CommandTable& table) {
  table.add("ftp_destinations_test", ftp_destinations_test);
}

} // namespace lumora::ftp
