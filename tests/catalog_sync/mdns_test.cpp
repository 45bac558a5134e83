// The advertisement against a real responder: a private D-Bus and
// avahi-daemon inside network and mount namespaces of the test's own, with
// only the loopback interface up, so nothing reaches a real network and the
// machine's own daemon (if any) is never touched.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_run.hpp"
#include "commands/catalog_sync/addresses.hpp"
#include "commands/catalog_sync/discovery.hpp"
#include "log_capture.hpp"
#include "platform/mdns.hpp"
#include "scoped_env.hpp"
#include "sync_server.hpp"

namespace lumora::testing {
namespace {

using namespace std::chrono_literals;
namespace cs = catalog_sync;

// Returns what the command wrote to standard output. The exit status is dropped and a command that
// could not be started gives an empty string, so callers judge by the text alone.
std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
      out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Asks the shell, so the tool is looked up on the same PATH that the later commands use.
bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Whether this process may make namespaces of its own (root, or a kernel that allows it).
bool namespaces_allowed() {
  // The attempt is made in a forked child because a successful unshare would move the test process
  // itself into the new namespaces. _exit skips the exit handlers and buffered output the child
  // inherited from its parent.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(::unshare(CLONE_NEWNET | CLONE_NEWNS) == 0 ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// avahi-browse -p fields: "=;iface;proto;name;type;domain;host;address;port;txt".
struct Resolved {
  std::string name, host, address, port, txt;
};

// avahi-browse writes special bytes of a name as a backslash and three decimal digits: "\032" is
// 32, a space.
std::string unescape(const std::string& s) { // \032 and friends, decimal
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Three characters must follow the backslash before they are read. A backslash without a digit
    // after it is copied as it is.
    if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 3))));
      // Skips the three digits; the loop's own step passes the backslash.
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// One pass over the services visible now: -r resolves them, -t ends after the current list and -p
// prints one record a line. The timeout keeps a daemon that does not answer from blocking the
// test.
std::vector<Resolved> browse() {
  std::vector<Resolved> found;
  std::istringstream lines(
      run_output("timeout 5 avahi-browse -r -t -p _vyncatalog._tcp 2>/dev/null"));
  std::string line;
  while (std::getline(lines, line)) {
    // Resolved records start with "="; the lines that merely announce a service carry no address
    // or port.
    if (!line.starts_with("=;")) continue;
    std::vector<std::string> f;
    std::string field;
    std::istringstream parts(line);
    while (std::getline(parts, field, ';'))
      f.push_back(field);
    // getline yields no field after a final ";", so a record with an empty TXT has nine fields and
    // is skipped too.
    if (f.size() < 10) continue;
    found.push_back({unescape(f[3]), f[6], f[7], f[8], f[9]});
  }
  return found;
}

// Browses again and again until a record satisfies pred, and returns nullopt once the limit has
// passed. The clock is read between passes, so a slow last pass can overrun the limit by a few
// seconds.
template <class Pred> std::optional<Resolved> browse_until(Pred pred, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    for (const Resolved& r : browse())
      if (pred(r)) return r;
    std::this_thread::sleep_for(200ms);
  }
  return std::nullopt;
}

class MdnsTest : public SyncServerTest {};

