// The system keyring on Linux: the Secret Service (org.freedesktop.secrets)
// through libsecret, items keyed by the attributes "service" and "account".
#include "platform/keyring.hpp"

#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <libsecret/secret.h>

namespace lumora::platform {
namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr std::chrono::milliseconds kCancelGrace{500};

const SecretSchema* generic_password_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.lumora.local.GenericPassword";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

struct GErrorHolder {
  GError* err = nullptr;
  ~GErrorHolder() {
    if (err) g_error_free(err);
  }
  GError** out() { return &err; }
  std::string message() const { return err && err->message ? err->message : "unknown error"; }
};

KeyringResult failed(std::string message) {
  return {KeyringStatus::Failed, {}, std::move(message)};
}

// Whether this session has a Secret Service at all: a session bus on which the
// name is owned or can be activated. Any error talking to the bus is a failure,
// not an absence.
std::optional<KeyringResult> probe_service(GCancellable* cancel, int timeout_ms) {
  GErrorHolder e;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancel, e.out());
  if (bus == nullptr) {
    if (g_cancellable_is_cancelled(cancel)) return failed(e.message());
    return KeyringResult{KeyringStatus::NoService, {}, "no session bus: " + e.message()};
  }
  auto call = [&](const char* method, GVariant* args, const char* type) -> GVariant* {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(type),
                                       G_DBUS_CALL_FLAGS_NONE, timeout_ms, cancel, e.out());
  };
  std::optional<KeyringResult> result;
  GVariant* owned = call("NameHasOwner", g_variant_new("(s)", kBusName), "(b)");
  if (owned == nullptr) {
    result = failed(e.message());
  } else {
    gboolean has_owner = FALSE;
    g_variant_get(owned, "(b)", &has_owner);
    g_variant_unref(owned);
    if (!has_owner) {
      GVariant* names = call("ListActivatableNames", nullptr, "(as)");
      if (names == nullptr) {
        result = failed(e.message());
      } else {
        bool activatable = false;
        GVariantIter* iter = nullptr;
        const gchar* name = nullptr;
        g_variant_get(names, "(as)", &iter);
        while (g_variant_iter_loop(iter, "&s", &name)) {
          if (g_strcmp0(name, kBusName) == 0) activatable = true;
        }
        g_variant_iter_free(iter);
        g_variant_unref(names);
        if (!activatable) {
          result =
              KeyringResult{KeyringStatus::NoService, {}, "no Secret Service on the session bus"};
        }
      }
    }
  }
  g_object_unref(bus);
  return result;
}

GHashTable* attributes(const std::string& service, const std::string& account) {
  GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(t, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(t, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return t;
}

enum class Op { Read, Write, Remove };

KeyringResult run_op(Op op, const std::string& service, const std::string& account,
                     const std::string& secret, GCancellable* cancel, int timeout_ms) {
  if (auto absent = probe_service(cancel, timeout_ms)) return *absent;

  GErrorHolder e;
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel, e.out());
  if (svc == nullptr) return failed(e.message());
  GHashTable* attrs = attributes(service, account);
  KeyringResult result;

  switch (op) {
  case Op::Read: {
    // Search without unlocking, so that a locked item is told apart from none.
    GList* items = secret_service_search_sync(svc, generic_password_schema(), attrs,
                                              SECRET_SEARCH_ALL, cancel, e.out());
    if (e.err != nullptr) {
      result = failed(e.message());
      break;
    }
    if (items == nullptr) {
      result = {KeyringStatus::NotFound, {}, {}};
      break;
    }
    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item)) {
      GList one{item, nullptr, nullptr};
      gint n = secret_service_unlock_sync(svc, &one, cancel, nullptr, e.out());
      if (n < 1) {
        result = failed(e.err ? e.message() : "the system keyring is locked");
        g_list_free_full(items, g_object_unref);
        break;
      }
    }
    if (!secret_item_load_secret_sync(item, cancel, e.out())) {
      result = failed(e.message());
    } else if (SecretValue* value = secret_item_get_secret(item)) {
      gsize len = 0;
      const gchar* bytes = secret_value_get(value, &len);
      result = {KeyringStatus::Ok, std::string(bytes, len), {}};
      secret_value_unref(value);
    } else {
      result = failed("the keyring item holds no secret");
    }
    g_list_free_full(items, g_object_unref);
    break;
  }
  case Op::Write: {
    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    std::string label = fmt::format("{} ({})", account, service);
    if (secret_service_store_sync(svc, generic_password_schema(), attrs, SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), value, cancel, e.out())) {
      result = {KeyringStatus::Ok, {}, {}};
    } else {
      result = failed(e.message());
    }
    secret_value_unref(value);
    break;
  }
  case Op::Remove: {
    gboolean removed =
        secret_service_clear_sync(svc, generic_password_schema(), attrs, cancel, e.out());
    if (e.err != nullptr)
      result = failed(e.message());
    else
      result = {removed ? KeyringStatus::Ok : KeyringStatus::NotFound, {}, {}};
    break;
  }
  }
  g_hash_table_unref(attrs);
  g_object_unref(svc);
  return result;
}

