/*
 * Opens one secrets store for the whole process and passes the secret and password calls on to it.
 * prepare() only records an opener; open_locked() then runs it on the calling thread or waits for
 * a run already under way on another. A successful run is published in g_store, which later calls
 * read without the mutex, while a failed run leaves the opener in place so the next use tries
 * again. The rest of the opening's state is guarded by g_opening.mutex, which is free while the
 * opener runs.
 */
#include "secrets/secrets.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "secrets/vault_key.hpp"

namespace lumora::secrets {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::secrets";

using Opener = std::function<std::unique_ptr<SecretsStore>()>;

// One opening at a time; whoever finds none running and the store closed runs it.
struct Opening {
  std::mutex mutex;
  std::condition_variable done;
  Opener opener;
  bool running = false;
  std::uint64_t finished = 0;   // openings that ended, published or not
  std::uint64_t generation = 0; // bumped by testing::reset()
  std::exception_ptr last_failure;
  std::chrono::milliseconds wait = kOpenWait;
};

Opening g_opening;
std::unique_ptr<SecretsStore> g_owned; // guarded by g_opening.mutex
// Points into g_owned, so it is set after g_owned takes the store and cleared before g_owned lets
// it go. Once set, it is cleared only by testing::reset(), which is why store() can hand out a
// reference.
std::atomic<SecretsStore*> g_store{nullptr};

// The failure as the person reads it, with the opening's own text as its cause.
Unavailable unavailable(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const KeyringError& e) {
    return Unavailable(std::string(kKeyringUnavailableText), e);
  } catch (const std::exception& e) {
    return Unavailable(fmt::format("the secrets store could not be opened: {}", e.what()), e);
  }
}

// The caller holds g_opening.mutex. Until a store is published, a later call replaces the opener
// of an earlier one; a run under way keeps its own copy.
void prepare_locked(Opener opener) {
  if (g_store.load() != nullptr) return;
  g_opening.opener = std::move(opener);
}

// Runs or waits for an opening. Returns the store, or the failure of the
// opening it ran or waited for (null when the wait ran out).
SecretsStore* open_locked(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds wait,
                          std::exception_ptr& failure) {
  Opening& o = g_opening;
  if (SecretsStore* s = g_store.load()) return s;
  if (!o.opener) throw NotInitialised();
  if (o.running) {
    // The counter catches a run that ended even if another thread starts a new one before this
    // waiter gets the lock: 3 seen here and 4 later ends the wait although running is true again.
    const std::uint64_t seen = o.finished;
    if (!o.done.wait_for(lock, wait, [&] { return o.finished != seen || !o.running; }))
      return nullptr;
    if (SecretsStore* s = g_store.load()) return s;
    failure = o.last_failure;
    return nullptr;
  }
  o.running = true;
  // Copied because prepare() or reset() may replace the opener once the lock is released. It is
  // released so that waiters can time out and other calls are not held up by a slow keyring.
  Opener opener = o.opener;
  const std::uint64_t generation = o.generation;
  lock.unlock();
  std::unique_ptr<SecretsStore> opened;
  try {
    opened = opener();
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  // The state now belongs to whatever came after the reset, perhaps a newer run, so running,
  // finished and last_failure are left alone.
  if (generation != o.generation) { // reset while opening: this one is not kept
    if (!failure) failure = std::make_exception_ptr(NotInitialised());
    return nullptr;
  }
  o.running = false;
  ++o.finished;
  o.last_failure = failure;
  if (opened) {
    g_owned = std::move(opened);
    g_store.store(g_owned.get());
  }
  o.done.notify_all();
  return g_store.load();
}

Opener opener_for(std::filesystem::path data_dir, std::shared_ptr<platform::Keyring> keyring,
                  std::optional<std::filesystem::path> key_file) {
  // A null keyring stands for the platform's default, which is looked up only when the opener
  // runs, so prepare() does not touch it.
  return [data_dir = std::move(data_dir), keyring = std::move(keyring),
          key_file = std::move(key_file)] {
    return SecretsStore::open(data_dir, keyring ? keyring : platform::default_keyring(), key_file);
  };
}

} // namespace

