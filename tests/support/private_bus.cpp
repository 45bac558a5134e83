#include "private_bus.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_home.hpp"

extern char** environ;

namespace lumora::testing {
namespace {

namespace fs = std::filesystem;

// Whether something listens on the unix socket at path.
bool accepts_connections(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path has to fit sun_path with its closing zero (108 bytes on Linux); snprintf cuts a
  // longer one.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

} // namespace

PrivateSessionBus::PrivateSessionBus(const fs::path& folder)
    : address_("unix:path=" + (folder / "bus").string()) {
  write_file(folder / "bus.conf",
             "<busconfig><type>session</type><listen>" + address_ +
                 "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                 "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                 "<allow own=\"*\"/><allow user=\"*\"/>"
                 "</policy></busconfig>");
  const std::string arg = "--config-file=" + (folder / "bus.conf").string();
  // With --nofork the spawned process is the daemon itself, so daemon_ is the right pid to signal
  // and wait for later.
  const char* argv[] = {"dbus-daemon", arg.c_str(), "--nofork", "--nopidfile", nullptr};
  if (posix_spawnp(&daemon_, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv),
                   environ) != 0) {
    // Zero tells the destructor that there is no process to stop.
    daemon_ = 0;
    ADD_FAILURE() << "dbus-daemon could not be started";
    return;
  }
  // The socket file appears at bind, a moment before the daemon listens on it:
  // wait until a connection is taken.
  bool listening = false;
  // At most 200 tries 25 ms apart, so about 5 seconds before the test is marked as failed.
  for (int i = 0; i < 200 && !listening; ++i) {
    listening = accepts_connections(folder / "bus");
    if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(listening) << "the private bus never answered";
  // Code under test must look up the session bus after this line. The variable is not put back by
  // the destructor.
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateSessionBus::~PrivateSessionBus() {
  if (daemon_ > 0) {
    kill(daemon_, SIGTERM);
    // Reaps the daemon, so it leaves no zombie and is gone when the destructor returns.
    waitpid(daemon_, nullptr, 0);
  }
}

FakeBusService::FakeBusService(const std::string& address, const char* name,
                               const char* object_path, const char* introspection_xml,
                               Handler handler)
    : name_(name), handler_(std::move(handler)) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // GDBus delivers an object's calls in the context that is the thread default when it is
  // registered. Pushing context_ here sends them to the service's loop, though this thread does
  // the registering.
  g_main_context_push_thread_default(context_);
  GError* err = nullptr;
  conn_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  EXPECT_NE(conn_, nullptr) << (err ? err->message : "");
  if (err) g_error_free(err);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection_xml, nullptr);
  static const GDBusInterfaceVTable vtable = {&FakeBusService::on_call, nullptr, nullptr, {}};
  registration_ = g_dbus_connection_register_object(conn_, object_path, info->interfaces[0],
                                                    &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(info);
  // The name is claimed after the object is registered, so a client that sees the name also finds
  // the object. Calls that come in before the loop runs wait in context_.
  bus_call("RequestName", g_variant_new("(su)", name, 4u));
  g_main_context_pop_thread_default(context_);
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

FakeBusService::~FakeBusService() {
  bus_call("ReleaseName", g_variant_new("(s)", name_.c_str()));
  // Quit from inside the loop: a quit called before the thread has entered
  // g_main_loop_run is forgotten when it does, and the join below waits for ever.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_, nullptr);
  g_source_attach(quit, context_);
  g_source_unref(quit);
  // After the join no handler can be running, so the object, the connection and handler_ can go.
  thread_.join();
  g_dbus_connection_unregister_object(conn_, registration_);
  g_dbus_connection_close_sync(conn_, nullptr, nullptr);
  g_object_unref(conn_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

// Blocks until the bus replies or 5000 ms pass. It takes over the floating reference of params, so
// callers pass a fresh g_variant_new and do not free it.
void FakeBusService::bus_call(const char* method, GVariant* params) {
  GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", method, params, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  EXPECT_NE(r, nullptr) << method;
  if (r) g_variant_unref(r);
}

// GDBus takes a plain function, so the object comes back through self, the pointer given at
// registration. That pointer is why the service must stay at one address.
void FakeBusService::on_call(GDBusConnection*, const char*, const char*, const char*,
                             const char* method, GVariant* params,
                             GDBusMethodInvocation* invocation, gpointer self) {
  static_cast<FakeBusService*>(self)->handler_(method, params, invocation);
}

} // namespace lumora::testing
