/*
 * Remembers the host key an SFTP server showed at first contact and refuses the connection when it
 * later shows another. The pins live in a known-hosts file in the data folder. check_host_key and
 * forget_host_key each build a PinFile, which takes the locks and loads the file into a libssh2
 * list; they look up and change entries in that list, and a change reaches the disk only through
 * write(). The locks last as long as the PinFile, so reading, deciding and writing form one step
 * for other threads and processes.
 */
#include "ftp/sftp/host_keys.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <libssh2.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/fd.hpp"
#include "core/fs.hpp"
#include "core/user_file.hpp"
#include "ftp/sftp/ssh_library.hpp"
#include "logging/log.hpp"
#include "platform/paths.hpp"

namespace lumora::ftp {

// libssh2_init is not thread-safe, so the first caller runs it while concurrent callers wait for
// it to finish.
void ensure_ssh_library() {
  static std::once_flag once;
  std::call_once(once, [] { libssh2_init(0); });
}

namespace {

constexpr const char* kTarget = "ftp.sftp";
// 8 MiB, the limit handed to read_user_file for the pins file.
constexpr std::uint64_t kStoreCap = 8u << 20;

std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string base64(std::span<const std::uint8_t> bytes) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
  // appends. A 32-byte digest needs 4 * 11 + 1 = 45; the call returns 44 and the resize drops the
  // NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

std::vector<std::uint8_t> unbase64(std::string_view text) {
  std::string clean;
  for (char c : text)
    if (c != '\n' && c != '\r' && c != ' ') clean += c;
  // EVP_DecodeBlock takes whole groups of four, so missing padding is put back: "TQ" becomes
  // "TQ==".
  while (clean.size() % 4)
    clean += '=';
  std::vector<std::uint8_t> out(clean.size() / 4 * 3 + 1);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                static_cast<int>(clean.size()));
  if (n < 0) return {};
  std::size_t size = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts padding as zero bytes. "TQ==" gives 3, and the two "=" bring it down to
  // the one real byte. Without this a pinned key could come out longer than the same key presented
  // by the server.
  for (auto it = clean.rbegin(); it != clean.rend() && *it == '=' && size > 0; ++it)
    --size;
  out.resize(size);
  return out;
}

// "host" on port 22, "[host]:port" otherwise, as known-hosts lines name them.
std::string pin_name(const std::string& host, std::uint16_t port) {
  return port == 22 ? host : fmt::format("[{}]:{}", host, port);
}

// A name that would split or comment out its line cannot be written.
bool fits_a_line(std::string_view name) {
  // In a known-hosts line a leading "|" marks a hashed name and a leading "@" a marker. The loop
  // uses unsigned char so that bytes from 0x80 up are not negative and taken for control
  // characters.
  if (name.empty() || name.front() == '|' || name.front() == '@') return false;
  for (unsigned char c : name)
    if (c <= 0x20 || c == 0x7f || c == ',' || c == '#') return false;
  return true;
}

// Returns 0 for a type outside this list, which add() turns into an error instead of storing a key
// of unknown kind.
int knownhost_key_bit(std::string_view type) {
  if (type == "ssh-rsa") return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
  if (type == "ssh-dss") return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
  if (type == "ecdsa-sha2-nistp256") return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
  if (type == "ecdsa-sha2-nistp384") return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
  if (type == "ecdsa-sha2-nistp521") return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
  if (type == "ssh-ed25519") return LIBSSH2_KNOWNHOST_KEY_ED25519;
  return 0;
}

std::string utc_now_text() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

// The pins file, read whole under the store's locks, and written back whole.
class PinFile {
public:
  PinFile() : lock_(store_mutex()) {
    ensure_ssh_library();
    const auto path = host_key_store_path();
    if (!path) throw HostKeyUnverifiedError("no data folder");
    path_ = *path;
    std::error_code made;
    // The error code is not looked at here: without the folder, opening the lock file below fails
    // and reports it.
    std::filesystem::create_directories(path_.parent_path(), made);
    // Other processes (a second window, the command tool) share the file.
    lock_fd_ = UniqueFd(::open((path_.string() + ".lock").c_str(),
                               O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    // Waits until another holder lets go. The lock is on a file of its own, so it works before any
    // pins file exists.
    if (!lock_fd_ || ::flock(lock_fd_.get(), LOCK_EX) != 0)
      throw HostKeyUnverifiedError(
          fmt::format("locking {}: {}", path_.string(), std::strerror(errno)));
    // The known-hosts functions need a session to belong to; it is never connected.
    session_ = libssh2_session_init();
    if (!session_) throw HostKeyUnverifiedError("no SSH session for the pins");
    // A constructor that throws runs no destructor: what is made here is freed here.
    try {
      read_pins();
    } catch (...) {
      release();
      throw;
    }
  }

  ~PinFile() { release(); }

  PinFile(const PinFile&) = delete;
  PinFile& operator=(const PinFile&) = delete;

private:
  // The list goes before the session it was created from. The pointers are cleared so that a
  // second call does nothing.
  void release() {
    if (hosts_) libssh2_knownhost_free(hosts_);
    if (session_) libssh2_session_free(session_);
    hosts_ = nullptr;
    session_ = nullptr;
  }

  void read_pins() {
    hosts_ = libssh2_knownhost_init(session_);
    if (!hosts_) throw HostKeyUnverifiedError("no known-hosts list");
    std::string text;
    try {
      text = read_user_file(path_, kStoreCap);
    } catch (const UserFileError& e) {
      // A missing file is an empty store, as before the first pin. Any other failure must throw:
      // taken as empty, the store would pin the presented key anew and write() would replace the
      // existing pins.
      if (e.kind() != UserFileError::Kind::Missing) throw HostKeyUnverifiedError(e.what());
    }
    std::size_t start = 0;
    while (start < text.size()) {
      auto end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      // libssh2 drops a line's last character as its newline, so the newline goes with it.
      std::string line(text.data() + start, end - start);
      start = end + 1;
      // Comments and blank lines do not enter the list, so the next write() leaves them out of the
      // file.
      if (line.empty() || line.front() == '#') continue;
      line += '\n';
      if (libssh2_knownhost_readline(hosts_, line.data(), line.size(),
                                     LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0)
        log::warn(kTarget, "{}: a line that is no pin is dropped", path_.string());
    }
  }

public:
  // The pinned key of name in its wire encoding, or nothing.
  std::vector<libssh2_knownhost*> entries_named(const std::string& name) {
    // Compares names as exact text; hashed entries carry no plain name and are passed over. The
    // pointers belong to hosts_ and hold until the entry is removed or the PinFile ends.
    std::vector<libssh2_knownhost*> found;
    libssh2_knownhost* prev = nullptr;
    libssh2_knownhost* entry = nullptr;
    while (libssh2_knownhost_get(hosts_, &entry, prev) == 0) {
      if (entry->name && name == entry->name) found.push_back(entry);
      prev = entry;
    }
    return found;
  }

  // Changes the list in memory; write() must follow. The key goes in as raw bytes and libssh2
  // keeps it as base64, which is why check_host_key decodes an entry before comparing.
  void add(const std::string& name, std::span<const std::uint8_t> key) {
    const int bit = knownhost_key_bit(host_key_type(key));
    if (bit == 0)
      throw HostKeyUnverifiedError(fmt::format("unknown key type {}", host_key_type(key)));
    const std::string comment = "pinned " + utc_now_text();
    if (libssh2_knownhost_addc(
            hosts_, name.c_str(), nullptr, reinterpret_cast<const char*>(key.data()), key.size(),
            comment.data(), comment.size(),
            LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | bit, nullptr) != 0)
      throw HostKeyUnverifiedError("adding the pin failed");
  }

  // Frees the entry, so the pointer must not be used again, not even to continue a walk.
  void remove(libssh2_knownhost* entry) { libssh2_knownhost_del(hosts_, entry); }

  // All lines are gathered before the file is touched, so an entry that does not fit the
  // 16384-byte buffer throws and leaves the old file in place.
  void write() {
    std::string text;
    libssh2_knownhost* prev = nullptr;
    libssh2_knownhost* entry = nullptr;
    std::vector<char> line(16'384);
    while (libssh2_knownhost_get(hosts_, &entry, prev) == 0) {
      prev = entry;
      std::size_t length = 0;
      if (libssh2_knownhost_writeline(hosts_, entry, line.data(), line.size(), &length,
                                      LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0)
        throw HostKeyUnverifiedError("a pin could not be written as a line");
      text.append(line.data(), length);
    }
    try {
      const auto synced = write_file_durable(
          path_, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0600);
      // A failed folder sync is logged and not thrown, so the caller carries on with the pin.
      if (synced)
        log::warn(kTarget, "{}: folder sync failed: {}", path_.string(), synced.message());
    } catch (const std::exception& e) {
      throw HostKeyUnverifiedError(e.what());
    }
  }

private:
  // Declared first and so destroyed last: the mutex is held until the lock file's descriptor is
  // gone.
  std::unique_lock<std::mutex> lock_;
  std::filesystem::path path_;
  UniqueFd lock_fd_;
  LIBSSH2_SESSION* session_ = nullptr;
  LIBSSH2_KNOWNHOSTS* hosts_ = nullptr;
};

} // namespace

HostKeyUnverifiedError::HostKeyUnverifiedError(const std::string& why)
    : std::runtime_error("the host key could not be verified"), why_(why) {}

std::optional<std::filesystem::path> host_key_store_path() {
  const auto data = platform::data_dir();
  if (!data) return std::nullopt;
  return *data / "sftp_known_hosts";
}

// A wire key starts with the length of its type name in four bytes, highest first: 0, 0, 0, 11 and
// then "ssh-ed25519". Checking for four bytes first keeps key.size() - 4 from wrapping around.
std::string host_key_type(std::span<const std::uint8_t> key) {
  if (key.size() < 4) return "unknown";
  const std::size_t length = (std::size_t{key[0]} << 24) | (std::size_t{key[1]} << 16) |
                             (std::size_t{key[2]} << 8) | std::size_t{key[3]};
  if (length == 0 || length > key.size() - 4) return "unknown";
  return std::string(reinterpret_cast<const char*>(key.data() + 4), length);
}

std::string host_key_fingerprint(std::span<const std::uint8_t> key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(key.data(), key.size(), digest, &size, EVP_sha256(), nullptr);
  std::string text = base64(std::span<const std::uint8_t>(digest, size));
  // OpenSSH shows SHA-256 fingerprints without padding, so the 44 characters become 43 and can be
  // compared with its output by eye.
  while (!text.empty() && text.back() == '=')
    text.pop_back();
  return "SHA256:" + text;
}

void check_host_key(const std::string& host, std::uint16_t port,
                    std::span<const std::uint8_t> key) {
  const std::string name = pin_name(host, port);
  if (!fits_a_line(name)) throw HostKeyUnverifiedError("the host name cannot be pinned");
  // Read again under the lock, so a pin another connection just stored is the one kept.
  PinFile pins;
  const auto entries = pins.entries_named(name);
  // First contact: the key is accepted and stored without a question. When storing fails the
  // exception leaves this function, so no key is accepted without its pin.
  if (entries.empty()) {
    pins.add(name, key);
    pins.write();
    log::info(kTarget, "pinned the {} host key of {}:{} ({})", host_key_type(key), host, port,
              host_key_fingerprint(key));
    return;
  }
  // The first entry of the name decides. A pin that does not decode gives no bytes, differs from
  // the presented key and ends in HostKeyChangedError.
  const std::vector<std::uint8_t> pinned =
      unbase64(entries.front()->key ? entries.front()->key : "");
  if (pinned.size() == key.size() && std::equal(pinned.begin(), pinned.end(), key.begin())) return;
  throw HostKeyChangedError(fmt::format(
      "the host key of {}:{} has changed since it was first trusted: pinned {} {}, presented {} "
      "{}; the connection was refused. If the server's key was changed on purpose, forget the "
      "server key of this destination and connect again",
      host, port, host_key_type(pinned), host_key_fingerprint(pinned), host_key_type(key),
      host_key_fingerprint(key)));
}

bool forget_host_key(const std::string& host, std::uint16_t port) {
  const std::string name = pin_name(host, port);
  if (!fits_a_line(name)) return false;
  PinFile pins;
  const auto entries = pins.entries_named(name);
  if (entries.empty()) return false;
  // Removes all entries of the name, since one left over would still be compared. The next
  // check_host_key then finds none and pins whatever key the server presents.
  for (auto* entry : entries)
    pins.remove(entry);
  pins.write();
  log::info(kTarget, "forgot the host key of {}:{}", host, port);
  return true;
}

} // namespace lumora::ftp