void prepare(const std::filesystem::path& data_dir) {
  std::lock_guard lock(g_opening.mutex);
  prepare_locked(opener_for(data_dir, nullptr, default_vault_key_file()));
}

void prepare(const std::filesystem::path& data_dir, std::shared_ptr<platform::Keyring> keyring,
             std::optional<std::filesystem::path> key_file) {
  std::lock_guard lock(g_opening.mutex);
  prepare_locked(opener_for(data_dir, std::move(keyring), std::move(key_file)));
}

SecretsStore& open_prepared(std::chrono::milliseconds wait) {
  std::unique_lock lock(g_opening.mutex);
  std::exception_ptr failure;
  if (SecretsStore* s = open_locked(lock, wait, failure)) return *s;
  if (!failure) {
    throw Unavailable(std::string(kKeyringUnavailableText),
                      std::runtime_error("the opening under way did not end in time"));
  }
  Unavailable error = unavailable(failure);
  log::warn(kTarget, "the secrets store is not open: {}", error_chain_text(error));
  throw error;
}

void init(const std::filesystem::path& data_dir) {
  if (is_open()) return;
  init(data_dir, nullptr, default_vault_key_file());
}

void init(const std::filesystem::path& data_dir, std::shared_ptr<platform::Keyring> keyring,
          std::optional<std::filesystem::path> key_file) {
  std::unique_lock lock(g_opening.mutex);
  if (g_store.load() != nullptr) return;
  prepare_locked(opener_for(data_dir, std::move(keyring), std::move(key_file)));
  std::exception_ptr failure;
  if (open_locked(lock, g_opening.wait, failure) != nullptr) return;
  // Rethrown as it was, where open_prepared() would log it and wrap it in Unavailable.
  if (failure) std::rethrow_exception(failure);
  throw Unavailable(std::string(kKeyringUnavailableText),
                    std::runtime_error("the opening under way did not end in time"));
}

bool is_open() { return g_store.load() != nullptr; }

SecretsStore& store() {
  if (SecretsStore* s = g_store.load()) return *s;
  std::chrono::milliseconds wait;
  {
    // The lock is dropped before open_prepared(), which takes the same non-recursive mutex.
    std::lock_guard lock(g_opening.mutex);
    wait = g_opening.wait;
  }
  return open_prepared(wait);
}

std::optional<std::string> secret_get(std::string_view key) { return store().get(key); }
void secret_set(std::string_view key, std::string_view secret) { store().set(key, secret); }
void secret_remove(std::string_view key) { store().remove(key); }
void secret_update(const std::vector<SecretChange>& changes) { store().update(changes); }

std::optional<std::string> ftp_password_load(std::int64_t id) {
  return store().ftp_password_load(id);
}
std::string ftp_password_get(std::int64_t id) {
  std::optional<std::string> password;
  try {
    password = ftp_password_load(id);
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
  if (!password) throw CommandError(std::string(kFtpPasswordMissing));
  return std::move(*password);
}

bool ftp_password_present(std::int64_t id) { return store().ftp_password_present(id); }
void ftp_password_delete(std::int64_t id) { store().ftp_password_delete(id); }
void legacy_ftp_password_delete(std::int64_t id) { store().legacy_ftp_password_delete(id); }

namespace testing {
void reset() {
  std::lock_guard lock(g_opening.mutex);
  g_store.store(nullptr);
  g_owned.reset();
  g_opening.opener = nullptr;
  g_opening.running = false;
  g_opening.last_failure = nullptr;
  g_opening.wait = kOpenWait;
  // A run still under way compares this with the number it took at its start and drops its store
  // on a mismatch.
  ++g_opening.generation;
  g_opening.done.notify_all();
}

void set_open_wait(std::chrono::milliseconds wait) {
  std::lock_guard lock(g_opening.mutex);
  g_opening.wait = wait;
}
} // namespace testing

} // namespace lumora::secrets
