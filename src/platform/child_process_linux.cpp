/*
 * Starts programs in two ways. run_child spawns one, gathers its output by polling two pipes, and
 * returns once it has ended or been killed at a limit. Persistent children go through a queue to a
 * single Spawner thread, which forks them and hands back the pid and our stream ends; the caller
 * later gives these to end_persistent_child. Descriptors are opened close-on-exec, and a child
 * keeps just the copies duplicated onto its standard streams.
 */
#include "platform/child_process.hpp"
#include "core/fd.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lumora::platform {
namespace {

[[noreturn]] void throw_errno(int err, const char* what) {
  throw std::system_error(err, std::system_category(), what);
}

// The flag is set as the pipe is made, so a child started by another thread at that moment cannot
// carry an end through its exec and hold the stream open.
void make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw_errno(errno, "pipe");
  read_end = UniqueFd(fds[0]);
  write_end = UniqueFd(fds[1]);
}

// The pointers lead into program and args, which must outlive the exec or spawn call. The
// const_cast only suits the C signature.
std::vector<char*> argv_of(const std::filesystem::path& program,
                           const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// A program named without a folder is looked up on PATH, like a shell would.
bool search_path(const std::filesystem::path& program) {
  return program.native().find('/') == std::string::npos;
}

// Our environment with the overrides in place of any variable of the same name.
std::vector<std::string> environment_with(const ChildEnvironment& overrides) {
  // With the override ("LANG", "C"), an inherited "LANG=de_DE" is left out and "LANG=C" is added
  // at the end, so the child does not see the name twice.
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : overrides)
      replaced = replaced || name == key;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [key, value] : overrides)
    out.push_back(key + "=" + value);
  return out;
}

void reap(pid_t pid, int* status) {
  while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

// Persistent children are forked by one thread that lives as long as the
// process: the kernel's parent-death signal follows the forking thread, and
// the command pool's threads come and go.
class Spawner {
public:
  Spawner() : thread_([this] { loop(); }) {}
  ~Spawner() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  // Blocks until the spawner thread has run the task, which is why the lambdas may capture by
  // reference. An exception from fork_child is stored in the future and rethrown here, in the
  // caller's thread.
  PersistentChild spawn(const std::filesystem::path& program,
                        const std::vector<std::string>& args) {
    std::packaged_task<PersistentChild()> task([&] { return fork_child(program, args); });
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.emplace_back([&task] { task(); });
    }
    cv_.notify_all();
    return result.get();
  }

private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      // Reached with an empty queue only when stop_ is set, so jobs queued before the stop still
      // run.
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      // The job runs unlocked so that other threads can queue theirs during a fork that waits for
      // its exec.
      lock.unlock();
      job();
      lock.lock();
    }
  }

  static PersistentChild fork_child(const std::filesystem::path& program,
                                    const std::vector<std::string>& args) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
      throw_errno(errno, "socketpair");
    UniqueFd in_ours(sv[0]), in_theirs(sv[1]);
    UniqueFd out_r, out_w, err_r, err_w, status_r, status_w;
    make_pipe(out_r, out_w);
    make_pipe(err_r, err_w);
    // The status pipe tells whether exec worked. On success its write end closes with the exec and
    // the parent reads 0 bytes; on failure the child sends errno, so a missing program arrives as
    // ENOENT and is thrown from here.
    make_pipe(status_r, status_w);
    // Built before the fork: in a process with several threads the child must not allocate, as
    // another thread may have held the heap's lock.
    std::vector<char*> argv = argv_of(program, args);
    const bool use_path = search_path(program);
    // Lets the child notice a parent that died before prctl took effect; no death signal would
    // come for that.
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid < 0) throw_errno(errno, "fork");
    if (pid == 0) {
      // Only async-signal-safe calls from here to exec.
      if (dup2(in_theirs.get(), 0) < 0 || dup2(out_w.get(), 1) < 0 || dup2(err_w.get(), 2) < 0 ||
          prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
        int e = errno;
        (void)!write(status_w.get(), &e, sizeof e);
        _exit(127);
      }
      // The signal mask survives exec, so it is cleared here and the program does not start with
      // signals blocked by the forking thread.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (use_path) {
        execvp(argv[0], argv.data());
      } else {
        execv(argv[0], argv.data());
      }
      int e = errno;
      (void)!write(status_w.get(), &e, sizeof e);
      _exit(127);
    }
    // Our copy of the write end must go first, or the read below would never see the end of the
    // pipe after a successful exec.
    status_w.reset();
    int child_errno = 0;
    ssize_t n;
    while ((n = read(status_r.get(), &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
    }
    if (n > 0) {
      int status = 0;
      // A child that failed to exec is reaped before the throw, since the caller gets no pid to
      // reap it with.
      reap(pid, &status);
      throw_errno(child_errno, "exec");
    }
    return PersistentChild{pid, in_ours.release(), out_r.release(), err_r.release()};
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  // Declared last so that the mutex, the queue and stop_ exist before the thread starts to use
  // them.
  std::thread thread_;
};

} // namespace

