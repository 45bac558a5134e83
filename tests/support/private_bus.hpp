#pragma once
// A session bus of the test's own, and stand-in services on it, so that code
// which talks to the desktop over D-Bus meets a real bus and nothing of the
// machine's.
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gio/gio.h>
#include <sys/types.h>

namespace lumora::testing {

// dbus-daemon listening on a socket in folder, with no service folders (nothing
// installed on the machine can be activated). Once it answers, it is the
// process's session bus (DBUS_SESSION_BUS_ADDRESS); a start that fails is a
// test failure.
class PrivateSessionBus {
public:
  explicit PrivateSessionBus(const std::filesystem::path& folder);
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  const std::string& address() const { return address_; }

private:
  std::string address_;
  pid_t daemon_ = 0;
};

// A service that owns name on its own connection and main loop while it lives,
// serving the one interface of introspection_xml at object_path. Calls reach
// handler on the loop's thread; it answers each invocation. The name is let go
// before the connection closes, so the next case finds no service.
class FakeBusService {
public:
  using Handler =
      std::function<void(const char* method, GVariant* params, GDBusMethodInvocation* invocation)>;

  FakeBusService(const std::string& address, const char* name, const char* object_path,
                 const char* introspection_xml, Handler handler);
  ~FakeBusService();
  FakeBusService(const FakeBusService&) = delete;
  FakeBusService& operator=(const FakeBusService&) = delete;

private:
  void bus_call(const char* method, GVariant* params);
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self);

  std::string name_;
  Handler handler_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  guint registration_ = 0;
  std::thread thread_;
};

} // namespace lumora::testing
