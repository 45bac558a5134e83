#include "ftp_servers.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

namespace lumora::testing {
namespace fs = std::filesystem;
namespace {

constexpr const char* kVsftpd = "/usr/sbin/vsftpd";
// Bounds both vsftpd's start and each wait for a client's next bytes, so a stuck test ends instead
// of hanging.
constexpr int kWaitMs = 5000;

// The command's own output is discarded, so the exception carries the command line for running it
// by hand.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("test set-up failed: " + command);
}

// Binds with port 0, lets the kernel choose, and reads the choice back through getsockname. The
// caller owns the descriptor. Close-on-exec keeps a vsftpd started later from inheriting it and
// holding the port open.
int listen_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  port = ntohs(addr.sin_port);
  return fd;
}

bool can_connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Also true when the peer has hung up; the recv that follows then returns 0 or an error. A timeout
// and an interrupted poll both give false.
bool wait_readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

// Loops because send may take only part of the text. MSG_NOSIGNAL turns a vanished client into an
// error return; otherwise SIGPIPE would kill the test process.
void send_text(int fd, const std::string& text) {
  std::string_view data = text;
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Bytes after the first line stay in the buffer for the next call: if "USER a\r\nPASS b\r\n"
// arrives at once, the second call returns "PASS b" without reading. False means the client
// closed, failed or sent nothing for kWaitMs.
bool read_line(int fd, std::string& buffer, std::string& line) {
  for (;;) {
    const auto end = buffer.find("\r\n");
    if (end != std::string::npos) {
      line = buffer.substr(0, end);
      buffer.erase(0, end + 2);
      return true;
    }
    if (!wait_readable(fd, kWaitMs)) return false;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

} // namespace

// The CA has to be made first, since both leaves are signed with its key.
TestCertificates::TestCertificates() : ca_(dir_ / "ca.pem") {
  const std::string d = dir_.path().string();
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
  run(fmt::format("openssl req -x509 {} -keyout {}/ca.key -out {}/ca.pem -subj /CN=Lumora-Test-CA",
                  ec, d, d));
  auto leaf = [&](const std::string& name, const std::string& common, const std::string& alt) {
    run(fmt::format("openssl req -x509 {} -keyout {}/{}.key -out {}/{}.pem -subj /CN={} -CA "
                    "{}/ca.pem -CAkey {}/ca.key -addext subjectAltName={} -addext "
                    "basicConstraints=CA:FALSE",
                    ec, d, name, d, name, common, d, d, alt));
  };
  leaf("server", "localhost", "DNS:localhost,IP:127.0.0.1");
  leaf("other", "other.example", "DNS:other.example");
}

// Nothing holds the port after the close, so another process may take it before the caller does.
// Until then connections to it are refused.
std::uint16_t free_loopback_port() {
  std::uint16_t port = 0;
  ::close(listen_loopback(port));
  return port;
}

// An empty certificate name gives a plain server. Handing a folder to the ftp user takes root
// rights, so the constructor throws without them.
Vsftpd::Vsftpd(const TestCertificates& certs, const std::string& cert) : root_(dir_ / "root") {
  if (::access(kVsftpd, X_OK) != 0)
    throw std::runtime_error("vsftpd is not installed (scripts/install-deps installs it)");
  const passwd* ftp_user = ::getpwnam("ftp");
  if (!ftp_user) throw std::runtime_error("vsftpd's user \"ftp\" does not exist");
  // Only this folder goes to the ftp user; vsftpd refuses an anonymous login whose root folder is
  // writable by that user.
  fs::create_directories(root_ / "incoming");
  fs::create_directories(dir_ / "empty");
  // Modes are set explicitly because the umask may have narrowed them, and the ftp user must be
  // able to walk down from the temporary folder.
  fs::permissions(root_, fs::perms(0755));
  fs::permissions(dir_ / "empty", fs::perms(0755));
  fs::permissions(dir_.path(), fs::perms(0755));
  if (::chown((root_ / "incoming").c_str(), ftp_user->pw_uid, ftp_user->pw_gid) != 0)
    throw std::runtime_error("cannot hand the upload folder to the ftp user");
  // With secure_email_list_enable, an anonymous login succeeds only with a password listed here,
  // which is what lets a wrong one be refused.
  write_file(dir_ / "passwords", std::string(kPassword) + "\n");

  // The chosen port can be lost before vsftpd binds it, so each attempt takes a new port and
  // writes a new configuration.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = free_loopback_port();
    std::string config = fmt::format(
        "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port={}\nbackground=NO\n"
        "anonymous_enable=YES\nlocal_enable=NO\nwrite_enable=YES\nanon_upload_enable=YES\n"
        "anon_mkdir_write_enable=YES\nanon_umask=022\nanon_root={}\n"
        "secure_email_list_enable=YES\nemail_password_file={}\nsecure_chroot_dir={}\n"
        "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
        "xferlog_enable=YES\nlog_ftp_protocol=YES\nvsftpd_log_file={}\n",
        port_, root_.string(), (dir_ / "passwords").string(), (dir_ / "empty").string(),
        (dir_ / "protocol.log").string());
    if (!cert.empty()) {
      config += fmt::format("ssl_enable=YES\nallow_anon_ssl=YES\nssl_ciphers=HIGH\n"
                            "rsa_cert_file={}\nrsa_private_key_file={}\n",
                            certs.cert(cert).string(), certs.key(cert).string());
    }
    if (start(config)) return;
  }
  throw std::runtime_error("vsftpd did not start: " + read_file(dir_ / "out.txt"));
}

bool Vsftpd::start(const std::string& config) {
  const fs::path conf = dir_ / "vsftpd.conf";
  write_file(conf, config);
  // Built before the fork: the process may have other threads, and a child that allocates could
  // wait forever on a heap lock one of them held.
  const std::string conf_text = conf.string();
  const std::string out_text = (dir_ / "out.txt").string();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // Child and parent both set the process group, so it exists whichever runs first. The destructor
  // signals the whole group, which reaches the session processes vsftpd forks.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    // A test that crashes takes its server with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int out = ::open(out_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execl(kVsftpd, "vsftpd", conf_text.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped here, so its id must be forgotten; the destructor could
      // otherwise signal an unrelated process that got the same number.
      pid_ = -1;
      return false; // most likely the port was taken meanwhile
    }
    if (can_connect(port_)) return true;
    ::usleep(20'000);
  }
  return true;
}

