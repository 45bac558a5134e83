/*
 * Runs a throwaway sshd as a child process for the tests. The constructor writes a password file,
 * a configuration and the authorized keys into a temporary folder, then forks a child that enters
 * its own mount namespace and becomes sshd. It returns only once the server is listening and
 * throws otherwise. The log file in the temporary folder serves both this wait and the tests,
 * which read it through log(). stop() ends the process and may be called more than once.
 */
#include "sshd_server.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace lumora::testing {
namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kUnshare = "/usr/bin/unshare";

// One connection attempt to the loopback address; a refused connection, or a socket that could not
// be made, gives false.
bool can_connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Returns the raw status of std::system, so callers compare it with 0 and read nothing else from
// it.
int run(const std::string& command) { return std::system(command.c_str()); }

} // namespace

// Binding to port 0 lets the kernel pick a port, and getsockname reads it back. The socket is
// closed before returning so that sshd can bind the port itself.
std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

fs::path make_host_key(const fs::path& dir, const std::string& name, const std::string& type) {
  const fs::path key = dir / name;
  // The empty passphrase and the input from /dev/null keep ssh-keygen from waiting at a prompt. A
  // name already used in dir makes it fail, so names must differ within a folder. The path stands
  // in single quotes and must not contain one.
  if (run(fmt::format("ssh-keygen -q -t {} -N '' -f '{}' </dev/null >/dev/null", type,
                      key.string())) != 0)
    throw std::runtime_error("ssh-keygen failed");
  return key;
}

// An empty string means the server can run; otherwise the first missing requirement is named.
std::string Sshd::unavailable_reason() {
  if (::geteuid() != 0) return "the test sshd needs root";
  if (::access(kSshd, X_OK) != 0) return "sshd is not installed (scripts/install-deps)";
  if (::access(kUnshare, X_OK) != 0) return "unshare is not installed";
  return {};
}

Sshd::Sshd(const Options& options) : root_(dir_ / "root") {
  fs::create_directories(root_);
  const std::string hash_command = fmt::format("openssl passwd -6 -salt lumoratest '{}' > '{}'",
                                               kPassword, (dir_ / "hash").string());
  if (run(hash_command) != 0) throw std::runtime_error("openssl passwd failed");
  std::string hash = read_file(dir_ / "hash");
  // A newline left in the hash would break the one-line password entry below.
  while (!hash.empty() && hash.back() == '\n')
    hash.pop_back();
  write_file(dir_ / "shadow", fmt::format("root:{}:19000:0:99999:7:::\n", hash));
  fs::permissions(dir_ / "shadow", fs::perms::owner_read | fs::perms::owner_write);
  write_file(dir_ / "authorized_keys", options.authorized_key);

  port_ = options.port ? options.port : free_loopback_port();
  // Without PAM, sshd checks passwords against the shadow file itself. MaxStartups leaves room for
  // many logins at once, and DEBUG1 puts the userauth lines the tests look for into the log.
  write_file(dir_ / "sshd_config",
             fmt::format("Port {}\nListenAddress 127.0.0.1\nHostKey {}\nPidFile {}\n"
                         "AuthorizedKeysFile {}\nUsePAM no\nStrictModes no\n"
                         "PasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                         "PubkeyAuthentication {}\nPermitRootLogin yes\nUseDNS no\n"
                         "MaxStartups 100\nLogLevel DEBUG1\nSubsystem sftp {}\n",
                         port_, options.host_key.string(), (dir_ / "sshd.pid").string(),
                         (dir_ / "authorized_keys").string(),
                         options.authorized_key.empty() ? "no" : "yes", options.subsystem));
  // The private /run holds the privilege-separation folder sshd insists on;
  // the bind mount of the password file is seen by this sshd alone.
  const std::string script = fmt::format(
      "mount -t tmpfs tmpfs /run && mkdir -p /run/sshd && mount --bind '{}' /etc/shadow && "
      "exec {} -D -e -f '{}'",
      (dir_ / "shadow").string(), kSshd, (dir_ / "sshd_config").string());
  const std::string log_path = (dir_ / "sshd.log").string();

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // Parent and child both call setpgid, so the group exists whichever of them runs first. The
  // death signal ends the server if the test process dies without calling stop().
  if (pid_ == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execl(kUnshare, "unshare", "-m", "--propagation", "private", "sh", "-c", script.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped, so its id must not be signalled or waited for again.
      pid_ = -1;
      throw std::runtime_error("sshd did not start: " + log());
    }
    // The log line shows that this sshd has the port, and the connection shows that it answers.
    if (log().find("Server listening") != std::string::npos && can_connect(port_)) return;
    ::usleep(20'000);
  }
  // A destructor does not run for an object whose constructor throws, so the child has to be
  // stopped here.
  stop();
  throw std::runtime_error("sshd did not start listening: " + log());
}

Sshd::~Sshd() { stop(); }

void Sshd::stop() {
  // With pid_ at -1 the call below would become kill(1), which signals the init process.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string Sshd::log() const {
  // The child creates the log, so it may not exist yet; that reads as an empty log.
  std::error_code ec;
  if (!fs::exists(dir_ / "sshd.log", ec)) return {};
  return read_file(dir_ / "sshd.log");
}

} // namespace lumora::testing
