/*
 * Keeps named secrets in one JSON file, each value sealed with AES-256-GCM under a vault key, and
 * turns values of an older scrambled form into sealed ones when the store is opened. get() answers
 * from entries_ in memory. update(), which set() and remove() go through, seals the new values,
 * reads the file again under a lock shared between processes, applies the changes, writes the file
 * and only then replaces entries_. An FTP password found only in the system keyring is moved into
 * the file when it is loaded.
 */
#include "secrets/store.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "core/fd.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "logging/log.hpp"
#include "secrets/vault_key.hpp"

namespace lumora::secrets {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::secrets";

// The older form's pad; it only has to match what that form was written with.
constexpr std::string_view kLegacyPad = "lumora-local/secrets: first-form scramble pad, 2023 ed..";
static_assert(kLegacyPad.size() == 56);

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Excludes other processes from secrets.dat between reading and replacing it:
// each writes the entries it read, so without this one of two writers' entries
// is lost. The lock is on a file of its own, since the rename replaces secrets.dat.
class FileLock {
public:
  explicit FileLock(const std::filesystem::path& secrets_path) {
    const std::string lock_path = secrets_path.string() + ".lock";
    // O_NOFOLLOW makes the open fail if a symbolic link stands at this name. Each object opens the
    // file anew and flock belongs to that open, so two FileLocks in one process also exclude each
    // other, and a thread taking a second one on the same path would wait forever.
    fd_ = UniqueFd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd_) throw std::runtime_error(fmt::format("locking {}: {}", lock_path, errno_text(errno)));
    while (::flock(fd_.get(), LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(fmt::format("locking {}: {}", lock_path, errno_text(errno)));
    }
  }

private:
  UniqueFd fd_; // closing it releases the lock
};

// The entries stored in path now; none when there is no file yet.
Entries read_secrets_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // Of the open errors only a missing file counts as an empty store; the rest throw, so that
    // update() does not write back a file without the entries it could not read.
    if (errno == ENOENT) return {};
    throw std::runtime_error(
        fmt::format("reading secrets file {}: {}", path.string(), errno_text(errno)));
  }
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      throw std::runtime_error(
          fmt::format("reading secrets file {}: {}", path.string(), errno_text(errno)));
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(text)) {
    throw std::runtime_error(
        fmt::format("reading secrets file {}: stream did not contain valid UTF-8", path.string()));
  }
  return parse_stored_secrets(text);
}

// The reason OpenSSL queued for the last failure, or a plain one when it queued none.
std::string openssl_error_text() {
  // Takes the oldest queued error and clears the rest, so a later failure on this thread does not
  // report a leftover.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "AES-256-GCM encryption failed";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

} // namespace

