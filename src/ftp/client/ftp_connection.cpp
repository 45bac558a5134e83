/*
 * Runs the command side of an FTP session and the uploads that hang off it. A command is one line
 * written to the control connection and then one parsed reply, so replies are matched to commands
 * by their order alone. An upload borrows the connection's State: store opens a data connection,
 * sends STOR and returns an object that still owes the final reply. write on failure or finish
 * reads that reply; an upload dropped before then adds to pending_finals, and the next command
 * reads the debt off first. The State must therefore outlive its uploads.
 */
#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"
#include "ftp/client/connection_state.hpp"
#include "ftp/client/transfer_watch.hpp"
#include "logging/log.hpp"

namespace lumora::ftp {
namespace {

constexpr std::size_t kMaxLine = 8192;
// Counts the lines after the first, so a reply may have 1 + 200 lines.
constexpr std::size_t kMaxReplyLines = 200;

std::string shortened(std::string_view line) {
  constexpr std::size_t kShown = 80;
  std::string text = lossy_utf8(line.substr(0, kShown));
  if (line.size() > kShown) text += "…";
  return text;
}

bool starts_with_code(std::string_view line) {
  // The casts matter: isdigit is undefined for a negative value, which a byte above 127 is
  // wherever char is signed.
  return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
         std::isdigit(static_cast<unsigned char>(line[1])) &&
         std::isdigit(static_cast<unsigned char>(line[2]));
}

// The port of "229 Entering Extended Passive Mode (|||6446|)".
std::optional<std::uint16_t> epsv_port(std::string_view text) {
  const auto open = text.find('(');
  if (open == std::string_view::npos || open + 5 > text.size()) return std::nullopt;
  // The delimiter is whatever follows the bracket; it must stand three times before the port and
  // once after it.
  const char d = text[open + 1];
  if (text[open + 2] != d || text[open + 3] != d) return std::nullopt;
  std::size_t i = open + 4;
  unsigned long port = 0;
  const std::size_t digits_from = i;
  // Six digits at most keep port below 1000000, so it cannot overflow before the range check. In
  // "(|||6446|)" four are read and i stops on the closing delimiter.
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) &&
         i - digits_from < 6)
    port = port * 10 + static_cast<unsigned long>(text[i++] - '0');
  if (i == digits_from || i + 1 >= text.size() || text[i] != d || text[i + 1] != ')')
    return std::nullopt;
  if (port == 0 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

// The port of "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)". The address
// it names is not used.
std::optional<std::uint16_t> pasv_port(std::string_view text) {
  // Tries a run of six numbers from each digit in turn, so neither the wording nor the brackets
  // matter. "(192,168,1,5,19,137)" gives 19 * 256 + 137 = 5001.
  for (std::size_t start = 0; start < text.size(); ++start) {
    if (!std::isdigit(static_cast<unsigned char>(text[start]))) continue;
    std::vector<unsigned> numbers;
    std::size_t i = start;
    while (numbers.size() < 6) {
      unsigned value = 0;
      const std::size_t from = i;
      // Four digits at most keep value below 10000. With each number then held to 255, the port
      // cannot pass 255 * 256 + 255 = 65535.
      while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i - from < 4)
        value = value * 10 + static_cast<unsigned>(text[i++] - '0');
      if (i == from || value > 255) break;
      numbers.push_back(value);
      if (numbers.size() < 6) {
        if (i >= text.size() || text[i] != ',') break;
        ++i;
      }
    }
    if (numbers.size() == 6) {
      const unsigned port = numbers[4] * 256 + numbers[5];
      if (port == 0) return std::nullopt;
      return static_cast<std::uint16_t>(port);
    }
  }
  return std::nullopt;
}

// What the log may show of a command: never a password.
std::string_view loggable(std::string_view line) {
  if (line.size() >= 5 && (line.substr(0, 5) == "PASS " || line.substr(0, 5) == "pass "))
    return "PASS ****";
  return line;
}

} // namespace

void FtpConnection::State::send_line(std::string_view line) {
  // The explicit length 3 makes the zero byte part of the set. A line break inside a file name
  // would end the command early and put a second one on the wire, after which replies no longer
  // match commands.
  if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    throw std::invalid_argument("a line break cannot be sent in an FTP command");
  log::trace(kClientTarget, "{} > {}", host, loggable(line));
  std::string wire(line);
  wire += "\r\n";
  control.write_all(wire);
}

