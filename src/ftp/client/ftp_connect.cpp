/*
 * Opens and logs in an FTP control connection, closes it politely, and prepares remote folders on
 * it. ftp_connect runs its stages in a fixed order, from address lookup through greeting, optional
 * TLS, login and binary mode to the login folder, and wraps a failure up to binary mode in an
 * error for that stage. The state it builds passes to the returned FtpConnection only at the end,
 * so a failure on the way releases the socket. remote_dir_ensure later starts relative paths from
 * the login folder recorded here.
 */
#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "ftp/client/connection_state.hpp"
#include "ftp/client/resolver.hpp"
#include "logging/log.hpp"

namespace lumora::ftp {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kMinAttempt{3'000};
constexpr milliseconds kLastChance{500};

// Tries the addresses in order within one limit for all of them, giving no
// single unreachable address the whole limit.
Stream connect_any(const std::vector<PeerAddress>& addresses, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // addresses must not be empty. With a 15 s limit, two addresses get up to 7.5 s each; ten would
  // get 1.5 s, raised to the 3 s minimum, so the later ones may never be tried.
  const auto share = limit / static_cast<long>(addresses.size());
  const milliseconds cap = std::min(limit, std::max(share, kMinAttempt));
  std::optional<FtpError> last;
  for (const PeerAddress& address : addresses) {
    auto remaining = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) {
      // The last real connection error says more than a plain timeout, so it is preferred.
      if (last) throw *last;
      throw TimeoutError("connect timed out");
    }
    // An attempt begun just before the deadline still gets a usable wait: 200 ms left becomes 500
    // ms, so the total can overrun the limit by less than half a second.
    if (remaining < milliseconds(1'000)) remaining = std::max(remaining, kLastChance);
    try {
      return Stream::connect(address, std::min(remaining, cap));
    } catch (const FtpError& e) {
      log::debug(kClientTarget, "connecting to {}: {}", address.text(), e.what());
      last = e;
    }
  }
  throw *last;
}

void expect(const FtpReply& reply, int code) {
  if (reply.code != code) throw FtpError::response(reply.code, reply.text);
}

// The folder of "257 "/home/user" is the current directory" ("" inside is one quote).
std::optional<std::string> quoted_folder(const std::string& text) {
  const auto open = text.find('"');
  if (open == std::string::npos) return std::nullopt;
  std::string folder;
  // A doubled quote stands for one quote character, so "/a""b" yields /a"b. An empty name or a
  // missing closing quote yields none.
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] != '"') {
      folder += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '"') {
      folder += '"';
      ++i;
      continue;
    }
    if (folder.empty()) return std::nullopt;
    return folder;
  }
  return std::nullopt;
}

std::string joined(const std::string& base, std::string_view relative) {
  if (base.empty() || base.back() == '/') return base + std::string(relative);
  return base + "/" + std::string(relative);
}

} // namespace

FtpConnection ftp_connect(const std::string& host, std::uint64_t port, const std::string& user,
                          const std::string& password, bool secure, const ConnectLimits& limits) {
  ConnectTarget target{host, port, limits.connect_limit};
  // Checked before narrowing to 16 bits, where 65536 would turn into port 0.
  if (port > 65535)
    throw ftp_connect_failure(ConnectStage::Connect, target,
                              std::invalid_argument(fmt::format("invalid port {}", port)));
  const auto port16 = static_cast<std::uint16_t>(port);

  std::vector<PeerAddress> addresses;
  if (auto literal = ip_literal_address(host, port16)) {
    addresses.push_back(*literal);
  } else {
    try {
      addresses = resolve_addresses(host, port16, Clock::now() + limits.connect_limit);
    } catch (const std::exception& e) {
      throw ftp_connect_failure(ConnectStage::Lookup, target, e);
    }
  }
  // all_of is true for an empty list, hence the separate test. One address outside the local
  // network is enough to make the target count as not local.
  target.local_network = !addresses.empty() && std::all_of(addresses.begin(), addresses.end(),
                                                           [](const PeerAddress& a) {
                                                             return on_local_network(a);
                                                           });

  auto state = std::make_unique<FtpConnection::State>();
  state->host = host;
  state->connect_limit = limits.connect_limit;
  try {
    state->control = connect_any(addresses, limits.connect_limit);
    state->peer = state->control.peer();
  } catch (const std::exception& e) {
    throw ftp_connect_failure(ConnectStage::Connect, target, e);
  }
  if (limits.greeting_limit.count() > 0) state->control.set_receive_limit(limits.greeting_limit);
  state->control.set_send_limit(kSendLimit);

  try {
    expect(state->read_reply(), 220);
  } catch (const std::exception& e) {
    throw ftp_connect_failure(ConnectStage::Greeting, target, e);
  }
  // The greeting has its own limit; every later reply is held to the fixed one.
  state->control.set_receive_limit(kReceiveLimit);

  // TLS comes before USER and PASS so that on a secure connection the credentials travel
  // encrypted. AUTH TLS itself goes out in clear text, and PBSZ has to precede PROT.
  if (secure) {
    try {
      expect(state->command("AUTH TLS"), 234);
      state->tls = std::make_unique<TlsContext>();
      state->control.start_tls(*state->tls, host);
      expect(state->command("PBSZ 0"), 200);
      expect(state->command("PROT P"), 200);
    } catch (const std::exception& e) {
      throw ftp_connect_failure(ConnectStage::Tls, target, e);
    }
  }

  try {
    const FtpReply answer = state->command(fmt::format("USER {}", user));
    // 331 asks for a password. A server that answers USER with 230 has already logged the user in,
    // and the password is then not sent.
    if (answer.code == 331) {
      expect(state->command(fmt::format("PASS {}", password)), 230);
    } else {
      expect(answer, 230);
    }
  } catch (const std::exception& e) {
    throw ftp_login_failure(target, e);
  }

  try {
    expect(state->command("TYPE I"), 200);
  } catch (const std::exception& e) {
    throw ftp_connect_failure(ConnectStage::BinaryMode, target, e);
  }

  // Relative remote folders are taken from here; a server that will not say
  // leaves them to the root.
  try {
    const FtpReply where = state->command("PWD");
    if (where.code == 257) state->login_folder = quoted_folder(where.text);
  } catch (const std::exception& e) {
    log::debug(kClientTarget, "{}: PWD after login: {}", host, e.what());
  }
  log::debug(kClientTarget, "logged in to {}:{}{}", host, port, secure ? " over TLS" : "");
  return FtpConnection(std::move(state));
}

