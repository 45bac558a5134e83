#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include <libssh2.h>
#include <libssh2_sftp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/user_file.hpp"
#include "ftp/client/transfer_watch.hpp"
#include "ftp/sftp/sftp_state.hpp"

namespace lumora::ftp {
namespace {

// Data handed to libssh2 at once: it turns it into write requests of its own
// size and keeps them all in flight, so this bounds the unacknowledged bytes.
constexpr std::size_t kInFlight = 2 * 1024 * 1024;
// sftp_upload_file holds the file whole; a companion file is never near this.
constexpr std::uint64_t kWholeFileCap = 1ull << 31;

class ReadFailed : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The bytes not yet acknowledged, from the first of them; empty at the end.
using Window = std::function<std::span<const std::uint8_t>()>;

struct Uploaded {
  std::uint64_t total = 0;
  std::uint64_t reported = 0;
};

void report(Uploaded& up, const SftpProgress& progress, std::uint64_t acked) {
  up.total = acked;
  while (up.reported + upload_chunk_size <= acked) {
    up.reported += upload_chunk_size;
    if (progress) progress(up.reported);
  }
}

// Waits at most one slice for the socket to take or bring what the session waits for.
void wait_for_session(SftpConnection::State& state) {
  const int directions = libssh2_session_block_directions(state.session);
  short events = 0;
  if (directions & LIBSSH2_SESSION_BLOCK_INBOUND) events |= POLLIN;
  if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) events |= POLLOUT;
  pollfd p{state.socket.get(), events ? events : static_cast<short>(POLLIN), 0};
  (void)::poll(&p, 1, static_cast<int>(kTransferSlice.count()));
}

// One write of libssh2, without blocking past a slice at a time, so the watch
// can stop a server that takes nothing and a send that is cancelled.
ssize_t watched_write(SftpConnection::State& state, LIBSSH2_SFTP_HANDLE* handle,
                      std::span<const std::uint8_t> pending, TransferWatch& watch) {
  libssh2_session_set_blocking(state.session, 0);
  struct Blocking {
    LIBSSH2_SESSION* session;
    ~Blocking() { libssh2_session_set_blocking(session, 1); }
  } restore{state.session};
  for (;;) {
    const ssize_t n =
        libssh2_sftp_write(handle, reinterpret_cast<const char*>(pending.data()), pending.size());
    if (n != LIBSSH2_ERROR_EAGAIN) {
      if (n > 0) watch.taken(static_cast<std::uint64_t>(n));
      watch.check();
      return n;
    }
    wait_for_session(state);
    watch.check();
  }
}

std::uint64_t upload(SftpConnection& conn, std::string_view name, const Window& window,
                     const std::function<void(std::size_t)>& acknowledged,
                     const SftpProgress& progress) {
  auto& state = state_of(conn);
  const std::string path = sftp_remote_path(state.cwd, name);
  if (!state.sftp)
    throw ChainedError(fmt::format("opening {}", path),
                       std::runtime_error("the SFTP session has ended"));
  LIBSSH2_SFTP_HANDLE* handle = libssh2_sftp_open_ex(
      state.sftp, path.data(), static_cast<unsigned>(path.size()),
      LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC,
      LIBSSH2_SFTP_S_IRUSR | LIBSSH2_SFTP_S_IWUSR | LIBSSH2_SFTP_S_IRGRP | LIBSSH2_SFTP_S_IROTH,
      LIBSSH2_SFTP_OPENFILE);
  if (!handle)
    throw ChainedError(fmt::format("opening {}", path),
                       std::runtime_error(state.last_error_text()));

  Uploaded up;
  TransferWatch watch(state.transfer_control);
  // The open's and the close's replies are waited for outside the watch.
  const HeldSocket held(state.transfer_control ? state.transfer_control->cancel : nullptr,
                        state.socket.get());
  try {
    for (;;) {
      const auto pending = window();
      if (pending.empty()) break;
      const ssize_t n = watched_write(state, handle, pending, watch);
      if (n < 0) throw std::runtime_error(state.last_error_text());
      if (n == 0) throw std::runtime_error("the server took no data");
      acknowledged(static_cast<std::size_t>(n));
      report(up, progress, up.total + static_cast<std::uint64_t>(n));
    }
  } catch (const ReadFailed&) {
    libssh2_sftp_close_handle(handle);
    throw;
  } catch (const std::runtime_error& e) {
    const bool given_up = dynamic_cast<const TransferStalledError*>(&e) != nullptr ||
                          dynamic_cast<const TransferCancelledError*>(&e) != nullptr;
    // A server that takes nothing would hold the close as long as the write:
    // the connection ends here, and the close below fails at once.
    if (given_up) ::shutdown(state.socket.get(), SHUT_RDWR);
    libssh2_sftp_close_handle(handle);
    throw ChainedError(fmt::format("writing {}", path), e);
  } catch (const std::exception& e) {
    libssh2_sftp_close_handle(handle);
    throw ChainedError(fmt::format("writing {}", path), e);
  }
  // The close is the server's last word on the file: a failure here is a failed upload.
  if (libssh2_sftp_close_handle(handle) != 0)
    throw ChainedError(fmt::format("writing {}", path),
                       std::runtime_error(state.last_error_text()));
  if (up.total != up.reported && progress) progress(up.total);
  return up.total;
}

} // namespace

