#include "exif/exiftool.hpp"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/text.hpp"
#include "core/user_file.hpp"
#include "exif/exiftool_program.hpp"
#include "logging/log.hpp"

namespace lumora::exif {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::exif::exiftool";
constexpr std::size_t kMaxOutput = std::size_t(512) << 20;

bool perl_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Whether ExifTool's reading of a plain argument line would change the argument:
// it drops leading white space, line ends, empty lines and "#" lines, and
// white space around the "=" of an option such as "-Caption = x".
bool plain_line_alters(const std::string& arg) {
  if (arg.empty() || perl_space(arg.front()) || arg.front() == '#') return true;
  if (arg.find_first_of("\r\n") != std::string::npos) return true;
  if (arg.front() == '-') {
    std::size_t eq = arg.find('=');
    if (eq != std::string::npos &&
        ((eq > 0 && perl_space(arg[eq - 1])) || (eq + 1 < arg.size() && perl_space(arg[eq + 1])))) {
      return true;
    }
  }
  return false;
}

bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool child_alive(pid_t pid) {
  int status = 0;
  return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
}

} // namespace

bool needs_escaped_line(const std::string& arg) { return plain_line_alters(arg); }

// ExifTool 12 leaves a backslash in front of "$" and "@" in C-string lines, so
// an argument that needs one and holds either cannot be passed at all.
std::string argument_line(const std::string& arg) {
  if (!plain_line_alters(arg)) return arg + '\n';
  if (arg.find_first_of("$@") != std::string::npos) {
    throw ExifToolError(fmt::format("cannot pass the argument {:?} to ExifTool", lossy_utf8(arg)));
  }
  std::string line = "#[CSTR]";
  for (char c : arg) {
    switch (c) {
    case '\\': line += "\\\\"; break;
    case '\n': line += "\\n"; break;
    case '\r': line += "\\r"; break;
    case '\t': line += "\\t"; break;
    default: line += c;
    }
  }
  return line + '\n';
}

ExifTool::ExifTool(std::filesystem::path program, std::chrono::milliseconds timeout)
    : program_(std::move(program)), timeout_(timeout) {}

ExifTool::~ExifTool() {
  std::lock_guard lock(mutex_);
  stop_locked();
}

int ExifTool::pid() const {
  std::lock_guard lock(mutex_);
  return child_.pid;
}

void ExifTool::start_locked() {
  try {
    // The configuration is read only at start and only first on the command line;
    // it is checked (and written again if a cleaner took it) before each start.
    std::vector<std::string> args = exiftool_config_args();
    for (const char* a : {"-stay_open", "True", "-@", "-"})
      args.emplace_back(a);
    child_ = platform::spawn_persistent_child(program_, args);
  } catch (const std::system_error& e) {
    throw ExifToolError(fmt::format("exiftool spawn: {}", e.code().message()));
  }
}

void ExifTool::stop_locked() {
  if (child_.pid < 0) return;
  // Asked politely first; the kill then only reaps it.
  constexpr std::string_view bye = "-stay_open\nFalse\n";
  (void)!send(child_.in, bye.data(), bye.size(), MSG_NOSIGNAL);
  for (int i = 0; i < 50 && child_alive(child_.pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  platform::end_persistent_child(child_);
}

ExifToolOutput ExifTool::run(const std::vector<std::string>& args) {
  std::string block;
  for (const auto& a : args) {
    // After "--" ExifTool takes every later line, our closing "-execute" too, as
    // a file name, and the command would hang until the time limit. File names
    // are absolute (file_argument), so nothing needs it.
    if (a == "--")
      throw ExifToolError("the argument \"--\" cannot be passed to ExifTool (file names are "
                          "passed as absolute paths)");
    block += argument_line(a);
  }
  std::lock_guard lock(mutex_);
  if (child_.pid > 0 && !child_alive(child_.pid)) {
    log::warn(kTarget, "exiftool {} ended; starting it again", path_text(program_));
    platform::end_persistent_child(child_);
  }
  bool retry = false;
  try {
    return run_locked(block, retry);
  } catch (const ExifToolError&) {
    if (!retry) throw;
  }
  // It died under us (possibly before it read the command): one fresh start.
  platform::end_persistent_child(child_);
  return run_locked(block, retry);
}

ExifToolOutput ExifTool::run_locked(std::string block, bool& retry) {
  if (child_.pid < 0) start_locked();
  const std::uint64_t id = next_id_++;
  block += fmt::format("-echo3\n{{status ${{status}}}}\n-echo4\n{{done{}}}\n-execute{}\n", id, id);
  for (std::size_t done = 0; done < block.size();) {
    ssize_t n = send(child_.in, block.data() + done, block.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      retry = errno == EPIPE || errno == ECONNRESET;
      throw ExifToolError(fmt::format("exiftool write: {}", std::strerror(errno)));
    }
    done += static_cast<std::size_t>(n);
  }

  const std::string ready = fmt::format("{{ready{}}}\n", id);
  const std::string done_mark = fmt::format("{{done{}}}\n", id);
  std::string out, err;
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  char buf[65536];
  pollfd fds[2] = {{child_.out, POLLIN, 0}, {child_.err, POLLIN, 0}};
  while (!(ends_with(out, ready) && ends_with(err, done_mark))) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      platform::end_persistent_child(child_);
      throw ExifToolError(
          fmt::format("exiftool did not answer within {} s",
                      std::chrono::duration_cast<std::chrono::seconds>(timeout_).count()));
    }
    int r = poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (r < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        platform::end_persistent_child(child_);
        retry = true;
        throw ExifToolError("exiftool ended during a command");
      }
      (i == 0 ? out : err).append(buf, static_cast<std::size_t>(got));
    }
    if (out.size() + err.size() > kMaxOutput) {
      platform::end_persistent_child(child_);
      throw ExifToolError("exiftool output is over the limit");
    }
  }
  out.resize(out.size() - ready.size());
  err.resize(err.size() - done_mark.size());
  ExifToolOutput result;
  // The status line that -echo3 printed ends the command's own output.
  std::size_t mark = out.rfind("{status ");
  if (mark == std::string::npos || !ends_with(out, "}\n")) {
    throw ExifToolError("exiftool answer without its status line");
  }
  const char* first = out.data() + mark + 8;
  const char* last = out.data() + out.size() - 2;
  if (std::from_chars(first, last, result.status).ptr != last) result.status = -1;
  out.resize(mark);
  result.out = std::move(out);
  result.err = std::move(err);
  return result;
}