FtpReply FtpConnection::State::read_reply() {
  // Takes one line out of buffer and leaves what follows it for the next call, since one read may
  // bring several lines or only part of one.
  auto read_line = [&]() -> std::string {
    for (;;) {
      const auto end = buffer.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      // Tested only while buffer holds no line feed, so it grows to at most 8192 + 2048 bytes.
      if (buffer.size() > kMaxLine)
        throw FtpError::malformed(fmt::format("a reply line is too long ({})", shortened(buffer)));
      char chunk[2048];
      const std::size_t n = control.read_some(chunk);
      if (n == 0) throw FtpError::connection("the server closed the connection");
      buffer.append(chunk, n);
    }
  };

  const std::string first = read_line();
  if (!starts_with_code(first) || (first.size() > 3 && first[3] != ' ' && first[3] != '-'))
    throw FtpError::malformed(fmt::format("not an FTP reply: {}", shortened(first)));
  FtpReply reply;
  reply.code = std::stoi(first.substr(0, 3));
  std::string text = first.size() > 4 ? first.substr(4) : std::string();
  // A hyphen after the code opens a reply of several lines, which ends at the same code followed
  // by a space or standing alone. "220-Hello", "220-there", "220 Ready" becomes code 220 with the
  // text "Hello there Ready"; a line in between that starts with another code is kept whole as
  // text.
  if (first.size() > 3 && first[3] == '-') {
    const std::string last_prefix = first.substr(0, 3) + " ";
    for (std::size_t lines = 1;; ++lines) {
      if (lines > kMaxReplyLines)
        throw FtpError::malformed(fmt::format("a reply has too many lines ({})", shortened(first)));
      const std::string line = read_line();
      const bool last = line.compare(0, 4, last_prefix) == 0 || line == first.substr(0, 3);
      std::string_view part = line;
      if (last || (starts_with_code(line) && line.size() > 3 && line[3] == '-' &&
                   line.compare(0, 3, first, 0, 3) == 0))
        part.remove_prefix(std::min<std::size_t>(4, part.size()));
      part = trim_ascii_white_space(part);
      if (!part.empty()) {
        if (!text.empty()) text += ' ';
        text += part;
      }
      if (last) break;
    }
  }
  reply.text = lossy_utf8(trim_ascii_white_space(text));
  log::trace(kClientTarget, "{} < {} {}", host, reply.code, reply.text);
  return reply;
}

void FtpConnection::State::settle() {
  while (pending_finals > 0) {
    // Lowered before the read, so a read that throws is not tried again by the next command.
    --pending_finals;
    (void)read_reply();
  }
}

FtpReply FtpConnection::State::command(std::string_view line) {
  // Must come before the send: a final reply left by a dropped upload would otherwise be taken for
  // the answer to this line.
  settle();
  send_line(line);
  return read_reply();
}

Stream FtpConnection::State::open_data() {
  std::optional<std::uint16_t> port;
  // EPSV is tried until the server answers it with 500 or above; epsv_refused then keeps later
  // transfers on PASV. A lower unexpected code, such as 425, fails this transfer only and leaves
  // EPSV in use.
  if (!epsv_refused) {
    const FtpReply reply = command("EPSV");
    if (reply.code == 229) {
      port = epsv_port(reply.text);
      if (!port) throw FtpError::address(fmt::format("[{}] {}", reply.code, reply.text));
    } else if (reply.code >= 500) {
      epsv_refused = true; // an older server: PASV from now on
    } else {
      throw FtpError::response(reply.code, reply.text);
    }
  }
  if (!port) {
    const FtpReply reply = command("PASV");
    if (reply.code != 227) throw FtpError::response(reply.code, reply.text);
    port = pasv_port(reply.text);
    if (!port) throw FtpError::address(fmt::format("[{}] {}", reply.code, reply.text));
  }
  // The data connection goes to the control connection's own peer, with only the port replaced.
  PeerAddress address = peer;
  address.set_port(*port);
  log::debug(kClientTarget, "{}: data connection to {}", host, address.text());
  Stream data = Stream::connect(address, connect_limit);
  data.set_receive_limit(kReceiveLimit);
  data.set_send_limit(kSendLimit);
  return data;
}

// Lives on the heap because stream keeps a pointer to watch: moving an FtpUpload moves only the
// owning pointer, and the address stays valid. settled means that no final reply is to be counted
// as owed any more.
struct FtpUpload::Data {
  Stream stream;
  std::optional<TransferWatch> watch;
  bool settled = false;
};