void sftp_set_transfer_control(SftpConnection& conn, TransferControl* control) {
  state_of(conn).transfer_control = control;
}

std::string sftp_remote_path(std::string_view cwd, std::string_view name) {
  while (!name.empty() && name.front() == '/')
    name.remove_prefix(1);
  while (!cwd.empty() && cwd.back() == '/')
    cwd.remove_suffix(1);
  if (cwd.empty()) return "/" + std::string(name);
  return std::string(cwd) + "/" + std::string(name);
}

void sftp_ensure_dir(SftpConnection& conn, std::string_view dir) noexcept {
  try {
    auto& state = state_of(conn);
    if (dir.empty()) dir = "/";
    std::string path = dir.front() == '/' ? std::string() : std::string(".");
    if (state.sftp) {
      std::size_t start = 0;
      while (start <= dir.size()) {
        const auto end = std::min(dir.find('/', start), dir.size());
        const std::string_view piece = dir.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        path += '/';
        path += piece;
        // Made, there already or refused: the upload's open says which mattered.
        (void)libssh2_sftp_mkdir_ex(state.sftp, path.data(), static_cast<unsigned>(path.size()),
                                    LIBSSH2_SFTP_DEFAULT_MODE);
      }
    }
    state.cwd = std::string(dir);
  } catch (const std::exception&) {
    // A closed connection has no folder to enter.
  }
}

std::uint64_t sftp_upload_bytes(SftpConnection& conn, std::string_view name,
                                std::span<const std::uint8_t> data, const SftpProgress& progress) {
  std::size_t acked = 0;
  return upload(
      conn, name, [&] { return data.subspan(acked, std::min(kInFlight, data.size() - acked)); },
      [&](std::size_t n) { acked += n; }, progress);
}

std::uint64_t sftp_upload_file(SftpConnection& conn, std::string_view name,
                               const std::filesystem::path& local_path,
                               const SftpProgress& progress) {
  std::string bytes;
  try {
    bytes = read_user_file(local_path, kWholeFileCap);
  } catch (const std::exception& e) {
    throw ChainedError(fmt::format("reading {}", local_path.string()), e);
  }
  return sftp_upload_bytes(
      conn, name, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
      progress);
}

std::uint64_t sftp_upload_file_streamed(SftpConnection& conn, std::string_view name,
                                        const std::filesystem::path& local_path,
                                        const SftpProgress& progress) {
  UniqueFd fd;
  try {
    fd = open_user_file(local_path);
  } catch (const std::exception& e) {
    throw ChainedError(fmt::format("reading {}", local_path.string()), e);
  }
  // Read ahead into a buffer several windows long, so the unacknowledged tail
  // is moved to the front only once every few windows, and never zero-filled.
  constexpr std::size_t kCapacity = 4 * kInFlight;
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kCapacity]);
  std::size_t first = 0; // first byte in buffer not yet acknowledged
  std::size_t end = 0;   // end of the bytes read
  bool at_end = false;
  auto window = [&]() -> std::span<const std::uint8_t> {
    while (!at_end && end - first < kInFlight) {
      if (kCapacity - end < upload_chunk_size) {
        std::memmove(buffer.get(), buffer.get() + first, end - first);
        end -= first;
        first = 0;
      }
      const ssize_t n = ::read(fd.get(), buffer.get() + end, upload_chunk_size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw ReadFailed(std::strerror(errno));
      if (n == 0) at_end = true;
      end += static_cast<std::size_t>(n);
    }
    return std::span<const std::uint8_t>(buffer.get() + first, end - first);
  };
  try {
    return upload(
        conn, name, window, [&](std::size_t n) { first += n; }, progress);
  } catch (const ReadFailed& e) {
    throw ChainedError(fmt::format("reading {}", local_path.string()), e);
  }
}

} // namespace lumora::ftp