std::string file_argument(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (!ec) return abs.native();
  return path.native().starts_with('-') ? "./" + path.native() : path.native();
}

std::optional<std::string> file_kind_error(const std::filesystem::path& path) {
  try {
    (void)open_user_file(path);
  } catch (const UserFileError& e) {
    if (e.kind() == UserFileError::Kind::Folder || e.kind() == UserFileError::Kind::NotRegular)
      return e.what();
    // A device that refused our open (a terminal of another session) may not refuse ExifTool's.
    struct stat st {};
    if (e.kind() == UserFileError::Kind::Other && ::stat(path.c_str(), &st) == 0 &&
        !S_ISREG(st.st_mode))
      return fmt::format("{} is not a regular file", path_text(path));
  }
  return std::nullopt;
}

namespace {

constexpr std::size_t kLeasedRunners = 4;

struct IdleRunner {
  std::unique_ptr<ExifTool> tool;
  std::chrono::steady_clock::time_point since;
};

struct RunnerPool {
  std::condition_variable freed;
  std::vector<IdleRunner> idle; // the most recently used last
  std::size_t made = 0;
};

// The leased runners of every program, and the worker that ends those left
// idle too long: an idle ExifTool holds about 18 MB for nothing.
class RunnerPools {
public:
  static RunnerPools& get() {
    static RunnerPools pools;
    return pools;
  }

  std::mutex mutex; // guards every pool
  std::atomic<long long> idle_limit_ms{
      std::chrono::duration_cast<std::chrono::milliseconds>(kRunnerIdleLimit).count()};

  RunnerPool& pool_of(const std::filesystem::path& program) {
    auto& slot = pools_[program];
    if (!slot) slot = std::make_unique<RunnerPool>();
    return *slot;
  }

  // A runner came back, or the limit changed: the worker looks again.
  void poke() {
    ++generation_;
    changed_.notify_all();
  }

private:
  RunnerPools() : reaper_([this](std::stop_token stop) { reap(stop); }) {}

  void reap(std::stop_token stop) {
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
      const auto limit = std::chrono::milliseconds(idle_limit_ms.load());
      const auto now = std::chrono::steady_clock::now();
      std::vector<std::unique_ptr<ExifTool>> ended;
      std::optional<std::chrono::steady_clock::time_point> next;
      for (auto& [program, pool] : pools_) {
        for (auto it = pool->idle.begin(); it != pool->idle.end();) {
          const auto due = it->since + limit;
          if (due <= now) {
            ended.push_back(std::move(it->tool));
            it = pool->idle.erase(it);
            --pool->made;
            pool->freed.notify_one();
          } else {
            next = next ? std::min(*next, due) : due;
            ++it;
          }
        }
      }
      if (!ended.empty()) {
        // Ending a process waits for it a little: not while callers wait for the lock.
        lock.unlock();
        log::debug(kTarget, "ended {} ExifTool runner(s) left idle", ended.size());
        ended.clear();
        lock.lock();
        continue;
      }
      const std::uint64_t seen = generation_;
      auto poked = [&] { return generation_ != seen; };
      if (next)
        changed_.wait_until(lock, stop, *next, poked);
      else
        changed_.wait(lock, stop, poked);
    }
  }

  std::map<std::filesystem::path, std::unique_ptr<RunnerPool>> pools_;
  std::uint64_t generation_ = 0;
  std::condition_variable_any changed_;
  std::jthread reaper_; // last: stopped and joined before the pools go
};

} // namespace

void set_runner_idle_limit_for_tests(std::chrono::milliseconds limit) {
  RunnerPools& pools = RunnerPools::get();
  std::lock_guard lock(pools.mutex);
  pools.idle_limit_ms = limit.count();
  pools.poke();
}

ExifToolLease::ExifToolLease(const std::filesystem::path& program) : program_(program) {
  RunnerPools& pools = RunnerPools::get();
  std::unique_lock lock(pools.mutex);
  RunnerPool& pool = pools.pool_of(program);
  pool.freed.wait(lock, [&] { return !pool.idle.empty() || pool.made < kLeasedRunners; });
  if (!pool.idle.empty()) {
    tool_ = std::move(pool.idle.back().tool);
    pool.idle.pop_back();
  } else {
    ++pool.made;
    lock.unlock();
    tool_ = std::make_unique<ExifTool>(program);
  }
}

ExifToolLease::~ExifToolLease() {
  RunnerPools& pools = RunnerPools::get();
  std::lock_guard lock(pools.mutex);
  RunnerPool& pool = pools.pool_of(program_);
  pool.idle.push_back({std::move(tool_), std::chrono::steady_clock::now()});
  pool.freed.notify_one();
  pools.poke();
}

ExifTool& shared_exiftool(const std::filesystem::path& program) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::unique_ptr<ExifTool>> runners;
  std::lock_guard lock(mutex);
  auto& slot = runners[program];
  if (!slot) slot = std::make_unique<ExifTool>(program);
  return *slot;
}

} // namespace lumora::exif