// One scenario in stages: private daemons, first advertisement, name collision, address change,
// withdrawal. It runs in a child process because the namespaces, the mounts and the environment it
// changes would otherwise stay with the test program.
TEST_F(MdnsTest, TheServiceResolvesAndFollowsAnAddressChange) {
  for (const char* tool : {"avahi-daemon", "avahi-browse", "dbus-daemon", "ip"})
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps brings it)";
  if (!namespaces_allowed())
    GTEST_SKIP() << "no network namespace of our own here (unshare -n needs root)";

  // The bus listens on a socket in the test's own folder, and its policy lets any user own any
  // name, so avahi needs no policy file from the system.
  const std::filesystem::path bus = dir / "bus";
  write_file(dir / "dbus.conf",
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>system</type><listen>unix:path=" +
                 bus.string() +
                 "</listen><auth>EXTERNAL</auth>"
                 "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                 "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy>"
                 "</busconfig>\n");
  write_file(dir / "avahi.conf", "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\n"
                                 "enable-dbus=yes\n[publish]\npublish-hinfo=no\n"
                                 "publish-workstation=no\n");
  options().bind_address = "0.0.0.0";
  options().port = cs::kSyncPort; // the namespace's own port
  options().advertise = true;
  // The address change has to be noticed well inside the 15 seconds the browse below waits for it.
  options().watch_interval = 200ms;
  // Read before the child is made, so the expected host name and TXT rest on an id that is already
  // settled.
  const std::string device_id = cs::catalog_sync_device_id();
  // No trailing dot here: this is compared with the host as avahi-browse prints it.
  const std::string host = "vyncatalog-" + device_id.substr(0, 12) + ".local";

  auto report = run_in_child(
      [&](ChildReporter& r) {
        r.begin("namespaces");
        // The order matters. The new mount namespace comes first, then its mounts are made private
        // so that nothing done here spreads back, and then an empty /run hides the sockets and pid
        // file of the machine's own daemons.
        if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/run", "tmpfs", 0, "size=4m") != 0) {
          r.problem(std::string("no private namespaces: ") + std::strerror(errno));
          return;
        }
        // The fresh /run is empty, so the daemon's runtime folder has to be made by hand.
        std::filesystem::create_directories("/run/avahi-daemon");
        // In a new network namespace lo is down and lacks the multicast flag, which mDNS depends
        // on.
        if (std::system("ip link set lo up multicast on && ip addr add 10.77.0.1/8 dev lo") != 0) {
          r.problem("could not bring lo up with 10.77.0.1");
          return;
        }
        r.begin("daemons");
        // --fork puts the bus in the background, so its printed pid is kept to end it later.
        const std::string pid_text = run_output(
            "dbus-daemon --config-file=" + (dir / "dbus.conf").string() + " --fork --print-pid");
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus.string()).c_str(), 1);
        // The daemon inherits the bus address just set in the environment, as does the mDNS client
        // inside this process, so both meet on the private bus.
        if (std::system(("avahi-daemon --no-drop-root --no-chroot --no-rlimits -D -f " +
                         (dir / "avahi.conf").string() + " 2>/dev/null")
                            .c_str()) != 0) {
          r.problem("avahi-daemon did not start");
          return;
        }
        // Up to 100 tries with 50 ms between them, about 5 seconds besides the time the checks
        // themselves take.
        bool up = false;
        for (int i = 0; i < 100 && !up; ++i) {
          up = std::system("avahi-daemon -c 2>/dev/null") == 0;
          if (!up) std::this_thread::sleep_for(50ms);
        }
        if (!up) r.problem("avahi-daemon never answered");

        r.begin("advertised");
        cs::start_catalog_sync(h.app);
        // Matches on the host name, which holds part of the device id, so the other fields can
        // then be checked one by one and each mismatch reported.
        auto first = browse_until([&](const Resolved& s) { return s.host == host; }, 15s);
        if (!first) {
          r.problem("the service never resolved to " + host);
        } else {
          if (first->address != "10.77.0.1") r.problem("address " + first->address);
          // The number is written out although the port option comes from kSyncPort, so a change
          // of that constant shows up here.
          if (first->port != "48151") r.problem("port " + first->port);
          // avahi-browse prints each TXT entry inside double quotes, hence the quotes in the
          // expected text.
          if (first->txt != "\"id=" + device_id + "\"") r.problem("TXT " + first->txt);
          if (first->name != cs::instance_name(cs::computer_name()))
            r.problem("instance name " + first->name);
        }

        r.begin("collision");
        try {
          // Another desktop with the same computer name takes the next name.
          platform::MdnsService twin{cs::instance_name(cs::computer_name()),
                                     "_vyncatalog._tcp",
                                     "twin-desk.local",
                                     48152,
                                     {{"id", "twin"}},
                                     {"10.77.0.3"}};
          auto registration = platform::mdns_publish(twin);
          // The name is read back from the registration because the one finally used can differ
          // from the one requested.
          const std::string taken = registration->instance_name();
          if (taken == twin.instance_name) r.problem("the twin kept the name in use");
          // Host and name are both required: the server's own record has another host, and the
          // twin must show up under the name it reported.
          if (!browse_until(
                  [&](const Resolved& s) { return s.host == "twin-desk.local" && s.name == taken; },
                  15s))
            r.problem("the twin never resolved under " + taken);
        } catch (const std::exception& e) {
          r.problem(std::string("twin: ") + e.what());
        }

        r.begin("re-advertised");
        std::system("ip addr del 10.77.0.1/8 dev lo && ip addr add 10.77.0.2/8 dev lo");
        if (!browse_until([](const Resolved& s) { return s.address == "10.77.0.2"; }, 15s))
          r.problem("the new address was never advertised");

        r.begin("withdrawn");
        cs::stop_catalog_sync();
        bool gone = false;
        // A withdrawal may take a moment to reach the browser, so up to 20 passes are made. Each
        // assumes the service is gone until a record with its host turns up.
        for (int i = 0; i < 20 && !gone; ++i) {
          gone = true;
          for (const Resolved& s : browse())
            gone = gone && s.host != host;
          if (!gone) std::this_thread::sleep_for(250ms);
        }
        if (!gone) r.problem("the service stayed after the stop");
        cs::catalog_sync_shutdown();
        // Both daemons run in the background and would outlive this child, so they are ended by
        // hand once the service has shut down.
        std::system("avahi-daemon -k 2>/dev/null");
        // Output that holds no number gives 0, and kill with pid 0 would signal this process's
        // whole group, hence the test for a positive pid.
        if (int pid = std::atoi(pid_text.c_str()); pid > 0) ::kill(pid, SIGTERM);
      },
      60s);
  expect_no_failures(report);
  EXPECT_TRUE(report.finished);
}

// Without a responder the server starts all the same, and says why there is
// no discovery.
TEST_F(MdnsTest, NoResponderLeavesTheServerRunning) {
  // A socket path that does not exist in the test's folder makes the connection fail, whatever bus
  // the machine runs.
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str());
  options().advertise = true;
  LogCapture log;
  start();
  // The reason between the parentheses depends on the system, so the fixed text on either side of
  // it is checked separately.
  EXPECT_TRUE(log.contains("catalog sync: mDNS daemon failed ("));
  EXPECT_TRUE(log.contains(") — discovery off, QR pairing unaffected"));
  // The failed advertisement must not reach the server: it reports itself running and answers a
  // request.
  EXPECT_EQ(ok("catalog_sync_status")["running"], true);
  EXPECT_EQ(get("/ping")->status, 200);
}

} // namespace
} // namespace lumora::testing
