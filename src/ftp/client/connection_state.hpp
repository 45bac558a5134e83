#pragma once
// Inside of FtpConnection, shared by the connection's exchange and ftp_connect.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ftp/client/ftp_client.hpp"
#include "ftp/client/stream.hpp"

namespace lumora::ftp {

inline constexpr std::string_view kClientTarget = "lumora_local_lib::ftp::client";
inline constexpr std::chrono::milliseconds kReceiveLimit{30'000};
inline constexpr std::chrono::milliseconds kSendLimit{60'000};

struct FtpConnection::State {
  std::string host;
  std::chrono::milliseconds connect_limit{15'000};
  Stream control;
  PeerAddress peer;
  std::unique_ptr<TlsContext> tls;
  std::optional<std::string> login_folder;
  std::string buffer;     // bytes read past the last reply
  int pending_finals = 0; // final replies of aborted transfers still to be read
  bool epsv_refused = false;
  TransferControl* transfer_control = nullptr; // lent by the send for its data transfers

  void send_line(std::string_view line);
  FtpReply read_reply();
  // Reads the replies still owed by aborted transfers, so the next reply read
  // belongs to the next command.
  void settle();
  FtpReply command(std::string_view line);
  Stream open_data();
};

} // namespace lumora::ftp