ChildResult run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const ChildOptions& options, const ChildEnvironment& env) {
  UniqueFd out_r, out_w, err_r, err_w;
  make_pipe(out_r, out_w);
  make_pipe(err_r, err_w);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that a time-out also ends whatever it started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);

  std::vector<char*> argv = argv_of(program, args);
  std::vector<std::string> env_entries;
  std::vector<char*> envp;
  if (!env.empty()) {
    env_entries = environment_with(env);
    // The pointers are taken only once env_entries is complete; a vector that grew afterwards
    // could move the strings and leave them dangling.
    for (std::string& e : env_entries)
      envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  char** child_env = env.empty() ? environ : envp.data();
  pid_t pid = -1;
  int rc = search_path(program)
               ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), child_env)
               : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), child_env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw_errno(rc, "spawn");
  // While we held these write ends, the reads below would never report end of file, even after the
  // child had gone.
  out_w.reset();
  err_w.reset();

  ChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  pollfd fds[2] = {{out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  char buf[65536];
  while (open_streams > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than a whole millisecond left counts as none, so a zero timeout stops the child at the
    // first pass.
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    // Waits at most a second at a time, which also keeps a long timeout within poll's int; the
    // deadline is checked again on each pass.
    int ready = poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
        // Checked after appending, so a stream of exactly max_output bytes passes, and one that
        // overflows may hold up to one buffer (65536 bytes) more than the limit.
        if (sinks[i]->size() > options.max_output) result.output_overflow = true;
      } else if (got == 0 || errno != EINTR) {
        // poll skips negative descriptors, so a finished stream no longer wakes the loop while the
        // other is still open.
        fds[i].fd = -1;
        --open_streams;
      }
    }
    if (result.output_overflow) break;
  }
  int status = 0;
  if (!result.timed_out && !result.output_overflow) {
    // A child that closed its output early still has the time limit to end.
    auto pause = std::chrono::microseconds(200);
    while (true) {
      pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR)) {
        result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        result.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(pause);
      // Quick exits are noticed quickly and slow ones cost little: the pauses run 200, 400, 800
      // microseconds and so on up to 6400, then stay at 10000.
      pause = std::min(pause * 2, std::chrono::microseconds(10'000));
    }
  }
  // The negative pid addresses the whole group, whose id is the child's pid because the spawn
  // asked for group 0. The child has not been reaped yet, so the number cannot have passed to
  // another process.
  kill(-pid, SIGKILL);
  reap(pid, &status);
  // A child that exited by itself just before the kill still reports its own status, so callers
  // must look at timed_out and output_overflow as well.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

PersistentChild spawn_persistent_child(const std::filesystem::path& program,
                                       const std::vector<std::string>& args) {
  // One spawner serves the whole process; it is created, with its thread, on the first call.
  static Spawner spawner;
  return spawner.spawn(program, args);
}

void end_persistent_child(PersistentChild& child) {
  // Fields are set to -1 as they are dealt with, so a second call on the same child does nothing.
  for (int* fd : {&child.in, &child.out, &child.err}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (child.pid > 0) {
    kill(child.pid, SIGKILL);
    int status = 0;
    reap(child.pid, &status);
  }
  child.pid = -1;
}

} // namespace lumora::platform