FtpConnection::FtpConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is a complete type, as unique_ptr needs to delete it. A move leaves
// the State at its address, so the owner_ of a running upload stays valid.
FtpConnection::FtpConnection(FtpConnection&&) noexcept = default;
FtpConnection& FtpConnection::operator=(FtpConnection&&) noexcept = default;
FtpConnection::~FtpConnection() = default;

bool FtpConnection::secure() const { return state_->control.secure(); }
const std::string& FtpConnection::host() const { return state_->host; }
bool FtpConnection::peer_on_local_network() const { return on_local_network(state_->peer); }
const std::optional<std::string>& FtpConnection::login_folder() const {
  return state_->login_folder;
}

FtpReply FtpConnection::command(std::string_view line) { return state_->command(line); }

FtpReply FtpConnection::command(std::string_view line, std::initializer_list<int> codes) {
  FtpReply reply = state_->command(line);
  if (std::find(codes.begin(), codes.end(), reply.code) == codes.end())
    throw FtpError::response(reply.code, reply.text);
  return reply;
}

void FtpConnection::noop() { command("NOOP", {200}); }

void FtpConnection::set_transfer_control(TransferControl* control) {
  state_->transfer_control = control;
  // A cancel ends a wait for the server's reply as it ends a wait on the data.
  state_->control.lend_to(control ? control->cancel : nullptr);
}

FtpUpload FtpConnection::store(std::string_view remote_name) {
  State& s = *state_;
  auto data = std::make_unique<FtpUpload::Data>();
  // Opened before STOR, because passive mode has the client connect to the port the server just
  // named. Until the FtpUpload exists, a throw merely closes this stream and counts no final
  // reply.
  data->stream = s.open_data();
  data->stream.lend_to(s.transfer_control ? s.transfer_control->cancel : nullptr);
  const FtpReply started = s.command(fmt::format("STOR {}", remote_name));
  if (started.code != 125 && started.code != 150)
    throw FtpError::response(started.code, started.text);
  if (s.tls) {
    try {
      data->stream.start_tls(*s.tls, s.host, s.control.ssl());
    } catch (const FtpError& handshake) {
      // Closed first so that the server is not left waiting on the channel. The reply is read
      // without a command, as it answers the STOR already sent; a code below 400 or a failed read
      // brings back the handshake error.
      data->stream.close();
      // The server says why it refused the channel (a session it would not resume, say).
      FtpReply reason;
      try {
        reason = s.read_reply();
      } catch (const FtpError&) {
        throw handshake;
      }
      if (reason.code >= 400) throw FtpError::response(reason.code, reason.text);
      throw handshake;
    }
  }
  // Comes after the handshake because watch_writes cuts the send limit to one slice, and start_tls
  // treats a would-block as a failure instead of trying again.
  data->watch.emplace(s.transfer_control);
  data->stream.watch_writes(&*data->watch);
  return FtpUpload(s, std::move(data));
}

FtpUpload::FtpUpload(FtpConnection::State& owner, std::unique_ptr<Data> data)
    : owner_(&owner), data_(std::move(data)) {}

// The source is left with a null data_, so its destructor does nothing and the final reply is
// counted once.
FtpUpload::FtpUpload(FtpUpload&& other) noexcept
    : owner_(other.owner_), data_(std::move(other.data_)) {}

// Dropping an unfinished upload resets the data connection instead of ending it normally, and
// leaves the server's final reply to be read by settle.
FtpUpload::~FtpUpload() {
  if (!data_ || data_->settled) return;
  data_->stream.abort();
  ++owner_->pending_finals;
}

void FtpUpload::write(std::span<const std::uint8_t> bytes) {
  // Only an FtpError is handled here. Any other exception passes through with settled still false,
  // so the destructor aborts the transfer and counts the reply.
  try {
    data_->stream.write_all(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const FtpError& broken) {
    // A server that gives up mid-file (a full disk, a quota) says why on the
    // control connection; that reason beats "connection reset".
    data_->stream.close();
    // Set before the read, so the destructor does not count the reply again if read_reply throws.
    data_->settled = true;
    FtpReply reason;
    try {
      reason = owner_->read_reply();
    } catch (const FtpError&) {
      throw broken;
    }
    if (reason.code >= 400) throw FtpError::response(reason.code, reason.text);
    throw broken;
  }
}

void FtpUpload::finish() {
  // In this transfer the end of the data connection marks the end of the file, so the server
  // confirms the upload only after it.
  data_->stream.finish_sending();
  data_->settled = true;
  const FtpReply done = owner_->read_reply();
  if (done.code != 226 && done.code != 250) throw FtpError::response(done.code, done.text);
}

} // namespace lumora::ftp
