#include "platform/dir_watcher.hpp"

#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora::platform {
namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR;

[[noreturn]] void throw_errno(int err) { throw std::system_error(err, std::system_category()); }

} // namespace

struct DirWatcher::Impl {
  // One system watch: the keys it serves, and the keys of gone folders that
  // wait in it for their folder (or one on the way to it) to be made again.
  struct Watch {
    std::set<std::string> keys;
    std::set<std::string> waiting;
    dev_t dev = 0;
    ino_t ino = 0;
  };

  std::chrono::milliseconds debounce;
  WatchHandler handler;
  int inotify_fd = -1;
  int stop_fd = -1;
  int mounts_fd = -1; // the mount table: a card mounted again at the same place
  std::thread thread;

  std::mutex mutex;                     // guards the maps below; the thread reads them per event
  std::map<std::string, int> key_watch; // keys whose folder is watched
  std::map<std::string, int> orphans;   // keys whose folder is gone: the waiting watch, or -1
  std::unordered_map<int, Watch> watches;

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

  // The rest run under mutex.
  int add_system_watch(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    int wd = inotify_add_watch(inotify_fd, path.c_str(), kMask);
    if (wd < 0) return -1;
    Watch& w = watches[wd];
    w.dev = st.st_dev;
    w.ino = st.st_ino;
    return wd;
  }
  // Takes key off its watch or its wait; the watch, or -1.
  int detach(const std::string& key) {
    int wd = -1;
    if (auto it = key_watch.find(key); it != key_watch.end()) {
      wd = it->second;
      key_watch.erase(it);
      if (auto w = watches.find(wd); w != watches.end()) w->second.keys.erase(key);
    } else if (auto o = orphans.find(key); o != orphans.end()) {
      wd = o->second;
      orphans.erase(o);
      if (auto w = watches.find(wd); w != watches.end()) w->second.waiting.erase(key);
    }
    return wd;
  }
  // Removes a system watch that serves nothing any more; the errno of a refusal, else 0.
  int release(int wd) {
    auto it = watches.find(wd);
    if (it == watches.end() || !it->second.keys.empty() || !it->second.waiting.empty()) return 0;
    watches.erase(it);
    return inotify_rm_watch(inotify_fd, wd) < 0 ? errno : 0;
  }
  // The watch of the nearest folder above key that exists, made for it, and
  // the path one step below it towards key; -1 when there is none.
  int watch_ancestor(const std::string& key, std::filesystem::path& below) {
    std::filesystem::path p(key);
    while (p.has_relative_path() && p.has_parent_path() && p.parent_path() != p) {
      below = p;
      p = p.parent_path();
      int wd = add_system_watch(p.native());
      if (wd >= 0) return wd;
    }
    return -1;
  }
  // Watches the folder key names now: nothing when it is the watched one,
  // a fresh watch when the folder was made again (reported as a change inside
  // it when report), and a wait in the nearest folder above when it is gone.
  void place(const std::string& key, bool report) {
    // A folder made between the look and the watch above it sends its event
    // to no one: look again until nothing came meanwhile (bounded by the depth).
    for (int look = 0; look < 256; ++look) {
      struct stat st {};
      const bool is_dir = ::stat(key.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      if (auto it = key_watch.find(key); is_dir && it != key_watch.end()) {
        const Watch& w = watches[it->second];
        if (w.dev == st.st_dev && w.ino == st.st_ino) return;
      }
      int wd = is_dir ? add_system_watch(key) : -1;
      int old = detach(key);
      std::filesystem::path below;
      if (wd >= 0) {
        watches[wd].keys.insert(key);
        key_watch[key] = wd;
        if (report) add_pending(std::filesystem::path(key) / "");
      } else {
        int ancestor = watch_ancestor(key, below);
        orphans[key] = ancestor;
        if (ancestor >= 0) watches[ancestor].waiting.insert(key);
      }
      if (old >= 0 && old != wd) (void)release(old);
      struct stat again {};
      if (wd >= 0 || below.empty() || ::stat(below.c_str(), &again) != 0 || !S_ISDIR(again.st_mode))
        return;
    }
  }
  void place_all() {
    std::vector<std::string> keys;
    for (const auto& [key, wd] : key_watch)
      keys.push_back(key);
    for (const auto& [key, wd] : orphans)
      keys.push_back(key);
    for (const auto& key : keys)
      place(key, true);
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
  // Without it a card mounted again at a folder that stayed is only seen on the next watch().
  impl_->mounts_fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  try {
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
  } catch (...) {
    close(impl_->inotify_fd);
    close(impl_->stop_fd);
    if (impl_->mounts_fd >= 0) close(impl_->mounts_fd);
    throw;
  }
}

DirWatcher::~DirWatcher() {
  std::uint64_t one = 1;
  (void)!write(impl_->stop_fd, &one, sizeof one);
  if (impl_->thread.joinable()) impl_->thread.join();
  close(impl_->inotify_fd);
  close(impl_->stop_fd);
  if (impl_->mounts_fd >= 0) close(impl_->mounts_fd);
}

void DirWatcher::watch(const std::string& key) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->key_watch.count(key) || impl_->orphans.count(key)) {
    // Known: its folder may have been made again, or replaced, meanwhile.
    impl_->place(key, false);
    return;
  }
  int wd = inotify_add_watch(impl_->inotify_fd, key.c_str(), kMask);
  if (wd < 0) throw_errno(errno);
  struct stat st {};
  Impl::Watch& w = impl_->watches[wd];
  if (::stat(key.c_str(), &st) == 0) {
    w.dev = st.st_dev;
    w.ino = st.st_ino;
  }
  w.keys.insert(key);
  impl_->key_watch.emplace(key, wd);
}