// Turns three bytes into four characters of six bits each and pads a short last group with '='.
// The single byte 0x4D becomes v = 0x4D0000, whose top two groups are 19 and 16, so the result is
// "TQ==". The reserve rounds up: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Reverses base64_encode() strictly: the length must be a multiple of four, and a character
// outside the alphabet, or an '=' anywhere but at the end, gives nothing. Empty text decodes to an
// empty string.
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int d = 0;
      if (k >= 4 - pad) {
        d = 0;
      } else {
        d = b64_value(text[i + k]);
        if (d < 0) return std::nullopt;
      }
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    // Bits below the last encoded byte must be zero (canonical encoding).
    if (pad == 2 && (v & 0xFFFF) != 0) return std::nullopt;
    // "TWE=" gives v = 0x4D6100 and passes, while "TWF=" gives 0x4D6140 and is refused, so each
    // byte string has just one accepted text.
    if (pad == 1 && (v & 0xFF) != 0) return std::nullopt;
    out += static_cast<char>((v >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

// Returns the ciphertext with its tag behind it. GCM leaves the length unchanged, so the tag
// starts at plaintext.size(). The caller must never use a nonce twice under one key, since a
// repeat breaks both the secrecy and the tag's protection.
std::string aes_gcm_seal(const VaultKey& key, std::span<const std::uint8_t, kGcmNonceLen> nonce,
                         std::string_view plaintext) {
  // The cipher counts lengths in int; the tag and block slack must fit too.
  if (plaintext.size() > static_cast<std::size_t>(INT_MAX) - 32)
    throw std::runtime_error("plaintext exceeds the cipher's length limit");
  std::string out(plaintext.size() + kGcmTagLen, '\0');
  auto* buf = reinterpret_cast<std::uint8_t*>(out.data());
  CipherCtx c;
  int len = 0, fin = 0;
  if (c.ctx == nullptr ||
      EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(c.ctx, buf, &len, reinterpret_cast<const std::uint8_t*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(c.ctx, buf + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kGcmTagLen, buf + plaintext.size()) != 1) {
    throw std::runtime_error(openssl_error_text());
  }
  return out;
}

// Builds "v2:" plus the base64 of nonce, ciphertext and tag, the layout open_v2() takes apart. The
// nonce is drawn afresh for each call, so sealing one secret twice gives different texts.
std::string seal_v2(const VaultKey& key, std::string_view secret) {
  std::array<std::uint8_t, kGcmNonceLen> nonce{};
  fill_random(nonce);
  std::string sealed;
  try {
    sealed = aes_gcm_seal(key, nonce, secret);
  } catch (const std::runtime_error&) {
    throw std::runtime_error("secret encryption failed");
  }
  return "v2:" +
         base64_encode(std::string(reinterpret_cast<const char*>(nonce.data()), kGcmNonceLen) +
                       sealed);
}

// Gives nothing on a wrong prefix, bad base64, too few bytes, a failed tag check or text that is
// not UTF-8, without telling these apart.
std::optional<std::string> open_v2(const VaultKey& key, std::string_view stored) {
  if (stored.size() <= 2 || !stored.starts_with("v2:")) return std::nullopt;
  auto raw = base64_decode(stored.substr(3));
  if (!raw || raw->size() < kGcmNonceLen + kGcmTagLen) return std::nullopt;
  const auto* buf = reinterpret_cast<const std::uint8_t*>(raw->data());
  const std::size_t ct_len = raw->size() - kGcmNonceLen - kGcmTagLen;
  std::string plain(ct_len, '\0');
  CipherCtx c;
  int len = 0, fin = 0;
  std::uint8_t tag[kGcmTagLen];
  std::memcpy(tag, buf + kGcmNonceLen + ct_len, kGcmTagLen);
  if (c.ctx == nullptr ||
      EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), buf) != 1 ||
      EVP_DecryptUpdate(c.ctx, reinterpret_cast<std::uint8_t*>(plain.data()), &len,
                        buf + kGcmNonceLen, static_cast<int>(ct_len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kGcmTagLen, tag) != 1 ||
      EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<std::uint8_t*>(plain.data()) + len, &fin) != 1) {
    // EVP_DecryptFinal_ex() is what checks the tag, so text decrypted with another key or from
    // altered bytes ends here and plain is not returned.
    return std::nullopt;
  }
  if (!is_valid_utf8(plain)) return std::nullopt;
  return plain;
}

// Two hex digits make one byte, which is XORed with the pad byte at its index modulo 56. Digits
// 112 and 113, counted from zero, form byte 56 and use pad byte 0 again. A bad digit or length
// throws, which open() answers by dropping the entry and get() by reporting none.
std::string unscramble_legacy(std::string_view stored) {
  if (stored.size() % 2 != 0) throw std::runtime_error("odd-length hex string");
  std::string out;
  out.reserve(stored.size() / 2);
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < stored.size(); i += 2) {
    int hi = digit(stored[i]), lo = digit(stored[i + 1]);
    if (hi < 0 || lo < 0) {
      throw std::runtime_error(fmt::format("invalid hex char: invalid digit found in string"));
    }
    const std::size_t k = i / 2;
    out += static_cast<char>(((hi << 4) | lo) ^ static_cast<unsigned char>(kLegacyPad[k % 56]));
  }
  if (!is_valid_utf8(out)) {
    throw std::runtime_error("invalid utf8 in secret: invalid utf-8 sequence");
  }
  return out;
}