class SecretServiceKeyring final : public Keyring {
public:
  explicit SecretServiceKeyring(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  KeyringResult read(std::string_view service, std::string_view account) override {
    return bounded(Op::Read, service, account, {});
  }
  KeyringResult write(std::string_view service, std::string_view account,
                      std::string_view secret) override {
    return bounded(Op::Write, service, account, secret);
  }
  KeyringResult remove(std::string_view service, std::string_view account) override {
    return bounded(Op::Remove, service, account, {});
  }

private:
  // The call runs on its own thread with a cancellable; once the time is up the
  // cancellable fires, which ends any D-Bus call or prompt in flight. A call
  // that still does not return (a bus that never completes its handshake) is
  // left to finish on its own: its state is shared, so nothing it touches goes
  // away, and the caller is never held beyond the time plus a short grace.
  KeyringResult bounded(Op op, std::string_view service, std::string_view account,
                        std::string_view secret) {
    struct Shared {
      std::string service, account, secret;
      GCancellable* cancel = g_cancellable_new();
      std::promise<KeyringResult> promise;
      ~Shared() { g_object_unref(cancel); }
    };
    auto shared = std::make_shared<Shared>();
    shared->service = service;
    shared->account = account;
    shared->secret = secret;
    std::future<KeyringResult> done = shared->promise.get_future();
    const int timeout_ms = static_cast<int>(timeout_.count());
    std::thread worker([shared, op, timeout_ms] {
      shared->promise.set_value(
          run_op(op, shared->service, shared->account, shared->secret, shared->cancel, timeout_ms));
    });
    if (done.wait_for(timeout_) == std::future_status::ready) {
      worker.join();
      return done.get();
    }
    g_cancellable_cancel(shared->cancel);
    if (done.wait_for(kCancelGrace) == std::future_status::ready)
      worker.join();
    else
      worker.detach();
    return failed(fmt::format("the system keyring did not answer within {} ms", timeout_.count()));
  }

  std::chrono::milliseconds timeout_;
};

} // namespace

std::shared_ptr<Keyring> system_keyring(std::chrono::milliseconds timeout) {
  return std::make_shared<SecretServiceKeyring>(timeout);
}

namespace {
class NoKeyring final : public Keyring {
public:
  KeyringResult read(std::string_view, std::string_view) override { return none(); }
  KeyringResult write(std::string_view, std::string_view, std::string_view) override {
    return none();
  }
  KeyringResult remove(std::string_view, std::string_view) override { return none(); }

private:
  static KeyringResult none() {
    return {KeyringStatus::NoService, {}, "no system keyring under LUMORA_HOME"};
  }
};
} // namespace

std::shared_ptr<Keyring> no_keyring() { return std::make_shared<NoKeyring>(); }

std::shared_ptr<Keyring> default_keyring() {
  const char* test_home = std::getenv("LUMORA_HOME");
  if (test_home != nullptr && *test_home != '\0') return no_keyring();
  return system_keyring();
}

} // namespace lumora::platform