void DirWatcher::unwatch(const std::string& key) {
  std::lock_guard lock(impl_->mutex);
  const bool live = impl_->key_watch.count(key) > 0;
  int wd = impl_->detach(key);
  if (wd < 0) return;
  int err = impl_->release(wd);
  if (live && err != 0) throw_errno(err);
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
    pollfd fds[3] = {{inotify_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}, {mounts_fd, POLLPRI, 0}};
    int n = poll(fds, 3, timeout);
    if (n < 0 && errno != EINTR) {
      deliver(WatchError{std::system_category().message(errno)});
      return;
    }
    if (n > 0 && (fds[1].revents & POLLIN)) return;
    if (n > 0 && (fds[0].revents & POLLIN)) read_events();
    if (n > 0 && (fds[2].revents & (POLLPRI | POLLERR))) {
      std::lock_guard lock(mutex);
      place_all();
    }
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
        std::lock_guard lock(mutex);
        place_all(); // a folder that came back may be among the lost events
        continue;
      }
      std::lock_guard lock(mutex);
      auto it = watches.find(ev->wd);
      if (it == watches.end()) continue; // already removed by unwatch
      if (ev->mask & IN_IGNORED) {
        // The system dropped the watch (its folder was removed or unmounted):
        // each key waits for its folder to come back.
        Watch gone = std::move(it->second);
        watches.erase(it);
        for (const auto& key : gone.keys) {
          key_watch.erase(key);
          orphans[key] = -1;
        }
        for (const auto& key : gone.waiting)
          orphans[key] = -1;
        for (const auto& key : gone.keys)
          place(key, true);
        for (const auto& key : gone.waiting)
          place(key, true);
        continue;
      }
      for (const auto& key : it->second.keys) {
        std::filesystem::path entry(key);
        if (ev->len > 0) entry /= std::string(ev->name);
        add_pending(std::move(entry));
      }
      // Moved away, the watch follows the folder while its path may name another.
      std::vector<std::string> again;
      if (ev->mask & IN_MOVE_SELF) again.assign(it->second.keys.begin(), it->second.keys.end());
      if (ev->len > 0 && (ev->mask & (IN_CREATE | IN_MOVED_TO)))
        again.insert(again.end(), it->second.waiting.begin(), it->second.waiting.end());
      for (const auto& key : again)
        place(key, true);
    }
  }
}

} // namespace lumora::platform