std::string scramble_legacy_for_tests(std::string_view secret) {
  std::string out;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    auto b = static_cast<unsigned char>(secret[i]) ^ static_cast<unsigned char>(kLegacyPad[i % 56]);
    out += fmt::format("{:02x}", b);
  }
  return out;
}

Entries parse_stored_secrets(std::string_view text) {
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return {};
  auto it = doc.find("entries");
  if (it == doc.end() || !it->is_object()) return {};
  Entries out;
  for (auto& [k, v] : it->items()) {
    if (!v.is_string()) return {};
    out[k] = v.get<std::string>();
  }
  return out;
}

void write_private_file(const std::filesystem::path& path, std::string_view data,
                        const WriteObserver& observer) {
  std::error_code folder_sync;
  try {
    folder_sync = write_file_durable(path, text_bytes(data), 0600, observer);
  } catch (const FileWriteError& e) {
    throw std::runtime_error(fmt::format("writing {}: {}", path.string(), e.cause()));
  }
  if (folder_sync)
    log::warn(kTarget, "flushing folder {}: {}", path.parent_path().string(),
              folder_sync.message());
}

// Builds the whole text before touching the disk, so a key that is not valid UTF-8, on which
// dump() throws, leaves the file as it was. An empty store is still written with an empty
// "entries" object.
void secrets_file_write(const std::filesystem::path& path, const Entries& entries,
                        const WriteObserver& observer) {
  std::string text;
  try {
    nlohmann::json doc = nlohmann::json::object();
    doc["entries"] = nlohmann::json::object();
    for (const auto& [k, v] : entries)
      doc["entries"][k] = v;
    text = doc.dump();
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("serializing secrets: {}", e.what()));
  }
  write_private_file(path, text, observer);
}

std::string ftp_key(std::int64_t id) { return fmt::format("ftp/{}", id); }

SecretsStore::SecretsStore(std::filesystem::path path, const VaultKey& key, Entries entries,
                           std::shared_ptr<platform::Keyring> keyring)
    : path_(std::move(path)), key_(key), keyring_(std::move(keyring)),
      entries_(std::move(entries)) {}

std::unique_ptr<SecretsStore> SecretsStore::open(const std::filesystem::path& data_dir,
                                                 std::shared_ptr<platform::Keyring> keyring,
                                                 std::optional<std::filesystem::path> key_file) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec)
    throw std::runtime_error(
        fmt::format("creating data dir {}: {}", data_dir.string(), ec.message()));

  const std::filesystem::path path = data_dir / kFileName;
  // Held across the key's creation too, so two first starts agree on one key.
  FileLock file_lock(path);
  // Read after the lock is taken, so that no other process using the lock can replace the file
  // between this and the rewrite below.
  Entries entries = read_secrets_file(path);

  // The keyring is dereferenced here, so the caller must pass a real one; a null pointer is
  // replaced before the call by the opener in secrets.cpp.
  const VaultKey key = resolve_vault_key(*keyring, key_file);
  std::unique_ptr<SecretsStore> store(new SecretsStore(path, key, std::move(entries), keyring));

  // Re-seal values of the older form. The file is rewritten once, atomically,
  // so the legacy text stays on disk until its sealed copy is stored.
  std::vector<std::pair<std::string, std::string>> legacy;
  {
    std::lock_guard lock(store->mutex_);
    for (const auto& [k, v] : store->entries_)
      if (!v.starts_with("v2:")) legacy.emplace_back(k, v);
  }
  // Walks the copied list, because erasing from entries_ while iterating over it would invalidate
  // the iterator.
  for (const auto& [k, v] : legacy) {
    std::string plain;
    try {
      plain = unscramble_legacy(v);
    } catch (const std::exception& e) {
      log::warn(kTarget, "dropping unreadable legacy secret {}: {}", k, e.what());
      std::lock_guard lock(store->mutex_);
      store->entries_.erase(k);
      continue;
    }
    std::string sealed = seal_v2(key, plain);
    std::lock_guard lock(store->mutex_);
    store->entries_[k] = std::move(sealed);
  }
  if (!legacy.empty()) {
    std::lock_guard lock(store->mutex_);
    // Writes directly, because update() would open the lock file again and wait forever for the
    // lock held above. If this throws, open() returns no store.
    store->write_locked();
  }
  return store;
}

