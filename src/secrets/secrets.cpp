#include "secrets/secrets.hpp"

#include <atomic>
#include <mutex>

#include "secrets/vault_key.hpp"

namespace lumora::secrets {
namespace {

std::mutex g_publish_lock;
std::unique_ptr<SecretsStore> g_owned;
std::atomic<SecretsStore*> g_store{nullptr};

} // namespace

void init(const std::filesystem::path& data_dir) {
  if (is_open()) return;
  init(data_dir, platform::default_keyring(), default_vault_key_file());
}

void init(const std::filesystem::path& data_dir, std::shared_ptr<platform::Keyring> keyring,
          std::optional<std::filesystem::path> key_file) {
  if (is_open()) return;
  auto opened = SecretsStore::open(data_dir, std::move(keyring), std::move(key_file));
  std::lock_guard lock(g_publish_lock);
  if (g_store.load() != nullptr) return; // another thread published first; keep that one
  g_owned = std::move(opened);
  g_store.store(g_owned.get());
}

bool is_open() { return g_store.load() != nullptr; }

SecretsStore& store() {
  SecretsStore* s = g_store.load();
  if (s == nullptr) throw NotInitialised();
  return *s;
}

std::optional<std::string> secret_get(std::string_view key) { return store().get(key); }
void secret_set(std::string_view key, std::string_view secret) { store().set(key, secret); }
void secret_remove(std::string_view key) { store().remove(key); }
void secret_update(const std::vector<SecretChange>& changes) { store().update(changes); }

std::optional<std::string> ftp_password_load(std::int64_t id) {
  return store().ftp_password_load(id);
}
bool ftp_password_present(std::int64_t id) { return store().ftp_password_present(id); }
void ftp_password_delete(std::int64_t id) { store().ftp_password_delete(id); }
void legacy_ftp_password_delete(std::int64_t id) { store().legacy_ftp_password_delete(id); }

namespace testing {
void reset() {
  std::lock_guard lock(g_publish_lock);
  g_store.store(nullptr);
  g_owned.reset();
}
} // namespace testing

} // namespace lumora::secrets
