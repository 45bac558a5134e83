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
#include <unistd.h>

#include "command_harness.hpp"
#include "commands/shell_notify.hpp"
#include "platform/desktop_notification.hpp"
#include "private_bus.hpp"
#include "temp_home.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Harness;

// The argument types here must add up to the format string unpacked in on_call: susssasa{sv}i.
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

// Owns copies of the strings, because those in the call's parameters go away with the message.
struct Received {
  std::string app_name;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  // Tells the two routes apart: the application route sends this hint with the application's id,
  // the direct route sends none.
  std::optional<std::string> desktop_entry;
  int expire_timeout = 0;
};

// The notification centre of the private bus, on its own connection and loop.
class FakeNotifications {
public:
  explicit FakeNotifications(const std::string& address)
      : service_(address, kService, "/org/freedesktop/Notifications", kIntrospection,
                 [this](const char* method, GVariant* params, GDBusMethodInvocation* invocation) {
                   on_call(method, params, invocation);
                 }) {}
  // Returns a copy made under the lock, since calls may arrive on the service's own thread while a
  // test is looking.
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

private:
  void on_call(const char* method, GVariant* params, GDBusMethodInvocation* invocation) {
    if (std::string(method) != "Notify") {
      // A method call needs an answer even when it is not understood, or the caller would wait
      // until its timeout.
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
      return;
    }
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 expire = 0;
    // "&s" lends pointers into params, so those strings are not freed. The "as" iterator and the
    // "@a{sv}" hints are handed over and must be released below.
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                  &hints, &expire);
    Received r{app, summary, body, {}, std::nullopt, expire};
    const char* action = nullptr;
    // With "&s" the loop lends each string as well, so there is nothing to free per item.
    while (g_variant_iter_loop(actions, "&s", &action))
      r.actions.emplace_back(action);
    g_variant_iter_free(actions);
    const char* entry = nullptr;
    // The lookup fails when the hint is absent or is no string, and the field then stays empty.
    // The found text belongs to hints, so it is copied before the unref.
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) r.desktop_entry = entry;
    g_variant_unref(hints);
    guint32 id = 0;
    {
      // The call is recorded before it is answered, so a sender that has its reply can count on
      // finding it in received(). The id is the count after adding, so the first is 1 and never
      // the reserved 0.
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(r));
      id = static_cast<guint32>(received_.size());
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  }

  std::mutex mutex_;
  std::vector<Received> received_;
  testing::FakeBusService service_; // last: it goes first, before what its calls touch
};

// One private bus serves the whole suite, while each test makes its own notification centre and so
// starts with an empty record.
class Notify : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    env_ = new testing::TempDir;
    bus_ = new testing::PrivateSessionBus(env_->path());
    address_ = bus_->address();
    // This variable would force a particular GNotification backend; without it GIO picks one by
    // what it finds on the session bus.
    unsetenv("GNOTIFICATION_BACKEND");
  }
  static void TearDownTestSuite() {
    // The bus goes first, as it was set up with a path inside the temporary folder.
    delete bus_;
    delete env_;
  }

  static inline testing::TempDir* env_ = nullptr;
  static inline testing::PrivateSessionBus* bus_ = nullptr;
  static inline std::string address_;
};

// Has accented letters, a multiplication sign, slashes and colons, so a route that cut or
// re-encoded the text would fail the comparison.
const std::string kBody =
    "Copied to /home/ann/Délivré: 1 failed. Why: 1× /home/ann/shoot/GONE.JPG: "
    "No such file or directory (e.g. GONE.JPG)";

TEST_F(Notify, GoesStraightToTheServiceWithoutAnApplication) {
  // The centre has to own its name on the bus before the command runs, or the call would find no
  // service.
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
  // In the notification protocol, -1 leaves the display time to the service.
  EXPECT_EQ(got[0].expire_timeout, -1);
  EXPECT_FALSE(got[0].desktop_entry);
}

// The notification is handed to the application on its main context, as the
// window's loop does; the command itself answers from a worker thread.
TEST_F(Notify, GoesThroughTheRegisteredApplication) {
  FakeNotifications centre(address_);
  // Non-unique, so registering does not depend on being the sole owner of the application id on
  // the bus.
  GApplication* app = g_application_new("com.lumora.notifytest", G_APPLICATION_NON_UNIQUE);
  GError* err = nullptr;
  ASSERT_TRUE(g_application_register(app, nullptr, &err)) << (err ? err->message : "");
  platform::set_notification_application(app);

  Harness h(register_shell_notify);
  Answer a = h.call("shell_notify", json{{"title", "Lumora Rizovaz"}, {"body", kBody}}.dump());
  EXPECT_TRUE(a.ok) << a.text;
  // The default context is run from this thread, because the hand-over waits there. Up to 400
  // rounds of 10 ms give it at least 4 seconds, and the inner loop takes what is ready without
  // blocking.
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
  // Released after the platform code was told to forget it, so no later notification can reach a
  // freed application.
  g_object_unref(app);
  // No turning of the main context is needed this time: on the direct route the service has the
  // call by the time the command answers.
  a = h.call("shell_notify", json{{"title", "Lumora Rizovaz"}, {"body", "second"}}.dump());
  EXPECT_TRUE(a.ok) << a.text;
  got = centre.received();
  // The centre keeps adding to its record, so the first notification is still there at index 0.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].body, "second");
  EXPECT_FALSE(got[1].desktop_entry);
}

// No notification centre is created here, so nothing owns the service name and the bus's own
// message must reach the caller. An empty title gives a different error although the service is
// missing too, so it is checked before anything is sent.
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
  // A missing body, a missing title and a body of the wrong type must each fail with some text;
  // the wording is left open.
  for (const char* args : {R"({"title":"Lumora Rizovaz"})", R"({"body":"x"})",
                           R"({"title":"Lumora Rizovaz","body":7})"}) {
    Answer a = h.call("shell_notify", args);
    EXPECT_FALSE(a.ok) << args;
    EXPECT_FALSE(a.text.empty()) << args;
  }
}

} // namespace
} // namespace lumora
