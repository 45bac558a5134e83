#pragma once
// A debounced, non-recursive folder watcher. Changes are collected for one
// debounce period from the first change and then handed over as one batch of
// changed entries (each reported once per batch, in the order first seen) on
// the watcher's own thread. A folder's own changes are reported under its own
// path; changes inside it under the entry's path.
//
// Folders are watched by key (a path text). Several keys may name one folder
// (a symbolic link, a bind mount): the operating system then has one watch for
// all of them, each change is reported under every key, and the watch stays
// until its last key is removed.
//
// A watched folder that goes (removed, moved away, unmounted) is watched again
// once a folder of that path is back (made again, or a card mounted there
// again): its keys wait in the nearest folder above that exists, and the
// return is reported as a change inside the folder (the key with a trailing
// separator).
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace lumora::platform {

struct WatchError {
  std::string description;
};
using WatchBatch = std::vector<std::filesystem::path>;
using WatchEvent = std::variant<WatchBatch, WatchError>;
using WatchHandler = std::function<void(const WatchEvent&)>;

class DirWatcher {
public:
  // Starts the watcher thread. Throws std::system_error when the operating
  // system's watch service or the thread cannot be set up.
  DirWatcher(std::chrono::milliseconds debounce, WatchHandler handler);
  ~DirWatcher(); // stops and joins the thread
  DirWatcher(const DirWatcher&) = delete;
  DirWatcher& operator=(const DirWatcher&) = delete;

  // Watches the folder named by key (not recursively). Throws
  // std::system_error with the system's description of the failure. For a
  // key watched already, makes sure the folder its path names now is the one
  // watched (or waits for it, when it is gone).
  void watch(const std::string& key);
  // Forgets key; the system's watch goes with its last key. Throws
  // std::system_error when the system refuses to remove it.
  void unwatch(const std::string& key);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace lumora::platform
