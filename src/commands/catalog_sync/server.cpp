#include "commands/catalog_sync/server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/catalog_sync/addresses.hpp"
#include "commands/catalog_sync/connection_gate.hpp"
#include "commands/catalog_sync/discovery.hpp"
#include "commands/catalog_sync/log_target.hpp"
#include "commands/catalog_sync/stats.hpp"
#include "commands/catalog_sync/token.hpp"
#include "commands/field_sync/requests.hpp"
#include "core/error.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "runtime/thread_name.hpp"

namespace lumora::catalog_sync {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_live_threads{0};
std::atomic<int> g_live_listeners{0};

// Counts a server thread for as long as it runs.
struct LiveThread {
  LiveThread() { ++g_live_threads; }
  ~LiveThread() { --g_live_threads; }
};

// The twelve workers. Connections are served to the end once queued: after a
// stop, a queued connection finds the listening socket gone and is only closed.
class WorkerQueue {
public:
  ~WorkerQueue() { shutdown(); }

  // Starts n workers; when one cannot start, those started are stopped again.
  void start(int n, const std::function<void(int)>& before_start, int port) {
    try {
      for (int i = 0; i < n; ++i) {
        if (before_start) before_start(i);
        threads_.emplace_back([this, i, port, n] { run(i, port, n); });
      }
    } catch (...) {
      shutdown();
      throw;
    }
  }