void ftp_quit(FtpConnection&& connection) noexcept {
  FtpConnection owned(std::move(connection));
  // A moved-from connection has no state and nothing to close.
  if (!owned.state_) return;
  try {
    (void)owned.state_->command("QUIT");
  } catch (const std::exception&) {
    // The server may be gone already; the connection is closed either way.
  }
  owned.state_->control.close();
}

std::string remote_path_normalize(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  // The bound includes path.size() so that the piece after the last slash is handled; start then
  // becomes size + 1 and ends the loop. " / a //b /" gives the pieces a and b, and the result
  // "/a/b".
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const std::string_view piece = trim_unicode_white_space(path.substr(start, end - start));
    if (!piece.empty()) {
      if (!out.empty()) out += '/';
      out += piece;
    }
    start = end + 1;
  }
  const std::string_view trimmed = trim_unicode_white_space(path);
  if (!trimmed.empty() && trimmed.front() == '/') out.insert(out.begin(), '/');
  return out;
}

void remote_dir_ensure(FtpConnection& connection, std::string_view path) {
  auto cwd = [&](const std::string& folder) {
    // A refusal by the server returns false, while a broken exchange or an illegal line throws.
    return connection.command(fmt::format("CWD {}", folder)).code / 100 == 2;
  };
  auto cwd_or_throw = [&](const std::string& folder, const std::string& headline) {
    try {
      connection.command(fmt::format("CWD {}", folder), {200, 250});
    } catch (const std::exception& e) {
      throw ChainedError(headline, e);
    }
  };

  const bool absolute = !path.empty() && path.front() == '/';
  const std::string base = absolute ? std::string("/") : connection.login_folder().value_or("/");
  if (path.empty() || path == "/") {
    cwd_or_throw(base, fmt::format("cwd {}", base));
    return;
  }
  try {
    // The whole path is tried first, so an existing folder costs a single command.
    if (cwd(absolute ? std::string(path) : joined(base, path))) return;
  } catch (const std::invalid_argument& e) {
    throw ChainedError(fmt::format("cwd {}", path), e);
  } catch (const std::exception&) {
    // The walk below says which level failed.
  }
  // The walk uses relative names, so it has to start from a known folder, wherever the connection
  // stood before.
  cwd_or_throw(base, fmt::format("cwd {}", base));
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const std::string piece(path.substr(start, end - start));
    // Advanced before the continue statements below, which would otherwise repeat the same piece
    // forever.
    start = end + 1;
    if (piece.empty()) continue;
    try {
      // Each level is entered before the next is looked at. For "2024/cup" with only 2024 present,
      // the commands are CWD 2024, CWD cup (refused), MKD cup and CWD cup.
      if (cwd(piece)) continue;
    } catch (const std::exception&) {
      // MKD below reports what is wrong.
    }
    try {
      connection.command(fmt::format("MKD {}", piece), {257});
    } catch (const std::exception& e) {
      throw ChainedError(fmt::format("mkdir {}", piece), e);
    }
    cwd_or_throw(piece, fmt::format("cwd into newly-created {}", piece));
  }
}

} // namespace lumora::ftp
