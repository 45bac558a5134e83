#include "platform/dir_watcher.hpp"

#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace lumora::platform {
namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR;

[[noreturn]] void throw_errno(int err) { throw std::system_error(err, std::system_category()); }

} // namespace

struct DirWatcher::Impl {
  std::chrono::milliseconds debounce;
  WatchHandler handler;
  int inotify_fd = -1;
  int stop_fd = -1;
  std::thread thread;

  std::mutex mutex; // guards the two maps; the thread reads them per event
  std::map<std::string, int> key_watch;
  std::unordered_map<int, std::set<std::string>> watch_keys;

  // Owned by the thread alone.
  std::vector<std::filesystem::path> pending;
  std::unordered_set<std::string> pending_seen;
  std::chrono::steady_clock::time_point due;

  void run();
  void read_events();
  void deliver(const WatchEvent& event) {
    try {
      handler(event);
    } catch (...) {
      // A failing handler must not end the watcher.
    }
  }
  void add_pending(std::filesystem::path entry) {
    if (!pending_seen.insert(entry.native()).second) return;
    if (pending.empty()) due = std::chrono::steady_clock::now() + debounce;
    pending.push_back(std::move(entry));
  }
};

DirWatcher::DirWatcher(std::chrono::milliseconds debounce, WatchHandler handler)
    : impl_(std::make_unique<Impl>()) {
  impl_->debounce = debounce;
  impl_->handler = std::move(handler);
  impl_->inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl_->inotify_fd < 0) throw_errno(errno);
  impl_->stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl_->stop_fd < 0) {
    int err = errno;
    close(impl_->inotify_fd);
    throw_errno(err);
  }
  try {
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
  } catch (...) {
    close(impl_->inotify_fd);
    close(impl_->stop_fd);
    throw;
  }
}

DirWatcher::~DirWatcher() {
  std::uint64_t one = 1;
  (void)!write(impl_->stop_fd, &one, sizeof one);
  if (impl_->thread.joinable()) impl_->thread.join();
  close(impl_->inotify_fd);
  close(impl_->stop_fd);
}

void DirWatcher::watch(const std::string& key) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->key_watch.count(key)) return;
  int wd = inotify_add_watch(impl_->inotify_fd, key.c_str(), kMask);
  if (wd < 0) throw_errno(errno);
  impl_->key_watch.emplace(key, wd);
  impl_->watch_keys[wd].insert(key);
}

void DirWatcher::unwatch(const std::string& key) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->key_watch.find(key);
  if (it == impl_->key_watch.end()) return;
  int wd = it->second;
  impl_->key_watch.erase(it);
  auto& keys = impl_->watch_keys[wd];
  keys.erase(key);
  if (!keys.empty()) return;
  impl_->watch_keys.erase(wd);
  if (inotify_rm_watch(impl_->inotify_fd, wd) < 0) throw_errno(errno);
}

void DirWatcher::Impl::run() {
  pthread_setname_np(pthread_self(), "dir-watch");
  for (;;) {
    int timeout = -1;
    if (!pending.empty()) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int n = poll(fds, 2, timeout);
    if (n < 0 && errno != EINTR) {
      deliver(WatchError{std::system_category().message(errno)});
      return;
    }
    if (n > 0 && (fds[1].revents & POLLIN)) return;
    if (n > 0 && (fds[0].revents & POLLIN)) read_events();
    if (!pending.empty() && std::chrono::steady_clock::now() >= due) {
      WatchBatch batch = std::move(pending);
      pending.clear();
      pending_seen.clear();
      deliver(batch);
    }
  }
}

void DirWatcher::Impl::read_events() {
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    ssize_t len = read(inotify_fd, buf, sizeof buf);
    if (len < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      deliver(WatchError{std::system_category().message(errno)});
      return;
    }
    if (len == 0) return;
    for (char* p = buf; p < buf + len;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(p);
      p += sizeof(inotify_event) + ev->len;
      if (ev->mask & IN_Q_OVERFLOW) {
        deliver(WatchError{"the event queue overflowed; some changes were lost"});
        continue;
      }
      std::lock_guard lock(mutex);
      auto it = watch_keys.find(ev->wd);
      if (it == watch_keys.end()) continue; // already removed by unwatch
      if (ev->mask & IN_IGNORED) {
        // The system dropped the watch (its folder is gone): forget its keys.
        for (const auto& key : it->second)
          key_watch.erase(key);
        watch_keys.erase(it);
        continue;
      }
      for (const auto& key : it->second) {
        std::filesystem::path entry(key);
        if (ev->len > 0) entry /= std::string(ev->name);
        add_pending(std::move(entry));
      }
    }
  }
}

} // namespace lumora::platform