Vsftpd::~Vsftpd() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

// The log may not exist yet, which reads as empty. It gathers every session of this server, so a
// match can come from an earlier one.
std::string Vsftpd::protocol_log() const {
  std::error_code ec;
  if (!fs::exists(dir_ / "protocol.log", ec)) return {};
  return read_file(dir_ / "protocol.log");
}

// Both listeners are open before the thread starts, so a client may connect as soon as the
// constructor returns and will wait in the backlog.
FakeFtpServer::FakeFtpServer(Script script) : script_(std::move(script)) {
  fd_ = listen_loopback(port_);
  data_fd_ = listen_loopback(data_port_);
  thread_ = std::thread([this] { serve(); });
}

// Joins before closing, so the thread never polls a closed or reused descriptor. The join can take
// up to kWaitMs if the thread is waiting for a client's line.
FakeFtpServer::~FakeFtpServer() {
  stop_ = true;
  thread_.join();
  ::close(fd_);
  ::close(data_fd_);
}

std::vector<std::string> FakeFtpServer::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<std::string> FakeFtpServer::uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

// Serves one client at a time; a second waits in the backlog. The 50 ms poll is what lets the loop
// notice stop_.
void FakeFtpServer::serve() {
  while (!stop_) {
    if (!wait_readable(fd_, 50)) continue;
    const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    serve_one(conn);
    ::close(conn);
  }
}

