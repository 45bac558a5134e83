// shell_notify against a private session bus: a stand-in notification service
// records every Notify, both when the notification goes through a registered
// application (GNotification) and when it goes straight to the service.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "command_harness.hpp"
#include "commands/shell_notify.hpp"
#include "platform/desktop_notification.hpp"
#include "temp_home.hpp"

extern char** environ;

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Harness;

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
  </interface>
</node>)";

constexpr const char* kService = "org.freedesktop.Notifications";

bool accepts_connections(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

struct Received {
  std::string app_name;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::optional<std::string> desktop_entry;
  int expire_timeout = 0;
};

// The notification centre of the private bus, on its own connection and loop.
class FakeNotifications {
public:
  explicit FakeNotifications(const std::string& address) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    g_main_context_push_thread_default(context_);
    GError* err = nullptr;
    conn_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    EXPECT_NE(conn_, nullptr) << (err ? err->message : "");
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeNotifications::on_call, nullptr, nullptr, {}};
    registration_ =
        g_dbus_connection_register_object(conn_, "/org/freedesktop/Notifications",
                                          info->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    bus_call("RequestName", g_variant_new("(su)", kService, 4u));
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~FakeNotifications() {
    // Released before the connection goes, so the next case finds no service.
    bus_call("ReleaseName", g_variant_new("(s)", kService));
    g_main_loop_quit(loop_);
    thread_.join();
    g_dbus_connection_unregister_object(conn_, registration_);
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

private:
  void bus_call(const char* method, GVariant* params) {
    GVariant* r = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    EXPECT_NE(r, nullptr) << method;
    if (r) g_variant_unref(r);
  }

  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeNotifications*>(self_ptr);
    if (std::string(method) != "Notify") {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
      return;
    }
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 expire = 0;
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                  &hints, &expire);
    Received r{app, summary, body, {}, std::nullopt, expire};
    const char* action = nullptr;
    while (g_variant_iter_loop(actions, "&s", &action))
      r.actions.emplace_back(action);
    g_variant_iter_free(actions);
    const char* entry = nullptr;
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) r.desktop_entry = entry;
    g_variant_unref(hints);
    guint32 id = 0;
    {
      std::lock_guard lock(self->mutex_);
      self->received_.push_back(std::move(r));
      id = static_cast<guint32>(self->received_.size());
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  guint registration_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Received> received_;
};

class Notify : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    env_ = new testing::TempDir;
    // No service folders: nothing installed on the machine can be activated.
    address_ = "unix:path=" + (*env_ / "bus").string();
    testing::write_file(*env_ / "bus.conf",
                        "<busconfig><type>session</type><listen>" + address_ +
                            "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                            "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                            "<allow own=\"*\"/><allow user=\"*\"/>"
                            "</policy></busconfig>");
    std::string arg = "--config-file=" + (*env_ / "bus.conf").string();
    const char* argv[] = {"dbus-daemon", arg.c_str(), "--nofork", "--nopidfile", nullptr};
    ASSERT_EQ(
        posix_spawnp(&daemon_, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv), environ),
        0);
    bool listening = false;
    for (int i = 0; i < 200 && !listening; ++i) {
      listening = accepts_connections(*env_ / "bus");
      if (!listening) std::this_thread::sleep_for(25ms);
    }
    ASSERT_TRUE(listening) << "the private bus never answered";
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    unsetenv("GNOTIFICATION_BACKEND");
  }
  static void TearDownTestSuite() {
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
    delete env_;
  }

  static inline testing::TempDir* env_ = nullptr;
  static inline std::string address_;
  static inline pid_t daemon_ = 0;
};

const std::string kBody =
    "Copied to /home/ann/Délivré: 1 failed. Why: 1× /home/ann/shoot/GONE.JPG: "
    "No such file or directory (e.g. GONE.JPG)";

TEST_F(Notify, GoesStraightToTheServiceWithoutAnApplication) {
  FakeNotifications centre(address_);
  Harness h(register_shell_notify);
  Answer a = h.call("shell_notify", json{{"title", "Lumora Rizovaz"}, {"body", kBody}}.dump());
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "null");
  auto got = centre.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].summary, "Lumora Rizovaz");
  EXPECT_EQ(got[0].body, kBody);
  EXPECT_TRUE(got[0].actions.empty()); // a click does nothing
  EXPECT_EQ(got[0].expire_timeout, -1);
  EXPECT_FALSE(got[0].desktop_entry);
}

// The notification is handed to the application on its main context, as the
// window's loop does; the command itself answers from a worker thread.
TEST_F(Notify, GoesThroughTheRegisteredApplication) {
  FakeNotifications centre(address_);
  GApplication* app = g_application_new("com.lumora.notifytest", G_APPLICATION_NON_UNIQUE);
  GError* err = nullptr;
  ASSERT_TRUE(g_application_register(app, nullptr, &err)) << (err ? err->message : "");
  platform::set_notification_application(app);

  Harness h(register_shell_notify);
  Answer a = h.call("shell_notify", json{{"title", "Lumora Rizovaz"}, {"body", kBody}}.dump());
  EXPECT_TRUE(a.ok) << a.text;
  for (int i = 0; i < 400 && centre.received().empty(); ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(10ms);
  }
  auto got = centre.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].summary, "Lumora Rizovaz");
  EXPECT_EQ(got[0].body, kBody);
  EXPECT_EQ(got[0].desktop_entry, "com.lumora.notifytest");
  EXPECT_TRUE(got[0].actions.empty());

  // Once the shell lets go of it, notifications go straight to the service again.
  platform::set_notification_application(nullptr);
  g_object_unref(app);
  a = h.call("shell_notify", json{{"title", "Lumora Rizovaz"}, {"body", "second"}}.dump());
  EXPECT_TRUE(a.ok) << a.text;
  got = centre.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].body, "second");
  EXPECT_FALSE(got[1].desktop_entry);
}

TEST_F(Notify, SaysWhyWhenNothingTakesIt) {
  Harness h(register_shell_notify);
  const struct {
    std::string args;
    std::string error;
  } cases[] = {
      {json{{"title", "Lumora Rizovaz"}, {"body", "x"}}.dump(),
       "The name org.freedesktop.Notifications was not provided by any .service files"},
      {json{{"title", ""}, {"body", "x"}}.dump(), "the notification has no title"},
  };
  for (const auto& c : cases) {
    Answer a = h.call("shell_notify", c.args);
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_EQ(a.text, c.error) << c.args;
  }
  for (const char* args : {R"({"title":"Lumora Rizovaz"})", R"({"body":"x"})",
                           R"({"title":"Lumora Rizovaz","body":7})"}) {
    Answer a = h.call("shell_notify", args);
    EXPECT_FALSE(a.ok) << args;
    EXPECT_FALSE(a.text.empty()) << args;
  }
}

} // namespace
} // namespace lumora