  void enqueue(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

  // Lets the queue run dry, then joins every worker. Idempotent.
  void shutdown() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
  }

private:
  void run(int index, int port, int n) {
    LiveThread live;
    const std::string name = fmt::format("catalog-sync-{}", index);
    runtime::ThreadName named(name.c_str());
    if (index == 0)
      log::info(kLogTarget, "catalog sync server listening on :{} ({} workers)", port, n);
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait_for(lock, std::chrono::milliseconds(500),
                     [&] { return stopping_ || !jobs_.empty(); });
      if (!jobs_.empty()) {
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
      } else if (stopping_) {
        return;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

// What the HTTP server takes as its task queue: the gate and the workers,
// which it must not own. The accept loop's task only hands its connection to
// the gate (see SyncHttpServer), so it runs there and then.
class QueueRef final : public httplib::TaskQueue {
public:
  QueueRef(ConnectionGate& gate, WorkerQueue& queue) : gate_(gate), queue_(queue) {}
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {
    gate_.shutdown();
    queue_.shutdown();
  }

private:
  ConnectionGate& gate_;
  WorkerQueue& queue_;
};

// The socket it binds is closed only by a stop of a running server; a start
// that fails after the bind closes it here.
class SyncHttpServer final : public httplib::Server {
public:
  explicit SyncHttpServer(ConnectionGate& gate) : gate_(gate) {}

  // Serves one connection whose head the gate has read, and closes it. After
  // a stop it is only closed.
  void serve(int fd, std::string head, const RouteContext& ctx) {
    if (svr_sock_ != INVALID_SOCKET) {
      // The server reads Range before any handler runs and answers a broken
      // one itself: without the token it is dropped unread.
      httplib::Request fields;
      fields.headers = head_fields(head);
      if (fields.has_header("Range") && !request_authorized(fields, ctx))
        head = without_range(head);
      using std::chrono::milliseconds, std::chrono::seconds, std::chrono::microseconds;
      auto limit = [](time_t sec, time_t usec) {
        return std::chrono::duration_cast<milliseconds>(seconds(sec) + microseconds(usec));
      };
      HeadFirstStream stream(fd, std::move(head), limit(read_timeout_sec_, read_timeout_usec_),
                             limit(write_timeout_sec_, write_timeout_usec_));
      bool closed = false;
      process_request(stream, true, closed, nullptr);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
  void close_unlistened() {
    auto sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) ::close(sock);
  }
  // The library listens with a backlog of 5: twelve phones connecting at once
  // while the accept loop is off the processor would wait a second for a SYN
  // to be sent again. A second listen() only widens the queue.
  void widen_backlog() {
    socket_t sock = svr_sock_;
    if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
  }

private:
  // Called by the accept loop for each connection: it waits at the gate, not
  // on a worker, until its head is in.
  bool process_and_close_socket(socket_t sock) override {
    gate_.admit(sock);
    return true;
  }

  ConnectionGate& gate_;
};

struct SyncAdvertisement {
  std::mutex lock;
  std::unique_ptr<platform::MdnsRegistration> registration;
};

struct Running {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<SyncAdvertisement> advertisement = std::make_shared<SyncAdvertisement>();
  std::shared_ptr<RouteContext> context;
  WorkerQueue workers;
  ConnectionGate gate;
  std::unique_ptr<SyncHttpServer> server;
  std::thread listener;
  std::atomic<bool> listener_ended{false};
  std::thread watcher;
  std::mutex wake_lock;
  std::condition_variable wake;
  int port = 0;

  ~Running() {
    if (listener.joinable()) listener.join();
    if (watcher.joinable()) watcher.join();
    gate.shutdown();
    workers.shutdown();
  }
};

std::mutex g_lock;
std::unique_ptr<Running> g_running;
struct Reaper {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};
std::mutex g_reapers_lock;
std::vector<Reaper> g_reapers;

testing::ServerOptions& options() {
  static testing::ServerOptions o;
  return o;
}

// The address to listen on: the options', or for a test home whose
// phone-server/bind file names a loopback address, that one, so that a
// window test's server is never reachable from the network.
std::string listen_address(const testing::ServerOptions& opts) {
  if (opts.bind_address != "0.0.0.0") return opts.bind_address;
  return testing::test_home_bind_address().value_or(opts.bind_address);
}

// The port to listen on: the options', or the one a test home's bind file
// names after its address, so that a window test never meets another program
// on the phone port.
int listen_port(const testing::ServerOptions& opts) {
  if (opts.bind_address != "0.0.0.0" || opts.port != kSyncPort) return opts.port;
  return testing::test_home_bind_port().value_or(opts.port);
}

// Per worker thread: a request is routed, its body read and answered on one thread.
thread_local Clock::time_point t_started;
thread_local BodyRoute t_body = BodyRoute::None;

void record(const httplib::Request& req, std::uint16_t status) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t_started);
  record_request(req.remote_addr.empty() ? "unknown" : req.remote_addr,
                 std::string(request_path(req.target)), status,
                 static_cast<std::uint64_t>(std::max<std::int64_t>(0, ms.count())));
}

std::uint16_t failed(httplib::Response& res, const std::exception& e) {
  log::warn(kLogTarget, "catalog sync: request failed: {}", e.what());
  json_response(res, 500, error_body(e.what()));
  return 500;
}

void install_routes(SyncHttpServer& svr, std::shared_ptr<RouteContext> ctx) {
  using httplib::Server;
  // Everything but the JSON bodies is answered here, before the server reads
  // a body: with ordinary handlers it reads a whole one from any peer first.
  svr.set_pre_routing_handler([ctx](const httplib::Request& req, httplib::Response& res) {
    t_started = Clock::now();
    t_body = BodyRoute::None;
    FirstStep step;
    try {
      step = route_catalog_request(req, res, *ctx);
    } catch (const std::exception& e) {
      step.answered = failed(res, e);
    }
    if (!step.answered) {
      t_body = step.body;
      return Server::HandlerResponse::Unhandled;
    }
    record(req, *step.answered);
    return Server::HandlerResponse::Handled;
  });
  // A client waiting to send its body hears the answer first; only a body
  // route asks for the body.
  svr.set_expect_100_continue_handler([ctx](const httplib::Request& req, httplib::Response& res) {
    t_started = Clock::now();
    FirstStep step;
    try {
      step = route_catalog_request(req, res, *ctx);
    } catch (const std::exception& e) {
      step.answered = failed(res, e);
    }
    if (!step.answered) {
      // An upload refused for its names or length is told so before it sends
      // a byte: a 100 would have it send the whole file first.
      try {
        step.answered = refuse_before_body(step.body, req, res);
      } catch (const std::exception& e) {
        step.answered = failed(res, e);
      }
    }
    if (!step.answered) {
      res = httplib::Response();
      return 100;
    }
    record(req, *step.answered);
    return static_cast<int>(*step.answered);
  });
  svr.Post(".*", [ctx](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) {
    std::uint16_t status = 0;
    try {
      status = route_with_body(t_body, req, res, reader, *ctx);
    } catch (const std::exception& e) {
      status = failed(res, e);
    }
    record(req, status);
  });
}

std::string bind_failure_cause(const std::string& address, int port, int saved_errno) {
  if (saved_errno != 0) return std::strerror(saved_errno);
  // The server keeps the reason to itself: a bind of our own finds it.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return std::strerror(errno);
  int yes = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  std::string cause = "the address could not be bound";
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) cause = std::strerror(errno);
  ::close(s);
  return cause;
}

std::string list_text(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i)
    out += (i ? ", \"" : "\"") + list[i] + "\"";
  return out + "]";
}

void watch_lan_addresses(Running& r, std::vector<std::string> watched,
                         std::chrono::milliseconds interval, bool advertise,
                         std::function<std::vector<std::string>()> source) {
  LiveThread live;
  // The system's name, "catalog-sync-mdns-watch", is past Linux's 15 bytes.
  runtime::ThreadName named("catsync-watch");
  std::unique_lock lock(r.wake_lock);
  while (true) {
    r.wake.wait_for(lock, interval, [&] { return r.stop->load(); });
    if (r.stop->load()) return;
    lock.unlock();
    std::vector<std::string> now = source ? source() : address_texts(local_address_list());
    if (now != watched) {
      log::info(kLogTarget, "catalog sync: addresses changed {} -> {} — re-advertising over mDNS",
                list_text(watched), list_text(now));
      watched = now;
      // The new registration is up before the old one is withdrawn.
      auto fresh = advertise ? advertise_catalog(now) : nullptr;
      std::unique_ptr<platform::MdnsRegistration> old;
      {
        std::lock_guard hold(r.advertisement->lock);
        old = std::move(r.advertisement->registration);
        if (!r.stop->load()) r.advertisement->registration = std::move(fresh);
      }
    }
    lock.lock();
  }
}

// Joins what a stop left running, on a thread of its own.
void retire(std::unique_ptr<Running> r) {
  std::lock_guard lock(g_reapers_lock);
  std::erase_if(g_reapers, [](Reaper& e) {
    if (!e.done->load()) return false;
    e.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread t([r = std::move(r), done]() mutable {
      runtime::ThreadName named("catsync-reap");
      r.reset();
      *done = true;
    });
    g_reapers.push_back({std::move(t), done});
  } catch (const std::system_error&) {
    // No thread to spare: the closure that holds the server joins it here.
  }
}

std::mutex g_hook_lock;
std::optional<std::stop_token> g_hook_token;
std::unique_ptr<std::stop_callback<std::function<void()>>> g_hook;

// The server ends with the application state it serves, before it goes.
void stop_with(AppState& app) {
  std::stop_token token = app.shutdown.get_token();
  std::lock_guard lock(g_hook_lock);
  if (g_hook_token && *g_hook_token == token) return;
  g_hook.reset();
  g_hook_token = token;
  g_hook = std::make_unique<std::stop_callback<std::function<void()>>>(
      token, std::function<void()>([] { catalog_sync_shutdown(); }));
}

} // namespace

void start_catalog_sync(AppState& app) {
  {
    std::lock_guard lock(g_lock);
    if (g_running) return;
    if (app.shutdown.stop_requested()) throw CommandError("the application is shutting down");
    const testing::ServerOptions& opts = options();
    std::string token = ensure_pairing_token();

    auto r = std::make_unique<Running>();
    FieldRoutes field = opts.field;
    if (!field.seq)
      field.seq = [](AppState& a, std::string_view body) {
        return field_sync::reserve_ftp_sequence(*a.db, body);
      };
    if (!field.roster_create) field.roster_create = field_sync::create_field_roster_request;
    r->context = std::make_shared<RouteContext>(RouteContext{app, token, LUMORA_VERSION, field});
    r->server = std::make_unique<SyncHttpServer>(r->gate);
    SyncHttpServer& svr = *r->server;
    Running* raw = r.get();
    svr.new_task_queue = [raw] { return new QueueRef(raw->gate, raw->workers); };
    // The library's own options share the port with any other socket that asks
    // to (SO_REUSEPORT): a second instance would take half the phone's requests.
    svr.set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    svr.set_keep_alive_max_count(1); // one request per connection, as "Connection: close" says
    svr.set_payload_max_length(kUploadMax);
    svr.set_tcp_nodelay(true);
    install_routes(svr, r->context);

    const std::string bind_address = listen_address(opts);
    const int port = listen_port(opts);
    errno = 0;
    if (port == 0) {
      r->port = svr.bind_to_any_port(bind_address);
      if (r->port <= 0)
        throw CommandError(
            fmt::format("bind port {}: {}", 0, bind_failure_cause(bind_address, 0, errno)));
    } else {
      if (!svr.bind_to_port(bind_address, port)) {
        const int saved = errno;
        throw CommandError(
            fmt::format("bind port {}: {}", port, bind_failure_cause(bind_address, port, saved)));
      }
      r->port = port;
    }

    svr.widen_backlog();
    try {
      r->workers.start(kWorkerCount, opts.before_worker_start, r->port);
      r->gate.start(
          opts.head_deadline,
          [raw](int fd, std::string head) {
            raw->workers.enqueue([raw, fd, head = std::move(head)]() mutable {
              raw->gate.taken();
              raw->server->serve(fd, std::move(head), *raw->context);
            });
          },
          [](const std::function<void()>& loop) {
            LiveThread live;
            runtime::ThreadName named("catsync-door");
            loop();
          });
      ++g_live_listeners; // before the thread, so a wait never misses it
      try {
        r->listener = std::thread([raw] {
          LiveThread live;
          runtime::ThreadName named("catsync-listen");
          raw->server->listen_after_bind();
          raw->listener_ended = true;
          --g_live_listeners;
        });
      } catch (...) {
        --g_live_listeners;
        throw;
      }
    } catch (const std::exception& e) {
      svr.close_unlistened();
      throw CommandError(e.what());
    }
    // A stop before the accept loop runs would not reach it.
    while (!svr.is_running() && !r->listener_ended)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (r->listener_ended)
      throw CommandError(fmt::format("bind port {}: the server stopped listening", r->port));

    std::vector<std::string> addresses =
        opts.addresses ? opts.addresses() : address_texts(local_address_list());
    if (opts.advertise) r->advertisement->registration = advertise_catalog(addresses);
    try {
      r->watcher = std::thread(watch_lan_addresses, std::ref(*r), addresses, opts.watch_interval,
                               opts.advertise, opts.addresses);
    } catch (const std::exception& e) {
      r->stop->store(true);
      svr.stop();
      throw CommandError(e.what()); // r joins its listener and workers as it goes
    }
    g_running = std::move(r);
  }
  stop_with(app);
}

void stop_catalog_sync() {
  std::lock_guard lock(g_lock);
  if (!g_running) return;
  std::unique_ptr<Running> r = std::move(g_running);
  r->stop->store(true);
  {
    std::lock_guard hold(r->advertisement->lock);
    r->advertisement->registration.reset(); // withdraws the service
  }
  r->server->stop(); // the port is free again at once
  { std::lock_guard wake(r->wake_lock); }
  r->wake.notify_all();
  if (options().before_retire) options().before_retire();
  // Still under the slot's lock: a shut-down that finds the slot empty finds
  // this server among the reapers it joins.
  retire(std::move(r));
}

bool catalog_sync_running() {
  std::lock_guard lock(g_lock);
  return g_running != nullptr;
}

void refuse_running_token() {
  std::lock_guard lock(g_lock);
  if (g_running) g_running->context->token_replaced->store(true);
}

bool wait_for_stopped_listeners(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (true) {
    {
      std::lock_guard lock(g_lock);
      if (g_live_listeners.load() <= (g_running ? 1 : 0)) return true;
    }
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void catalog_sync_shutdown() {
  stop_catalog_sync();
  std::vector<Reaper> reapers;
  {
    std::lock_guard lock(g_reapers_lock);
    reapers.swap(g_reapers);
  }
  for (auto& e : reapers)
    if (e.thread.joinable()) e.thread.join();
}

namespace testing {
void set_server_options(ServerOptions o) { options() = std::move(o); }
ServerOptions& server_options() { return options(); }
int bound_port() {
  std::lock_guard lock(g_lock);
  return g_running ? g_running->port : 0;
}
int live_threads() { return g_live_threads.load(); }

namespace {
struct HomeBind {
  std::string address;
  std::optional<int> port;
};

std::optional<HomeBind> test_home_bind() {
  const char* home = std::getenv("LUMORA_HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  std::ifstream in(std::filesystem::path(home) / "phone-server" / "bind");
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
    line.pop_back();
  HomeBind bind;
  if (auto colon = line.find(':'); colon != std::string::npos) {
    const std::string digits = line.substr(colon + 1);
    int port = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || port < 1 ||
        port > 65535)
      return std::nullopt;
    bind.port = port;
    line.resize(colon);
  }
  in_addr parsed{};
  if (inet_pton(AF_INET, line.c_str(), &parsed) != 1) return std::nullopt;
  if ((ntohl(parsed.s_addr) >> 24) != 127) return std::nullopt; // loopback only
  bind.address = line;
  return bind;
}
} // namespace

std::optional<std::string> test_home_bind_address() {
  auto bind = test_home_bind();
  if (!bind) return std::nullopt;
  return bind->address;
}

std::optional<int> test_home_bind_port() {
  auto bind = test_home_bind();
  if (!bind) return std::nullopt;
  return bind->port;
}
} // namespace testing

namespace {
// Last in this file, so it goes first at exit: nothing left running.
struct ExitGuard {
  ~ExitGuard() { catalog_sync_shutdown(); }
} g_exit_guard;
} // namespace

} // namespace lumora::catalog_sync