void FakeFtpServer::serve_one(int fd) {
  if (script_.silent) {
    while (!stop_) {
      if (!wait_readable(fd, 50)) continue;
      char sink[512];
      if (::recv(fd, sink, sizeof sink, 0) <= 0) return;
    }
    return;
  }
  send_text(fd, script_.greeting + "\r\n");
  std::string buffer, line;
  while (!stop_ && read_line(fd, buffer, line)) {
    {
      // Recorded before the reply goes out, so a test that has seen the reply will find the
      // command in the list.
      std::lock_guard lock(mutex_);
      commands_.push_back(line);
    }
    const std::string reply = script_.answer(line, data_port_);
    // An empty reply is the script's way to drop the connection in mid-session.
    if (reply.empty()) return;
    send_text(fd, reply + "\r\n");
    // Only a 1xx reply opens a transfer. After a refusal such as 550 no data connection is
    // awaited, and the loop goes on to the next command.
    if (line.rfind("STOR ", 0) == 0 && reply.front() == '1') {
      if (!wait_readable(data_fd_, kWaitMs)) return;
      const int data = ::accept4(data_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      std::string received;
      char chunk[8192];
      const auto& cut = script_.cut_upload;
      while (data >= 0 && wait_readable(data, kWaitMs)) {
        const ssize_t n = ::recv(data, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        received.append(chunk, static_cast<std::size_t>(n));
        // Checked after each read, so the cut is a minimum: with a limit of 10000 and full
        // 8192-byte reads, 16384 bytes are kept.
        if (cut && received.size() >= cut->first) break;
      }
      // Closed before the final reply, so the client has lost the data connection by the time it
      // reads the verdict.
      if (data >= 0) ::close(data);
      {
        std::lock_guard lock(mutex_);
        uploads_.push_back(received);
      }
      send_text(fd, (cut ? cut->second : std::string("226 Transfer complete.")) + "\r\n");
    }
    if (line == "QUIT") return;
  }
}

std::string fake_standard_answer(const std::string& line, std::uint16_t data_port) {
  const std::string verb = line.substr(0, line.find(' '));
  if (verb == "USER") return "331 Please specify the password.";
  if (verb == "PASS") return "230 Login successful.";
  if (verb == "TYPE") return "200 Switching to Binary mode.";
  if (verb == "PWD") return "257 \"/\" is the current directory";
  if (verb == "CWD") return "250 Directory successfully changed.";
  if (verb == "MKD") return "257 \"" + line.substr(4) + "\" created";
  if (verb == "NOOP") return "200 NOOP ok.";
  if (verb == "EPSV") return fmt::format("229 Entering Extended Passive Mode (|||{}|)", data_port);
  // PASV sends the port as two bytes: 50000 becomes 195,80, as 195 * 256 + 80 = 50000.
  if (verb == "PASV")
    return fmt::format("227 Entering Passive Mode (127,0,0,1,{},{}).", data_port / 256,
                       data_port % 256);
  if (verb == "STOR") return "150 Ok to send data.";
  if (verb == "QUIT") return "221 Goodbye.";
  return "502 Command not implemented.";
}

// Adds the login folder and all its ancestors: /home/club brings in /home/club and /home. The loop
// stops at the root, which is its own parent, so "/" is added separately. Folders passed in are
// kept as written and need the normal form resolve produces.
FakeFolders::FakeFolders(std::string login_folder, std::vector<std::string> existing)
    : cwd_(login_folder), login_(login_folder), folders_(std::move(existing)) {
  folders_.push_back("/");
  for (fs::path p = login_; p != p.parent_path(); p = p.parent_path())
    folders_.push_back(p.string());
}

// Works on the text alone, without touching the disk: from /home/club, "../x/" becomes /home/x.
// The size test keeps "/" from being stripped to nothing.
std::string FakeFolders::resolve(const std::string& path) const {
  fs::path p = path.front() == '/' ? fs::path(path) : fs::path(cwd_) / path;
  std::string text = p.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return text;
}

bool FakeFolders::exists(const std::string& folder) const {
  std::lock_guard lock(mutex_);
  for (const auto& f : folders_)
    if (f == folder) return true;
  return false;
}

std::string FakeFolders::answer(const std::string& line) {
  const std::string verb = line.substr(0, line.find(' '));
  // Everything after the first blank, so folder names with blanks survive.
  const std::string arg = line.size() > verb.size() + 1 ? line.substr(verb.size() + 1) : "";
  if (verb == "PWD") {
    std::lock_guard lock(mutex_);
    return fmt::format("257 \"{}\" is the current directory", cwd_);
  }
  if (verb == "CWD") {
    const std::string target = resolve(arg);
    // exists takes the mutex itself, so it must be called before the guard below; locking a
    // std::mutex twice on one thread is undefined.
    if (!exists(target)) return "550 Failed to change directory.";
    std::lock_guard lock(mutex_);
    cwd_ = target;
    return "250 Directory successfully changed.";
  }
  if (verb == "MKD") {
    const std::string target = resolve(arg);
    const std::string parent = fs::path(target).parent_path().string();
    // Makes one level at a time: "a/b" is refused until "a" exists, which forces a client to
    // create parents first.
    if (exists(target) || !exists(parent)) return "550 Create directory operation failed.";
    std::lock_guard lock(mutex_);
    folders_.push_back(target);
    return fmt::format("257 \"{}\" created", target);
  }
  return fake_standard_answer(line, 0);
}

} // namespace lumora::testing