// The caller holds mutex_ and the file lock; without the latter another process could write
// between the read and this.
void SecretsStore::write_locked() { secrets_file_write(path_, entries_, observer_); }

void SecretsStore::set_write_observer(WriteObserver observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

// Answers from memory without reading the file. A value that cannot be opened gives none, the same
// as a missing key.
std::optional<std::string> SecretsStore::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(std::string(key));
  if (it == entries_.end()) return std::nullopt;
  const std::string& v = it->second;
  if (v.size() > 2 && v.starts_with("v2:")) return open_v2(key_, v);
  try {
    return unscramble_legacy(v);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void SecretsStore::set(std::string_view key, std::string_view secret) {
  update({{std::string(key), std::string(secret)}});
}

void SecretsStore::remove(std::string_view key) { update({{std::string(key), std::nullopt}}); }

// Everything is sealed before a lock is taken, so one empty value or a failed encryption rejects
// the whole batch with nothing changed. Changes apply in order and the last one for a key wins:
// setting a key and then removing it in one call leaves it absent.
void SecretsStore::update(const std::vector<SecretChange>& changes) {
  std::vector<std::pair<std::string, std::optional<std::string>>> sealed;
  sealed.reserve(changes.size());
  for (const auto& change : changes) {
    if (change.secret && change.secret->empty()) throw std::runtime_error("value is empty");
    sealed.emplace_back(change.key, change.secret
                                        ? std::optional<std::string>(seal_v2(key_, *change.secret))
                                        : std::nullopt);
  }
  // Taken before the file lock and held to the end, so threads of this process queue here and
  // get() never sees entries_ half replaced.
  std::lock_guard lock(mutex_);
  // Changes apply to the file as it is now, which another process may have
  // written since this one read it.
  FileLock file_lock(path_);
  // Memory follows the file: a failed write leaves every get() as it was.
  Entries next = read_secrets_file(path_);
  for (auto& [key, value] : sealed) {
    if (value)
      next[key] = std::move(*value);
    else
      next.erase(key);
  }
  secrets_file_write(path_, next, observer_);
  entries_ = std::move(next);
}

Entries SecretsStore::stored_entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

// Looks in the file first and then for the older keyring item, which is copied into the file and
// deleted afterwards. The caller must not hold mutex_, since get() and set() each take it. An
// empty older item is refused by set(), so it is returned as it is and stays in the keyring.
std::optional<std::string> SecretsStore::ftp_password_load(std::int64_t id) {
  if (auto v = get(ftp_key(id))) return v;
  auto legacy = keyring_->read(kKeyringService, fmt::format("ftp_{}", id));
  if (legacy.status != platform::KeyringStatus::Ok) return std::nullopt;
  try {
    set(ftp_key(id), legacy.secret);
  } catch (const std::exception& e) {
    // The older item stays until its copy is safely stored.
    log::warn(kTarget, "keeping the older keyring item for FTP destination {}: {}", id, e.what());
    return legacy.secret;
  }
  legacy_ftp_password_delete(id);
  return legacy.secret;
}

bool SecretsStore::ftp_password_present(std::int64_t id) const {
  return get(ftp_key(id)).has_value();
}

// Both copies must go: with the keyring item left, the next ftp_password_load() would bring the
// password back. If the file cannot be written, remove() throws and the keyring item is kept.
void SecretsStore::ftp_password_delete(std::int64_t id) {
  remove(ftp_key(id));
  legacy_ftp_password_delete(id);
}

void SecretsStore::legacy_ftp_password_delete(std::int64_t id) {
  keyring_->remove(kKeyringService, fmt::format("ftp_{}", id));
}

} // namespace lumora::secrets
